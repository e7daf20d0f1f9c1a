// Why an Active Directory domain controller refused a simple bind. It answers
// every refusal with result 49 ("invalid credentials") and says why in the
// text after "data ": 80090308: LdapErr: DSID-0C0903A9, comment:
// AcceptSecurityContext error, data 775, v1db1.
#pragma once

#include "PasswordPolicy.h"

#include <QString>
#include <QStringView>

namespace ldapclient {

enum class AdBindRefusal {
    None,            // no "data" code in the text (not a refusal of AD's)
    WrongPassword,   // 52e: also an unknown user, and any wrong password on a locked or disabled account
    LockedOut,       // 775: the right password on an account locked by wrong passwords
    Disabled,        // 533
    PasswordExpired, // 532
    MustChange,      // 773: the right password, which must now be changed (pwdLastSet 0)
    AccountExpired,  // 701
    Other,           // another code
};

// The code after "data " (e.g. "775", in lower case), or "" when there is none.
QString adBindData(QStringView diagnostic);
AdBindRefusal adBindRefusal(QStringView diagnostic);

// Whether the refusal shows that the password itself was right (the account
// is locked, disabled, expired, or its password must be changed).
bool adPasswordWasRight(AdBindRefusal refusal);

// Why the domain refused a new password (result 19, extended error 0000052D),
// from the words its diagnostic gives: too short, in the history, not complex
// enough, too young to change. None when the text names no rule.
protocol::PasswordRejection adPasswordRejection(QStringView diagnostic);

} // namespace ldapclient
