// The operator check over the directory control: the one place where the
// operator's own password is checked before a password or group change.
#pragma once

#include "Automation.h"
#include "OperatorCheck.h"

class DirectoryOperatorCheck final : public OperatorCheck
{
public:
    // `DSDir1` is the main window's directory control, working in the location
    // that discovery left it in. It may be null (the check then fails).
    explicit DirectoryOperatorCheck(automation::ComPtr<automation::IDispatch> DSDir1 = {});

    void setControl(automation::ComPtr<automation::IDispatch> DSDir1) { m_control = std::move(DSDir1); }

    // EntryByFullName, VerifyPassword on the entry, release of the entry. Any
    // failure of the control, or an answer that is not a Boolean, is Failed:
    // the change must then not go ahead.
    [[nodiscard]] OperatorCheckOutcome verify(const QString& operatorFullName, const QString& password) override;

private:
    automation::ComPtr<automation::IDispatch> m_control;
};
