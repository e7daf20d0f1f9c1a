// Turns the (key, value) pairs of an inquiry response into what the main window
// and the shown-user stores receive, without touching any widget: the reset,
// the line handler for every pair, and the finishing steps.
#pragma once

#include "PasswordPolicy.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace inquiry {

// Find user removes one leading "." from the names in a response; Refresh keeps it.
enum class LeadingDot { Remove, Keep };

enum class Outcome { AccessDenied, NotFound, Success };

// Texts of the main window's read-only fields, named after the fields. The
// defaults are the placeholders that the reset puts into them.
struct AttributeFields
{
    QString fLoginName;
    QString fDefaultServer = QStringLiteral(" (still needs to be set)");
    QString fFullName;
    QString fOtherName;
    QString fLocation;
    QString fTitle;
    QString fDepartment;
    QString fTelephone;
    QString fPreviousLogin = QStringLiteral(" (none)");
    QString fLastLogin = QStringLiteral(" (never logged in)");
    QString fMaxConcurrentConnections = QStringLiteral(" (no limit)");
    QString fAccountDisabled = QStringLiteral(" (not disabled)");
    QString fAccountExpires = QStringLiteral(" (does not expire)");
    QString fRequirePassword = QStringLiteral(" (not required)");
    QString fRequireUniquePassword = QStringLiteral(" (not required)");
    QString fPasswordExpires = QStringLiteral(" (does not expire)");
    QString fRemainingGraceLogins = QStringLiteral("(not enabled)");
    QString fAccountLockout = QStringLiteral(" (not locked out)");
    QString fIncorrectLoginCount = QStringLiteral(" (not since last login)");
    QString fLastIntruderAddr = QStringLiteral(" (none)");

    // Entries of the three drop-down lists.
    QStringList fDescription;
    QStringList fNetworkAddress;
    QStringList fGroups;
};

struct InquiryResult
{
    AttributeFields fields;

    // Shown-user stores: postal values (" " + value, or empty) and group lists.
    QString PostalStreet;
    QString PostalBox;
    QString PostalCity;
    QString PostalState;
    QString PostalCode;
    QStringList MemberGroups;
    QStringList NonMemberGroups;

    // The chooser's list: duplicate names and network names in response order.
    QStringList duplicateNames;
    int DuplicateCount = 0;
    QString CurrentUserName;

    // Buttons that this user's attributes enable.
    bool enableSubtractLogin = false;
    bool enableResetIntruderLockout = false;
    bool enableAdd1GraceLogin = false;

    // The password rules the agent reported, if any (lines an older agent never writes).
    protocol::ReportedPolicy policy;

    bool accessDenied = false;
    bool notFound = false;

    // A directory kept on several servers: where the user is locked out, and
    // the servers that did not answer (the lockout field's tooltip).
    QStringList lockedOnServers;
    QStringList lockUnknownServers;

    // Working values of the grace rule.
    qint16 graceRemaining = 0;
    qint16 graceLimit = 0;

    // Access denied wins over not found; a response without either is a success.
    Outcome outcome() const;
    // Modify Groups is offered when either group list holds a name.
    bool hasGroups() const { return !MemberGroups.isEmpty() || !NonMemberGroups.isEmpty(); }
};

class ResponseInterpreter
{
public:
    explicit ResponseInterpreter(LeadingDot dots = LeadingDot::Remove)
        : m_dots(dots)
    {}

    // Clears the flags, the shown user, the counters and every list; fields to placeholders.
    void reset();
    // One response line; `key` is upper case and trimmed, `value` trimmed.
    void take(const QString& key, const QString& value);
    // The grace-login text and Add 1, once after the last line.
    void finish();

    const InquiryResult& result() const { return m_result; }
    InquiryResult takeResult() { return std::move(m_result); }

private:
    QString withoutLeadingDot(const QString& value) const;

    LeadingDot m_dots;
    InquiryResult m_result;
};

// The whole interpretation of a response given as a list of pairs with `key`
// and `value` members, in file order.
template<typename Pairs>
InquiryResult interpretResponse(const Pairs& pairs, LeadingDot dots)
{
    ResponseInterpreter interpreter(dots);
    interpreter.reset();
    for (const auto& pair : pairs)
        interpreter.take(pair.key, pair.value);
    interpreter.finish();
    return interpreter.takeResult();
}

} // namespace inquiry
