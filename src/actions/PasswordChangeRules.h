// Rules of the password change: the verb line, which outcome a response gives,
// the texts shown, and the character replacement of the Specify New Password
// dialog.
#pragma once

#include "PasswordPolicy.h"

#include <QString>
#include <QStringList>

#include <optional>

// In the order in which they are tested; the first that applies is shown.
enum class PasswordOutcome {
    Changed = 1,        // "SUCCESSFUL": the derived or the specified password
    ChangedFromFile,    // "SUCCESSFUL FILE"
    ChangedToShortName, // "SUCCESSFUL ID"
    ChangedToDefault,   // "SUCCESSFUL DEFAULT"
    TooShort,           // "PASSWORD TOO SHORT"
    AccessDenied,       // "ACCESS DENIED"
    NotFound,           // "NOT FOUND", or none of the above
};

struct PasswordResponse
{
    PasswordOutcome outcome = PasswordOutcome::NotFound;
    // "SPECIFY SUCCESSFUL" appeared: outcome 1 shows the specified password.
    bool specifySuccessful = false;
};

// Keys as the exchange hands them over (upper-cased, trimmed); each counts
// wherever it stands in the file.
PasswordResponse passwordChangeResponse(const QStringList& keys);

// Request line 3: "CHANGE" for an empty proposal, else "SPECIFY " + the proposal
// in upper case.
QString passwordChangeVerb(const QString& specifiedPassword);

// The outcome message; `shownPassword` is used by outcome 1 only and is shown in
// lower case.
QString passwordChangeMessage(PasswordOutcome outcome, const QString& shownPassword, const QString& currentUserName);

// The request line after the verb that carries the operator's must-change
// choice; "" when the choice was not offered (the request stays as it was).
QString mustChangeLine(std::optional<bool> chosen);

// The message for a change the directory refused for a reason it named
// (PASSWORD REFUSED); "" for none, so the outcome's own message stands.
QString passwordRefusalMessage(protocol::PasswordRejection reason);

namespace passwordtexts {
inline constexpr char16_t kVerifyFieldEmpty[] = u"You must first type in your network password in the verify field.";
inline constexpr char16_t kVerifyMismatch[] = u"Your typed in response does not match your password";
inline constexpr char16_t kVerifyTitle[] = u"Kestra - Verify HelpDesk password";
QString timeout();
QString openFailure();
// The operator check could not be made (directory control failure); `error`
// says what failed.
QString checkFailed(const QString& error);
} // namespace passwordtexts

// The Specify New Password dialog's replacement: every ".", space, "/", ",",
// and every character below space or above "z" by code becomes "0"; letters keep
// their case, the length is kept (a character outside the basic plane counts once).
QString replaceProposalCharacters(const QString& typed);

// The rule a typed proposal breaks, in the operator's words ("" for none):
// a character the dialog would have to replace (so the password set would not
// be the one typed), then what protocol::brokenRule checks.
QString proposalProblem(const protocol::ReportedPolicy& policy, const QString& typed);
