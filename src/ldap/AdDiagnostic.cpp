// The "data" code of a domain controller's bind refusal.
#include "AdDiagnostic.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace ldapclient {

QString adBindData(QStringView diagnostic)
{
    // The closing word boundary demands that the whole word is hexadecimal: "data 775," gives
    // "775", while "data 52xyz" gives nothing. The first match counts, and lower-casing it lets
    // adBindRefusal() compare exactly.
    static const QRegularExpression data(u"\\bdata ([0-9a-fA-F]+)\\b"_s);
    const QRegularExpressionMatch m = data.match(diagnostic.toString());
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Codes are compared as text, not as numbers, so "0775" would count as Other.
AdBindRefusal adBindRefusal(QStringView diagnostic)
{
    const QString code = adBindData(diagnostic);
    if (code.isEmpty())
        return AdBindRefusal::None;
    if (code == "52e"_L1)
        return AdBindRefusal::WrongPassword;
    if (code == "775"_L1)
        return AdBindRefusal::LockedOut;
    if (code == "533"_L1)
        return AdBindRefusal::Disabled;
    if (code == "532"_L1)
        return AdBindRefusal::PasswordExpired;
    if (code == "773"_L1)
        return AdBindRefusal::MustChange;
    if (code == "701"_L1)
        return AdBindRefusal::AccountExpired;
    return AdBindRefusal::Other;
}

bool adPasswordWasRight(AdBindRefusal refusal)
{
    // Every value is listed and there is no default, so a compiler can point out a new one; the
    // return after the switch covers a number outside the enum.
    switch (refusal) {
    case AdBindRefusal::LockedOut:
    case AdBindRefusal::Disabled:
    case AdBindRefusal::PasswordExpired:
    case AdBindRefusal::MustChange:
    case AdBindRefusal::AccountExpired: return true;
    case AdBindRefusal::None:
    case AdBindRefusal::WrongPassword:
    case AdBindRefusal::Other: return false;
    }
    return false;
}

protocol::PasswordRejection adPasswordRejection(QStringView diagnostic)
{
    using protocol::PasswordRejection;
    const auto says = [&](QLatin1StringView words) { return diagnostic.contains(words, Qt::CaseInsensitive); };
    // The error code is required first, since a word such as "history" alone does not prove a
    // password refusal. After that the first matching rule wins: a text naming both length and
    // complexity gives TooShort.
    if (!says("0000052D"_L1))
        return PasswordRejection::None;
    if (says("too short"_L1))
        return PasswordRejection::TooShort;
    if (says("history"_L1) || says("already used"_L1))
        return PasswordRejection::InHistory;
    if (says("complexity"_L1))
        return PasswordRejection::TooSimple;
    if (says("too young"_L1) || says("minimum password age"_L1))
        return PasswordRejection::TooRecent;
    return PasswordRejection::None;
}

} // namespace ldapclient
