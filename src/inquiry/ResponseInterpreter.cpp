#include "ResponseInterpreter.h"

#include "InquiryRules.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace inquiry {

namespace {

enum class Key {
    AccessDenied,
    NotFound,
    DuplicateName,
    NetworkName,
    FullName,
    Cn,
    Description,
    Title,
    L,
    Ou,
    TelephoneNumber,
    MessageServer,
    NetworkAddress,
    LoginTime,
    LastLoginTime,
    LoginDisabled,
    LoginExpirationTime,
    LoginMaximumSimultaneous,
    PasswordUniqueRequired,
    PasswordExpirationTime,
    PasswordRequired,
    LoginGraceRemaining,
    LoginGraceLimit,
    AccountLockout,
    LoginIntruderAttempts,
    LoginIntruderAddress,
    Sa,
    PostalOfficeBox,
    PhysicalDeliveryOfficeName,
    S,
    PostalCode,
    YesGroup,
    NoGroup,
    GroupMembership,
};

const QHash<QString, Key>& keyTable()
{
    static const QHash<QString, Key> table{
        {u"ACCESS DENIED"_s, Key::AccessDenied},
        {u"NOT FOUND"_s, Key::NotFound},
        {u"KESTRA DUPLICATE NAME"_s, Key::DuplicateName},
        {u"NETWORK NAME"_s, Key::NetworkName},
        {u"FULL NAME"_s, Key::FullName},
        {u"CN"_s, Key::Cn},
        {u"DESCRIPTION"_s, Key::Description},
        {u"TITLE"_s, Key::Title},
        {u"L"_s, Key::L},
        {u"OU"_s, Key::Ou},
        {u"TELEPHONE NUMBER"_s, Key::TelephoneNumber},
        {u"MESSAGE SERVER"_s, Key::MessageServer},
        {u"NETWORK ADDRESS"_s, Key::NetworkAddress},
        {u"LOGIN TIME"_s, Key::LoginTime},
        {u"LAST LOGIN TIME"_s, Key::LastLoginTime},
        {u"LOGIN DISABLED"_s, Key::LoginDisabled},
        {u"LOGIN EXPIRATION TIME"_s, Key::LoginExpirationTime},
        {u"LOGIN MAXIMUM SIMULTANEOUS"_s, Key::LoginMaximumSimultaneous},
        {u"PASSWORD UNIQUE REQUIRED"_s, Key::PasswordUniqueRequired},
        {u"PASSWORD EXPIRATION TIME"_s, Key::PasswordExpirationTime},
        {u"PASSWORD REQUIRED"_s, Key::PasswordRequired},
        {u"LOGIN GRACE REMAINING"_s, Key::LoginGraceRemaining},
        {u"LOGIN GRACE LIMIT"_s, Key::LoginGraceLimit},
        {u"ACCOUNT LOCKOUT"_s, Key::AccountLockout},
        {u"LOCKED BY INTRUDER"_s, Key::AccountLockout},
        {u"LOGIN INTRUDER ATTEMPTS"_s, Key::LoginIntruderAttempts},
        {u"LOGIN INTRUDER ADDRESS"_s, Key::LoginIntruderAddress},
        {u"SA"_s, Key::Sa},
        {u"POSTAL OFFICE BOX"_s, Key::PostalOfficeBox},
        {u"PHYSICAL DELIVERY OFFICE NAME"_s, Key::PhysicalDeliveryOfficeName},
        {u"S"_s, Key::S},
        {u"POSTAL CODE"_s, Key::PostalCode},
        {u"YES-GROUP"_s, Key::YesGroup},
        {u"NO-GROUP"_s, Key::NoGroup},
        {u"GROUP MEMBERSHIP"_s, Key::GroupMembership},
    };
    return table;
}

// Every shown value is preceded by one space.
QString shown(const QString& value)
{
    return u' ' + value;
}

} // namespace

Outcome InquiryResult::outcome() const
{
    if (accessDenied)
        return Outcome::AccessDenied;
    if (notFound)
        return Outcome::NotFound;
    return Outcome::Success;
}

