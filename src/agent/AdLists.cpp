// The Active Directory domain's lists of accounts and its search for a caller
// by telephone number, mail address, full name or employee number. The
// domain's filter narrows each search on the server; what it cannot compare
// (computed attributes, separators in telephone numbers) is compared here.
#include "AdDirectory.h"

#include "DirectoryServer.h"
#include "FindKeys.h"
#include "LdapNames.h"
#include "LdapTime.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using ldapclient::Entry;
using ldapclient::Scope;
using ldapclient::SearchRequest;
using ldapclient::SearchResult;
using protocol::ListKind;
using serverdir::failure;

namespace {

const QString kLockoutTime = u"lockoutTime"_s;
const QString kBadCount = u"badPwdCount"_s;
const QString kComputedControl = u"msDS-User-Account-Control-Computed"_s;
const QString kPasswordExpiry = u"msDS-UserPasswordExpiryTimeComputed"_s;
const QString kAccountExpires = u"accountExpires"_s;
// A bit of userAccountControl set, by the bitwise-and matching rule.
const QString kFlagSet = u"(userAccountControl:1.2.840.113556.1.4.803:=%1)"_s;
constexpr int kPasswordNeverExpires = 0x10000;
// The domain's own accounts (Administrator, Guest, krbtgt) are no helpdesk's
// business: Guest and krbtgt are disabled by design.
const QString kNotSystem = u"(!(isCriticalSystemObject=TRUE))"_s;
const QStringList kTelephoneAttributes{u"telephoneNumber"_s, u"mobile"_s};

qint64 toNumber(const QString& text, qint64 fallback = 0)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : fallback;
}

