/*
 * Folds an inquiry response, one key and value at a time, into a single InquiryResult. The caller
 * resets, passes the pairs to take() in response order and calls finish() once after the last. A
 * key found in the table leads to a switch that stores a text, extends a list or sets a flag;
 * other keys go to the password policy. Order matters: a repeated text key overwrites the earlier
 * text, and an access refusal is judged by the duplicates seen before it. The grace-login text
 * needs two keys, so it waits for finish().
 */
#include "ResponseInterpreter.h"

#include "InquiryRules.h"
#include "Vocabulary.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace inquiry {

namespace {

// One value per action of take(). Its switch has no default, so a compiler can warn when a value
// is added here and not handled there.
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
    IntruderLockoutOn,
    IntruderLockoutUnknown,
    Sa,
    PostalOfficeBox,
    PhysicalDeliveryOfficeName,
    S,
    PostalCode,
    YesGroup,
    NoGroup,
    GroupMembership,
};

// Built on the first call and shared by all interpreters from then on. The lookup is
// case-sensitive, so the caller must have normalised the key. Two keys may lead to one action, as
// AccountLockout and LockedByIntruder do.
const QHash<QString, Key>& keyTable()
{
    static const QHash<QString, Key> table{
        {protocol::key::AccessDenied, Key::AccessDenied},
        {protocol::key::NotFound, Key::NotFound},
        {protocol::key::DuplicateName, Key::DuplicateName},
        {protocol::key::NetworkName, Key::NetworkName},
        {protocol::key::FullName, Key::FullName},
        {protocol::key::Cn, Key::Cn},
        {protocol::key::Description, Key::Description},
        {protocol::key::Title, Key::Title},
        {protocol::key::L, Key::L},
        {protocol::key::Ou, Key::Ou},
        {protocol::key::TelephoneNumber, Key::TelephoneNumber},
        {protocol::key::MessageServer, Key::MessageServer},
        {protocol::key::NetworkAddress, Key::NetworkAddress},
        {protocol::key::LoginTime, Key::LoginTime},
        {protocol::key::LastLoginTime, Key::LastLoginTime},
        {protocol::key::LoginDisabled, Key::LoginDisabled},
        {protocol::key::LoginExpirationTime, Key::LoginExpirationTime},
        {protocol::key::LoginMaximumSimultaneous, Key::LoginMaximumSimultaneous},
        {protocol::key::PasswordUniqueRequired, Key::PasswordUniqueRequired},
        {protocol::key::PasswordExpirationTime, Key::PasswordExpirationTime},
        {protocol::key::PasswordRequired, Key::PasswordRequired},
        {protocol::key::LoginGraceRemaining, Key::LoginGraceRemaining},
        {protocol::key::LoginGraceLimit, Key::LoginGraceLimit},
        {protocol::key::AccountLockout, Key::AccountLockout},
        {protocol::key::LockedByIntruder, Key::AccountLockout},
        {protocol::key::LoginIntruderAttempts, Key::LoginIntruderAttempts},
        {protocol::key::LoginIntruderAddress, Key::LoginIntruderAddress},
        {protocol::key::IntruderLockoutOn, Key::IntruderLockoutOn},
        {protocol::key::IntruderLockoutUnknown, Key::IntruderLockoutUnknown},
        {protocol::key::Street, Key::Sa},
        {protocol::key::PostOfficeBox, Key::PostalOfficeBox},
        {protocol::key::City, Key::PhysicalDeliveryOfficeName},
        {protocol::key::State, Key::S},
        {protocol::key::PostalCode, Key::PostalCode},
        {protocol::key::YesGroup, Key::YesGroup},
        {protocol::key::NoGroup, Key::NoGroup},
        {protocol::key::GroupMembership, Key::GroupMembership},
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
    // Assigning a fresh value brings back the placeholder texts from the member initialisers, so a
    // member added to the struct is reset without a change here. The dot rule is kept.
    m_result = InquiryResult{};
}

QString ResponseInterpreter::withoutLeadingDot(const QString& value) const
{
    // One dot goes at most: ".a" gives "a", and "..a" gives ".a".
    if (m_dots == LeadingDot::Remove && value.startsWith(u'.'))
        return value.mid(1);
    return value;
}

void ResponseInterpreter::take(const QString& key, const QString& value)
{
    const auto& table = keyTable();
    const auto found = table.constFind(key);
    if (found == table.constEnd()) {
        // Any other key is passed over; the password rules are kept for the change dialog.
        m_result.policy.take(key, value);
        return;
    }
    InquiryResult& r = m_result;
    AttributeFields& f = r.fields;
    switch (*found) {
    case Key::AccessDenied:
        // Once a duplicate has been listed the response still names a user to show.
        if (r.DuplicateCount == 0)
            r.accessDenied = true;
        break;
    case Key::NotFound: r.notFound = true; break;
    // Counted as well as listed, unlike the network name below: two duplicates and one network
    // name give three list entries but a DuplicateCount of 2.
    case Key::DuplicateName:
        r.duplicateNames.append(withoutLeadingDot(value));
        ++r.DuplicateCount;
        break;
    // The window's text gets the leading space, while the stored user name and the chooser's entry
    // stay bare.
    case Key::NetworkName: {
        const QString name = withoutLeadingDot(value);
        f.fLoginName = shown(name);
        r.CurrentUserName = name;
        r.duplicateNames.append(name);
        break;
    }
    case Key::FullName: f.fFullName = shown(value); break;
    case Key::Cn: f.fOtherName = shown(value); break;
    // Appended, not assigned, so several description lines in one response add up; the address and
    // group lists work the same way.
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
    // Needs a limit above 1: "2" enables the button, while "1" or a text without a number, which
    // reads as 0, does not.
    case Key::LoginMaximumSimultaneous:
        if (valueNumber(value) > 1.0)
            r.enableSubtractLogin = true;
        f.fMaxConcurrentConnections = shown(value);
        break;
    case Key::PasswordUniqueRequired: f.fRequireUniquePassword = shown(value); break;
    case Key::PasswordExpirationTime: f.fPasswordExpires = shown(value); break;
    case Key::PasswordRequired: f.fRequirePassword = shown(value); break;
    // The two grace counts may arrive in either order, so they are kept as numbers until finish().
    case Key::LoginGraceRemaining: r.graceRemaining = graceCount(valueNumber(value)); break;
    case Key::LoginGraceLimit: r.graceLimit = graceCount(valueNumber(value)); break;
    // The value is shown as it came, but just the word TRUE, in any letter case, enables the reset
    // button.
    case Key::AccountLockout:
        f.fAccountLockout = shown(value);
        if (value.toUpper() == u"TRUE"_s)
            r.enableResetIntruderLockout = true;
        break;
    case Key::LoginIntruderAttempts: f.fIncorrectLoginCount = shown(value); break;
    case Key::LoginIntruderAddress: f.fLastIntruderAddr = shown(value); break;
    case Key::IntruderLockoutOn: r.lockedOnServers.append(value); break;
    case Key::IntruderLockoutUnknown: r.lockUnknownServers.append(value); break;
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
    // A limit of 0, which also stands for a missing or out-of-range one, keeps the "(not enabled)"
    // placeholder. With 2 of 6 left the text is " 2 /  6" and Add 1 is enabled; with 6 of 6 just
    // the text is set.
    if (r.graceLimit > 0) {
        r.fields.fRemainingGraceLogins = graceText(r.graceRemaining, r.graceLimit);
        if (r.graceRemaining < r.graceLimit)
            r.enableAdd1GraceLogin = true;
    }
}

} // namespace inquiry