void ResponseInterpreter::reset()
{
    m_result = InquiryResult{};
}

QString ResponseInterpreter::withoutLeadingDot(const QString& value) const
{
    if (m_dots == LeadingDot::Remove && value.startsWith(u'.'))
        return value.mid(1);
    return value;
}

void ResponseInterpreter::take(const QString& key, const QString& value)
{
    const auto& table = keyTable();
    const auto found = table.constFind(key);
    if (found == table.constEnd())
        return;
    InquiryResult& r = m_result;
    AttributeFields& f = r.fields;
    switch (*found) {
    case Key::AccessDenied:
        // Once a duplicate has been listed the response still names a user to show.
        if (r.DuplicateCount == 0)
            r.accessDenied = true;
        break;
    case Key::NotFound: r.notFound = true; break;
    case Key::DuplicateName:
        r.duplicateNames.append(withoutLeadingDot(value));
        ++r.DuplicateCount;
        break;
    case Key::NetworkName: {
        const QString name = withoutLeadingDot(value);
        f.fLoginName = shown(name);
        r.CurrentUserName = name;
        r.duplicateNames.append(name);
        break;
    }
    case Key::FullName: f.fFullName = shown(value); break;
    case Key::Cn: f.fOtherName = shown(value); break;
    case Key::Description: appendDescriptionEntries(value, f.fDescription); break;
    case Key::Title: f.fTitle = shown(value); break;
    case Key::L: f.fLocation = shown(value); break;
    case Key::Ou: f.fDepartment = shown(value); break;
    case Key::TelephoneNumber: f.fTelephone = shown(value); break;
    case Key::MessageServer: f.fDefaultServer = shown(value); break;
    case Key::NetworkAddress: appendCommaEntries(value, f.fNetworkAddress); break;
    case Key::LoginTime: f.fLastLogin = shown(value); break;
    case Key::LastLoginTime: f.fPreviousLogin = shown(value); break;
    case Key::LoginDisabled: f.fAccountDisabled = shown(value); break;
    case Key::LoginExpirationTime: f.fAccountExpires = shown(value); break;
    case Key::LoginMaximumSimultaneous:
        if (valueNumber(value) > 1.0)
            r.enableSubtractLogin = true;
        f.fMaxConcurrentConnections = shown(value);
        break;
    case Key::PasswordUniqueRequired: f.fRequireUniquePassword = shown(value); break;
    case Key::PasswordExpirationTime: f.fPasswordExpires = shown(value); break;
    case Key::PasswordRequired: f.fRequirePassword = shown(value); break;
    case Key::LoginGraceRemaining: r.graceRemaining = graceCount(valueNumber(value)); break;
    case Key::LoginGraceLimit: r.graceLimit = graceCount(valueNumber(value)); break;
    case Key::AccountLockout:
        f.fAccountLockout = shown(value);
        if (value.toUpper() == u"TRUE"_s)
            r.enableResetIntruderLockout = true;
        break;
    case Key::LoginIntruderAttempts: f.fIncorrectLoginCount = shown(value); break;
    case Key::LoginIntruderAddress: f.fLastIntruderAddr = shown(value); break;
    case Key::Sa: r.PostalStreet = shown(value); break;
    case Key::PostalOfficeBox: r.PostalBox = shown(value); break;
    case Key::PhysicalDeliveryOfficeName: r.PostalCity = shown(value); break;
    case Key::S: r.PostalState = shown(value); break;
    case Key::PostalCode: r.PostalCode = shown(value); break;
    case Key::YesGroup: r.MemberGroups.append(value); break;
    case Key::NoGroup: r.NonMemberGroups.append(value); break;
    case Key::GroupMembership: appendCommaEntries(value, f.fGroups); break;
    }
}

void ResponseInterpreter::finish()
{
    InquiryResult& r = m_result;
    if (r.graceLimit > 0) {
        r.fields.fRemainingGraceLogins = graceText(r.graceRemaining, r.graceLimit);
        if (r.graceRemaining < r.graceLimit)
            r.enableAdd1GraceLogin = true;
    }
}

} // namespace inquiry