// A maximum age as the domain writes it (a negative count of 100 ns steps;
// 0 and the most negative value mean "never"), as a positive count.
std::optional<qint64> maximumAge(const QString& text)
{
    const qint64 value = toNumber(text, 0);
    if (value >= 0 || value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

QDateTime fromLocalText(const QString& text)
{
    return QDateTime::fromString(text, u"yyyy-MM-dd hh:mm:ss"_s).toUTC();
}

// A telephone number's filter value: its characters in order, anything
// between and around them, so that the number is found however it was written.
QString spreadPattern(const QString& key)
{
    QString out = u"*"_s;
    for (const QChar c : key) {
        if (c == u'*')
            continue;
        out += ldapclient::escapeFilterValue(QString(c)) + u'*';
    }
    return out;
}

} // namespace

// ---- Lists of accounts.

DirectoryResult<std::optional<std::pair<qint64, qint64>>> AdDirectory::passwordAges()
{
    using Ages = std::optional<std::pair<qint64, qint64>>;
    using R = DirectoryResult<Ages>;
    QList<qint64> ages;
    const auto domain = readOne(m_settings.base, u"(objectClass=domain)"_s, {u"maxPwdAge"_s},
                                u"the domain's password policy (on %1)"_s.arg(m_settings.base));
    if (!domain.ok())
        return R::failedAs(domain);
    if (const auto age = maximumAge(domain.value.value(u"maxPwdAge"_s)))
        ages.append(*age);
    SearchRequest request;
    request.base = u"CN=Password Settings Container,CN=System,"_s + m_settings.base;
    request.filter = u"(objectClass=msDS-PasswordSettings)"_s;
    request.attributes = {u"msDS-MaximumPasswordAge"_s};
    const SearchResult found = read(request);
    if (!found.status.ok() && found.status.error != ldapclient::Error::NoSuchEntry)
        return failure<Ages>(found.status, false);
    for (const Entry& e : found.entries) {
        if (const auto age = maximumAge(e.value(u"msDS-MaximumPasswordAge"_s)))
            ages.append(*age);
    }
    if (ages.isEmpty())
        return R::done(std::nullopt);
    const auto [shortest, longest] = std::minmax_element(ages.cbegin(), ages.cend());
    return R::done(std::pair{*shortest, *longest});
}

DirectoryResult<AccountList> AdDirectory::listAccounts(const AccountListQuery& query)
{
    using R = DirectoryResult<AccountList>;
    const QDateTime now = fromLocalText(query.now);
    const QDateTime until = fromLocalText(query.until);
    const qint64 nowFt = ldapclient::toFileTime(now);
    const qint64 untilFt = ldapclient::toFileTime(until);
    const bool expiry = query.kind == ListKind::Expired || query.kind == ListKind::Expiring;

    // The server finds the candidates: a password runs out at pwdLastSet plus
    // the maximum age of its policy, and which policy governs a user is a
    // computed attribute no filter can test, so the window spans the shortest
    // and the longest age; msDS-UserPasswordExpiryTimeComputed then decides.
    QString filter;
    switch (query.kind) {
    case ListKind::Locked: filter = u"(lockoutTime>=1)"_s; break;
    case ListKind::Disabled: filter = kFlagSet.arg(kAccountDisabled); break;
    case ListKind::Expired:
    case ListKind::Expiring: {
        const auto ages = passwordAges();
        if (!ages.ok())
            return R::failedAs(ages);
        const QString expires = u"(!%1)"_s.arg(kFlagSet.arg(kPasswordNeverExpires));
        QString either;
        if (query.kind == ListKind::Expired) {
            either = u"(&(accountExpires>=1)(accountExpires<=%1))"_s.arg(nowFt);
            QString password = u"(pwdLastSet=0)"_s;
            if (ages.value)
                password += u"(&(pwdLastSet>=1)(pwdLastSet<=%1))"_s.arg(nowFt - ages.value->first);
            either += u"(&%1(|%2))"_s.arg(expires, password);
        } else {
            either = u"(&(accountExpires>=%1)(accountExpires<=%2))"_s.arg(nowFt + 1).arg(untilFt);
            if (ages.value)
                either += u"(&%1(pwdLastSet>=%2)(pwdLastSet<=%3))"_s.arg(expires)
                              .arg(std::max<qint64>(1, nowFt - ages.value->second + 1))
                              .arg(untilFt - ages.value->first);
        }
        filter = u"(|"_s + either + u')';
        break;
    }
    }
    filter = kNotSystem + filter;

    using Listed = DirectoryResult<std::optional<ListedUser>>;
    const auto describe = [&](const Entry& e) -> Listed {
        ListedUser u;
        u.fullName = e.value(u"displayName"_s);
        if (query.kind == ListKind::Locked) {
            // The computed bit knows when a lockout of limited length has run
            // out; lockoutTime stays set until the next login.
            const bool locked = e.has(kComputedControl) ? (toNumber(e.value(kComputedControl)) & kLockedOut) != 0
                                                        : toNumber(e.value(kLockoutTime)) != 0;
            if (!locked)
                return Listed::done(std::nullopt);
            u.when = ldapclient::fileTimeToLocalText(e.value(kLockoutTime));
            u.attempts = int(toNumber(e.value(kBadCount)));
        } else if (expiry) {
            // 0: the password must be changed at the next login, so it has
            // run out already, at no known moment.
            const QString computed = e.value(kPasswordExpiry);
            const bool mustChange = !computed.isEmpty() && toNumber(computed, -1) == 0;
            if (!markExpiry(u, query, ldapclient::parseFileTime(computed),
                            ldapclient::parseFileTime(e.value(kAccountExpires)), mustChange))
                return Listed::done(std::nullopt);
        }
        return Listed::done(u);
    };
    return listEntries(query, filter,
                       {u"displayName"_s, kLockoutTime, kBadCount, kComputedControl, kPasswordExpiry, kAccountExpires},
                       describe);
}

// ---- Finding a caller. Mail addresses and employee numbers compare as the
// domain compares them (without regard to case); a full name's spaces and a
// telephone number's separators do not count, which no filter of the domain's
// can say, so its filter only narrows and the values are compared here.

QString AdDirectory::callerFilter(CallerKey key, const QString& value) const
{
    switch (key) {
    case CallerKey::Telephone: return u"(|(telephoneNumber=%1)(mobile=%1))"_s.arg(spreadPattern(value));
    case CallerKey::Mail: {
        const QString v = ldapclient::filterPattern(value);
        return u"(|(mail=%1)(userPrincipalName=%1))"_s.arg(v);
    }
    case CallerKey::FullName: {
        QString v = ldapclient::filterPattern(value);
        // Any run of spaces between words, and "J* Quin*" is no "J**Quin*".
        v.replace(u' ', u'*');
        while (v.contains(u"**"_s))
            v.replace(u"**"_s, u"*"_s);
        return u"(displayName=%1)"_s.arg(v);
    }
    case CallerKey::EmployeeId: return u"(employeeID=%1)"_s.arg(ldapclient::filterPattern(value));
    }
    return {};
}

QStringList AdDirectory::callerAttributes(CallerKey key) const
{
    switch (key) {
    case CallerKey::Telephone: return kTelephoneAttributes;
    case CallerKey::FullName: return {u"displayName"_s};
    case CallerKey::Mail:
    case CallerKey::EmployeeId: break;
    }
    return {u"1.1"_s};
}

bool AdDirectory::callerMatches(CallerKey key, const QString& value, const Entry& entry) const
{
    using directory::find::Kind;
    QStringList values;
    Kind kind = Kind::Telephone;
    if (key == CallerKey::Telephone) {
        for (const QString& attribute : kTelephoneAttributes)
            values += entry.values(attribute);
    } else if (key == CallerKey::FullName) {
        values = entry.values(u"displayName"_s);
        kind = Kind::FullName;
    } else {
        return true;
    }
    const QRegularExpression wanted = serverdir::wildcardExpression(directory::find::key(kind, value));
    return std::any_of(values.cbegin(), values.cend(),
                       [&](const QString& v) { return wanted.match(directory::find::key(kind, v)).hasMatch(); });
}
