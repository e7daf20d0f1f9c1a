// The password rules' lines and what a proposal can be checked against before
// it is sent.
#include "PasswordPolicy.h"

#include "TextRules.h"
#include "Windows1252.h"

using namespace Qt::StringLiterals;

namespace protocol {

namespace {

struct RejectionWord
{
    PasswordRejection reason;
    QLatin1StringView word;
};

// Both directions search this one table, so a reason added here is written and read alike. None
// has no row: rejectionWord gives an empty word for it.
constexpr RejectionWord kRejectionWords[] = {
    {PasswordRejection::TooShort, "TOO SHORT"_L1},   {PasswordRejection::InHistory, "IN HISTORY"_L1},
    {PasswordRejection::TooRecent, "TOO RECENT"_L1}, {PasswordRejection::TooSimple, "TOO SIMPLE"_L1},
    {PasswordRejection::NotAllowed, "NOT ALLOWED"_L1},
};

// A count as the agent writes it; nothing for anything else (a line an older
// or a foreign agent wrote differently is passed over, not guessed at).
std::optional<int> count(const QString& value)
{
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    // toInt clears ok for text that is no whole number or overflows an int, so "12 days" and "-1"
    // both give nothing, while "0" stays a known zero. The rules below depend on that difference.
    return ok && n >= 0 ? std::optional<int>(n) : std::nullopt;
}

std::optional<bool> flag(const QString& value)
{
    const QString v = value.trimmed().toUpper();
    if (v == "TRUE"_L1)
        return true;
    if (v == "FALSE"_L1)
        return false;
    return std::nullopt;
}

} // namespace

QLatin1StringView rejectionWord(PasswordRejection reason)
{
    for (const RejectionWord& w : kRejectionWords) {
        if (w.reason == reason)
            return w.word;
    }
    return {};
}

PasswordRejection rejectionFromWord(const QString& word)
{
    const QString upper = word.trimmed().toUpper();
    for (const RejectionWord& w : kRejectionWords) {
        if (upper == w.word)
            return w.reason;
    }
    return PasswordRejection::None;
}

// Keys are compared exactly, so the caller must have upper-cased them, as parseResponse does. The
// result speaks of the key alone: a known key with an unreadable value still returns true and
// leaves its field unknown, or false for mustChangeChoice. When a line is repeated, the last one
// wins.
bool ReportedPolicy::take(const QString& upperKey, const QString& value)
{
    if (upperKey == key::PasswordMinimumLength)
        minimumLength = count(value);
    else if (upperKey == key::PasswordHistory)
        history = count(value);
    else if (upperKey == key::PasswordMaximumAge)
        maximumAgeDays = count(value);
    else if (upperKey == key::PasswordComplexity)
        complexity = flag(value);
    else if (upperKey == key::MustChangeChoice)
        mustChangeChoice = flag(value).value_or(false);
    else
        return false;
    return true;
}

QStringList policyRules(const ReportedPolicy& p)
{
    QStringList rules;
    if (p.minimumLength && *p.minimumLength > 0)
        rules.append(u"At least %1 characters."_s.arg(*p.minimumLength));
    // Zero is an answer of its own here and for the maximum age, so it gets a sentence; an
    // unreported value adds no line. A minimum length of zero demands nothing and is left out.
    if (p.history) {
        if (*p.history > 0)
            rules.append(u"Must differ from the last %1 passwords."_s.arg(*p.history));
        else
            rules.append(u"An earlier password may be used again."_s);
    }
    if (p.complexity && *p.complexity)
        rules.append(u"Must mix upper case, lower case, digits or signs."_s);
    if (p.maximumAgeDays) {
        if (*p.maximumAgeDays > 0)
            rules.append(u"Runs out after %1 days."_s.arg(*p.maximumAgeDays));
        else
            rules.append(u"Does not run out."_s);
    }
    return rules;
}

// What the request file cannot carry is tested before the lengths, and only the first broken rule
// is returned. The length limits apply even when the agent reported no policy, except the minimum,
// which needs a reported value.
QString brokenRule(const ReportedPolicy& p, const QString& proposal)
{
    qsizetype bad = -1;
    (void)toWindows1252(proposal, &bad);
    // Control characters are looked for separately because the code-page conversion alone does not
    // rule them out, and parseRequest turns away a file holding most of them. The one-character
    // scan runs only to find the position for the message.
    if (bad < 0 && hasControlCharacters(proposal)) {
        for (qsizetype i = 0; i < proposal.size(); ++i) {
            if (hasControlCharacters(QStringView(proposal).mid(i, 1))) {
                bad = i;
                break;
            }
        }
    }
    if (bad >= 0)
        return u"The password cannot hold the character at position %1: the request file cannot carry it."_s.arg(
            bad + 1);
    if (!passwordFits(proposal))
        return u"The password is longer than %1 bytes."_s.arg(kMaxPasswordBytes);
    // The minimum counts code points while the maximum above counts UTF-8 bytes, so "é" is one
    // towards the minimum but two towards the maximum.
    if (p.minimumLength && passwordLength(proposal) < *p.minimumLength)
        return u"Too short: this user's password needs at least %1 characters."_s.arg(*p.minimumLength);
    return {};
}

} // namespace protocol
