// The password rules an inquiry's answer may report for the user shown, the
// operator's choice of "must change at the next login", and the reasons a
// directory gives for refusing a new password: the lines both sides write and
// read, and what the program can check of a proposal before sending it.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>

namespace protocol {

using namespace Qt::Literals::StringLiterals;

namespace key {
// After an inquiry's other lines, each only where the directory knows it.
inline constexpr QLatin1StringView PasswordMinimumLength = "PASSWORD MINIMUM LENGTH"_L1; // characters
inline constexpr QLatin1StringView PasswordHistory = "PASSWORD HISTORY"_L1;             // earlier passwords remembered
inline constexpr QLatin1StringView PasswordMaximumAge = "PASSWORD MAXIMUM AGE"_L1;       // days, 0: never runs out
inline constexpr QLatin1StringView PasswordComplexity = "PASSWORD COMPLEXITY"_L1;        // TRUE / FALSE
// TRUE when the agent honours the operator's MUST-CHANGE line.
inline constexpr QLatin1StringView MustChangeChoice = "MUST-CHANGE CHOICE"_L1;
// Beside the lines a refused change has always had: why the directory refused it.
inline constexpr QLatin1StringView PasswordRefused = "PASSWORD REFUSED"_L1;
} // namespace key

// Request line after "CHANGE" or "SPECIFY <password>": "MUST-CHANGE:TRUE" or "MUST-CHANGE:FALSE".
inline constexpr QLatin1StringView kMustChange = "MUST-CHANGE"_L1;

// Why a directory refused a new password.
enum class PasswordRejection { None, TooShort, InHistory, TooRecent, TooSimple, NotAllowed };

// The value of a PASSWORD REFUSED line, and back (None for any other word).
QLatin1StringView rejectionWord(PasswordRejection reason);
PasswordRejection rejectionFromWord(const QString& word);

// What an inquiry reported of the user's password rules; nothing known when
// the agent wrote none of the lines.
struct ReportedPolicy
{
    std::optional<int> minimumLength;
    std::optional<int> history;
    std::optional<int> maximumAgeDays;
    std::optional<bool> complexity;
    bool mustChangeChoice = false;

    bool reported() const { return minimumLength || history || maximumAgeDays || complexity; }
    // Takes one answer line; false when the key is none of the policy's.
    bool take(const QString& upperKey, const QString& value);
};

// The rules in the operator's words, one per line ("" when none were reported).
QStringList policyRules(const ReportedPolicy& policy);

// The rule a proposal breaks, in the operator's words; "" when it breaks none
// the program can check (length, and the characters the exchange carries;
// history and complexity are the directory's to judge).
QString brokenRule(const ReportedPolicy& policy, const QString& proposal);

} // namespace protocol
