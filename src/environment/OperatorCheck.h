// The operator check that guards password and group changes: the typed password
// must belong to the operator, checked through the directory control.
#pragma once

#include <QString>

enum class OperatorCheckResult {
    Verified,      // the password is the operator's
    WrongPassword, // the control answered: not the operator's password
    Failed,        // the control could not answer; fail closed
};

struct OperatorCheckOutcome
{
    OperatorCheckResult result = OperatorCheckResult::Failed;
    // For Failed: what failed and why, in plain words.
    QString error;
};

class OperatorCheck
{
public:
    virtual ~OperatorCheck() = default;
    // EntryByFullName(operatorFullName), VerifyPassword(password) on the entry,
    // then the entry is released. Never keeps the password.
    [[nodiscard]] virtual OperatorCheckOutcome verify(const QString& operatorFullName, const QString& password) = 0;
};
