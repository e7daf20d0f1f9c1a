// The agent's directory over an LDAP server: names, rights and accounts read
// by searches, each change one modify (with the assertion or Relax Rules
// control where the server needs one).
#include "LdapDirectory.h"

#include "AgentConfig.h"
#include "Clock.h"
#include "DottedNames.h"
#include "LdapNames.h"
#include "LdapTime.h"
#include "LdapTransport.h"
#include "TextRules.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using ldapclient::Control;
using ldapclient::Entry;
using ldapclient::Error;
using ldapclient::Modification;
using ldapclient::Scope;
using ldapclient::SearchRequest;
using ldapclient::SearchResult;
using ldapclient::Status;
using protocol::hasName;
using protocol::sameName;
using serverdir::failure;
using serverdir::rdnValue;
using serverdir::untypedName;

namespace {

const QString kUserFilter = u"(objectClass=inetOrgPerson)"_s;
const QString kGroupFilter = u"(objectClass=groupOfNames)"_s;
const QString kHelpdeskGroupClass = u"kestraHelpdeskGroup"_s;
const QString kLockTime = u"pwdAccountLockedTime"_s;
const QString kFailureTime = u"pwdFailureTime"_s;
const QString kGraceUseTime = u"pwdGraceUseTime"_s;
const QString kMaxLogins = u"kestraLoginMaximumSimultaneous"_s;
const QString kHelpdeskOver = u"kestraHelpdeskOver"_s;
// A change of password is never made on an account an administrator disabled:
// the server would lift the lock with it.
const QString kNotDisabled = u"(!(pwdAccountLockedTime=000001010000Z))"_s;
// Members of a protected group, or of a group that hands out helpdesk rights,
// are never changed by the agent.
const QString kChangeableGroup = u"(!(|(kestraProtected=TRUE)(objectClass=kestraHelpdeskGroup)))"_s;

// In LDAP "*" brings the user attributes alone; operational ones have to be asked for by name. One
// left out here would read as empty in readAccount, and an account could then look unlocked or
// without groups.
const QStringList kAccountAttributes{
    u"*"_s,          kLockTime,           kFailureTime,           kGraceUseTime, u"pwdChangedTime"_s,
    u"pwdEndTime"_s, u"pwdLastSuccess"_s, u"pwdPolicySubentry"_s, u"memberOf"_s,
};

// The name a user logs in with: uid, else the value of its DN's first level.
QString shortNameOf(const Entry& e)
{
    // The DN's first value steps in for entries without a uid, so cn=JQUINCE,ou=ORCHARD gives
    // JQUINCE.
    const QString uid = e.value(u"uid"_s);
    return uid.isEmpty() ? rdnValue(e.dn) : uid;
}

// 00:1a:2b:3c:4d:5e as the program shows network addresses: 00-1A-2B-3C-4D-5E.
QString networkAddress(const QString& mac)
{
    QString out = mac.toUpper();
    out.replace(u':', u'-');
    return out;
}

QString localText(const QString& generalizedTime)
{
    return ldapclient::generalizedTimeToLocalText(generalizedTime);
}

// The fallback covers a missing attribute, text that is no number and a number beyond the range of
// int: "3000000000" gives the fallback, " 12 " gives 12.
int toInt(const QString& text, int fallback = 0)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

// The base class is built first and copies from `settings`, which is moved into m_settings only
// afterwards. A base without a dotted form leaves an empty name here instead of failing, since a
// constructor returns no result; connect() reports it.
LdapDirectory::LdapDirectory(LdapDirectorySettings settings, const Clock& clock)
    : ServerDirectory({settings.connection, settings.bindDn, settings.bindPasswordFile, settings.retryPeriodMs},
                      {settings.base,
                       ldapclient::dnToDotted(settings.base, settings.base).value_or(QString()),
                       kUserFilter,
                       u"uid"_s,
                       QString(),
                       QString(),
                       {u"ou"_s, u"cn"_s, u"o"_s, u"l"_s, u"dc"_s},
                       u"the LDAP directory"_s},
                      clock)
    , m_settings(std::move(settings))
{}

DirectoryResult<> LdapDirectory::connect()
{
    // The steps go from the general to the particular, so the first message names the real cause:
    // the server, then the base's name, then the base entry, then the default policy.
    const Status connected = ensureConnected();
    if (!connected.ok())
        return failure(connected, false);
    if (m_naming.top.isEmpty())
        return DirectoryResult<>::fail(DirectoryOutcome::Failed,
                                       u"the base %1 has no dotted name"_s.arg(m_settings.base));
    SearchRequest base;
    base.base = m_settings.base;
    base.scope = Scope::Base;
    // "1.1" asks for no attributes at all. The search is just to show that the base exists and
    // that the agent's account may see it.
    base.attributes = {u"1.1"_s};
    const SearchResult found = read(base);
    if (!found.status.ok() || found.entries.isEmpty())
        return DirectoryResult<>::fail(DirectoryOutcome::Failed,
                                       u"the base %1 cannot be read: %2"_s.arg(m_settings.base, found.status.message));
    // The default policy stands in for every account that names none, so a wrong DN is reported on
    // connecting and not at the first request for such an account.
    const auto p = policy(m_settings.defaultPolicy);
    if (!p.ok())
        return DirectoryResult<>::failedAs(p);
    return DirectoryResult<>::done();
}

// ---- The mapping of names.

std::optional<QString> LdapDirectory::mapDottedToDn(const QString& dotted, const QString& leafType) const
{
    // Without a type from the caller, the leaf type handed on is cn.
    return ldapclient::dottedToDn(dotted, m_settings.base, leafType.isEmpty() ? u"cn"_s : leafType);
}

std::optional<QString> LdapDirectory::mapDnToDotted(const QString& dn) const
{
    return ldapclient::dnToDotted(dn, m_settings.base);
}

QStringList LdapDirectory::searchAttributes(bool wildcard) const
{
    // An exact name finds at most a few users, and the first is read next:
    // the search brings every attribute of the account along.
    return wildcard ? QStringList{u"uid"_s} : kAccountAttributes;
}

DirectoryResult<Entry> LdapDirectory::exactUser(const QString& name, bool)
{
    // Kept, because the caller usually reads the same account next; readAccount then takes the
    // entry from m_recent without a second search.
    return userEntry(name, Keep::Yes);
}

void LdapDirectory::keepRecent(const QList<Entry>& entries)
{
    // Each call replaces what was kept before, so one time stamp serves the whole set. The DNs are
    // keyed in lower case because the server may write a DN in another case than the one dnOf
    // builds.
    m_recent.clear();
    for (const Entry& e : entries)
        m_recent.insert(e.dn.toLower(), e);
    m_recentAtMs = m_clock.monotonicMs();
}

std::optional<Entry> LdapDirectory::takeRecent(const QString& dn)
{
    if (m_recent.isEmpty())
        return std::nullopt;
    // One entry too old means all are, as they were kept together, so the whole set goes.
    if (m_clock.monotonicMs() - m_recentAtMs > kRecentMs) {
        m_recent.clear();
        return std::nullopt;
    }
    const auto kept = m_recent.constFind(dn.toLower());
    if (kept == m_recent.cend())
        return std::nullopt;
    // Copied before the erase, which ends the kept one's life. Taking it out means one search
    // answers at most one later read; the next read of that account goes to the server and sees
    // changes made in between.
    Entry e = *kept;
    m_recent.erase(kept);
    return e;
}

DirectoryResult<Entry> LdapDirectory::userEntry(const QString& dotted, Keep keep)
{
    // A name that maps to no DN cannot have been kept, so it goes straight to the search. An entry
    // taken from m_recent is not put back, even with Keep::Yes.
    if (const auto dn = dnOf(dotted)) {
        if (auto kept = takeRecent(*dn))
            return DirectoryResult<Entry>::done(*kept);
    }
    auto e = entryByDotted(dotted, kUserFilter, kAccountAttributes);
    if (e.ok() && keep == Keep::Yes)
        keepRecent({e.value});
    return e;
}

DirectoryResult<bool> LdapDirectory::userExists(const QString& dotted)
{
    // The operator's entry is asked for again at once, for its rights.
    const auto e = userEntry(untypedName(dotted), Keep::Yes);
    // A user who is not there is an answer, false. Another failure is passed on as a failure, so
    // that an unreachable server is not mistaken for an unknown operator.
    if (e.ok() || e.outcome == DirectoryOutcome::NotFound)
        return DirectoryResult<bool>::done(e.ok());
    return DirectoryResult<bool>::failedAs(e);
}

// ---- Rights.

DirectoryResult<QStringList> LdapDirectory::helpdeskSubtrees(const QString& user)
{
    using R = DirectoryResult<QStringList>;
    // Normally takes the entry userExists has just kept, so checking an operator and reading the
    // rights costs one search.
    const auto e = userEntry(untypedName(user), Keep::No);
    if (!e.ok())
        return R::failedAs(e);
    // Rights come from two places: the user's own entry first, then the helpdesk groups the user
    // is in.
    QStringList dns = e.value.values(kHelpdeskOver);
    // The groups the user belongs to are on the entry itself (memberOf); what
    // each helpdesk group reaches is kept for a short while.
    const QStringList memberOf = e.value.values(u"memberOf"_s);
    // Without groups there is nothing to look up, and the search for the helpdesk groups is
    // spared.
    if (!memberOf.isEmpty()) {
        const auto groups = helpdeskGroups();
        if (!groups.ok())
            return R::failedAs(groups);
        // A group that is no helpdesk group is not in the map and adds an empty list. The keys are
        // lower-case DNs, hence toLower().
        for (const QString& group : memberOf)
            dns += groups.value.value(group.toLower());
    }

    QStringList subtrees;
    for (const QString& dn : dns) {
        const auto dotted = dottedOf(dn);
        // The same subtree may come from the user and from several groups; it is listed once. A DN
        // without a dotted name is dropped, as no request could name it.
        if (dotted && !hasName(subtrees, *dotted))
            subtrees.append(*dotted);
    }
    return R::done(subtrees);
}

DirectoryResult<QHash<QString, QStringList>> LdapDirectory::helpdeskSubtreesOf(const QStringList& users)
{
    using R = DirectoryResult<QHash<QString, QStringList>>;
    const auto groups = helpdeskGroups();
    if (!groups.ok())
        return R::failedAs(groups);
    // The clause for direct rights comes first, so the "or" is never empty, even without helpdesk
    // groups. With one group G the filter becomes
    // (&(objectClass=inetOrgPerson)(|(kestraHelpdeskOver=*)(memberOf=G))): one search for all
    // holders instead of one for each user asked about.
    QString holders = u"(%1=*)"_s.arg(kHelpdeskOver);
    for (auto it = groups.value.cbegin(); it != groups.value.cend(); ++it)
        holders += u"(memberOf=%1)"_s.arg(ldapclient::escapeFilterValue(it.key()));
    SearchRequest request;
    request.base = m_settings.base;
    request.filter = u"(&%1(|%2))"_s.arg(kUserFilter, holders);
    request.attributes = {kHelpdeskOver, u"memberOf"_s};
    // Asks for the result in pages, so that a large directory does not run into a server's limit
    // on a single answer.
    request.pageSize = 500;
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<QHash<QString, QStringList>>(found.status, false);

    // As helpdeskSubtrees reads them, for each holder.
    QHash<QString, QStringList> byHolder;
    for (const Entry& e : found.entries) {
        const auto holder = dottedOf(e.dn);
        if (!holder)
            continue;
        QStringList dns = e.values(kHelpdeskOver);
        for (const QString& group : e.values(u"memberOf"_s))
            dns += groups.value.value(group.toLower());
        QStringList subtrees;
        for (const QString& dn : dns) {
            const auto dotted = dottedOf(dn);
            if (dotted && !hasName(subtrees, *dotted))
                subtrees.append(*dotted);
        }
        // Holders whose rights all lack a dotted name are left out. The key is in upper case, the
        // form in which heldByAsked gets the holders to match with the names asked for.
        if (!subtrees.isEmpty())
            byHolder.insert(holder->toUpper(), subtrees);
    }
    return R::done(heldByAsked(users, byHolder));
}

DirectoryResult<QHash<QString, QStringList>> LdapDirectory::helpdeskGroups()
{
    using R = DirectoryResult<QHash<QString, QStringList>>;
    // Taken before the search, so the age of the kept groups counts from before the server
    // answered: a slow answer makes them expire sooner, not later.
    const qint64 now = m_clock.monotonicMs();
    // The time is optional, so the first call reads the groups whatever the clock shows. Until the
    // period is over, a change to a helpdesk group does not show in the rights.
    if (m_helpdeskGroupsReadAt && now - *m_helpdeskGroupsReadAt < kHelpdeskGroupsMs)
        return R::done(m_helpdeskGroups);
    SearchRequest request;
    request.base = m_settings.base;
    request.filter = u"(objectClass=%1)"_s.arg(kHelpdeskGroupClass);
    request.attributes = {kHelpdeskOver};
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<QHash<QString, QStringList>>(found.status, false);
    // Cleared only after a successful search. A failed one leaves the old time in place as well,
    // so the next call asks the server again and old groups are not handed out past their time.
    m_helpdeskGroups.clear();
    for (const Entry& g : found.entries)
        m_helpdeskGroups.insert(g.dn.toLower(), g.values(kHelpdeskOver));
    m_helpdeskGroupsReadAt = now;
    return R::done(m_helpdeskGroups);
}

// ---- Accounts.

DirectoryResult<LdapDirectory::Policy> LdapDirectory::policy(const QString& dn)
{
    return keptPolicy(m_policies, dn, [&] {
        // Runs when keptPolicy has no usable copy for this DN. The failure is returned as it is,
        // so callers can tell an unreadable policy from one without limits.
        const auto found = readOne(
            dn, u"(objectClass=pwdPolicy)"_s,
            {u"pwdMinLength"_s, u"pwdGraceAuthnLimit"_s, u"pwdMaxAge"_s, u"pwdInHistory"_s, u"pwdLockoutDuration"_s},
            u"the password policy %1"_s.arg(dn));
        if (!found.ok())
            return DirectoryResult<Policy>::failedAs(found);
        const Entry& e = found.value;
        Policy p;
        // An attribute the policy lacks becomes 0, and the code reads 0 as "not in force": no
        // grace logins, no expiry by age, no history, and a lockout that does not end by itself.
        p.minimumLength = toInt(e.value(u"pwdMinLength"_s));
        p.graceLimit = toInt(e.value(u"pwdGraceAuthnLimit"_s));
        p.maxAgeSeconds = toInt(e.value(u"pwdMaxAge"_s));
        p.inHistory = toInt(e.value(u"pwdInHistory"_s));
        p.lockoutSeconds = toInt(e.value(u"pwdLockoutDuration"_s));
        return DirectoryResult<Policy>::done(p);
    });
}

DirectoryResult<DirectoryAccount> LdapDirectory::readAccount(const QString& dotted)
{
    using R = DirectoryResult<DirectoryAccount>;
    const auto found = userEntry(untypedName(dotted), Keep::No);
    if (!found.ok())
        return R::failedAs(found);
    const Entry& e = found.value;
    const QString policyDn = e.value(u"pwdPolicySubentry"_s);
    // An entry without pwdPolicySubentry is governed by the default policy; the same choice is
    // made in lockOf, addGraceLogin and listAccounts. Without a policy the limits and the expiry
    // cannot be worked out, so the read fails as a whole.
    const auto p = policy(policyDn.isEmpty() ? m_settings.defaultPolicy : policyDn);
    if (!p.ok())
        return R::failedAs(p);

    DirectoryAccount a;
    a.dotted = dottedOf(e.dn).value_or(dotted);
    a.shortName = shortNameOf(e);
    a.fullName = e.value(u"displayName"_s);
    // cn often repeats the name in the DN or the login name. With the DN value JQUINCE and the cn
    // values JQUINCE and "Jo Quince", just the second is listed as another name.
    const QString own = rdnValue(e.dn);
    for (const QString& cn : e.values(u"cn"_s)) {
        if (!sameName(cn, own) && !sameName(cn, a.shortName))
            a.otherNames.append(cn);
    }
    a.descriptions = e.values(u"description"_s);
    a.title = e.value(u"title"_s);
    a.location = e.value(u"l"_s);
    a.department = e.value(u"ou"_s);
    a.telephoneNumbers = e.values(u"telephoneNumber"_s);
    a.messageServer = e.value(u"kestraMessageServer"_s);
    for (const QString& mac : e.values(u"macAddress"_s))
        a.networkAddresses.append(networkAddress(mac));
    a.street = e.value(u"street"_s);
    a.postOfficeBox = e.value(u"postOfficeBox"_s);
    // The city is not read from `l`, which already fills the location above.
    a.city = e.value(u"physicalDeliveryOfficeName"_s);
    a.state = e.value(u"st"_s);
    a.postalCode = e.value(u"postalCode"_s);

    // The last successful bind; the one before it is not kept anywhere.
    a.loginTime = localText(e.value(u"pwdLastSuccess"_s));
    const QString lock = e.value(kLockTime);
    // One attribute holds two states: an administrator's fixed mark for a disabled account, or the
    // time of a lockout after failed logins. They are told apart here, and lockedByIntruder below
    // excludes the first.
    const bool disabled = ldapclient::isAdministrativeLock(lock);
    a.loginDisabled = disabled;
    a.loginExpirationTime = localText(e.value(u"pwdEndTime"_s));
    // Left unset when the attribute is missing, which means no limit. A 0 written here would hide
    // that difference.
    if (e.has(kMaxLogins))
        a.maxConcurrentLogins = toInt(e.value(kMaxLogins));
    a.passwordUniqueRequired = p.value.inHistory > 0;
    const auto changed = ldapclient::parseGeneralizedTime(e.value(u"pwdChangedTime"_s));
    // With a maximum age of 0 the field stays empty: the password does not run out. Otherwise a
    // password changed on day 10 under a policy of 7776000 seconds (90 days) runs out on day 100.
    if (changed && p.value.maxAgeSeconds > 0)
        a.passwordExpirationTime = ldapclient::localTimeText(changed->addSecs(p.value.maxAgeSeconds));
    // Every user entry the policy governs has a password.
    a.passwordRequired = true;
    if (p.value.graceLimit > 0) {
        a.graceLimit = p.value.graceLimit;
        // Each use leaves one time on the entry. A limit of 3 with 1 use leaves 2; if the policy
        // was lowered to 3 after 5 uses, max() gives 0 and not -2.
        a.graceRemaining = std::max(0, p.value.graceLimit - int(e.values(kGraceUseTime).size()));
    }
    a.lockedByIntruder = !disabled && lockHolds(lock, p.value);
    a.intruderAttempts = int(e.values(kFailureTime).size());
    a.minimumPasswordLength = p.value.minimumLength;
    a.passwordHistory = p.value.inHistory;
    // Whole days, rounded down: 7776000 seconds give 90, and 129600 seconds (a day and a half)
    // give 1.
    a.passwordMaxAgeDays = int(p.value.maxAgeSeconds / 86400);
    for (const QString& group : e.values(u"memberOf"_s)) {
        if (const auto name = dottedOf(group))
            a.memberOf.append(*name);
    }
    // Comes last, when the account already holds what this connection's server knows about the
    // lock.
    addReplicaLocks(a, e.dn);
    return R::done(a);
}

DirectoryResult<QList<DirectoryGroup>> LdapDirectory::listGroups()
{
    using R = DirectoryResult<QList<DirectoryGroup>>;
    SearchRequest request;
    request.base = m_settings.base;
    request.filter = kGroupFilter;
    request.attributes = {u"kestraProtected"_s, u"objectClass"_s};
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<QList<DirectoryGroup>>(found.status, false);
    QList<DirectoryGroup> groups;
    for (const Entry& g : found.entries) {
        if (const auto dotted = dottedOf(g.dn)) {
            // A group counts as protected by its own mark or by being a helpdesk group. This must
            // say the same as kChangeableGroup, which the server checks on a change; otherwise the
            // list would offer groups that changeMembership refuses.
            groups.append({*dotted,
                           sameName(g.value(u"kestraProtected"_s), u"TRUE"_s)
                               || hasName(g.values(u"objectClass"_s), kHelpdeskGroupClass)});
        }
    }
    // The server promises no order, so the groups are sorted here, without regard to case.
    std::sort(groups.begin(), groups.end(),
              [](const DirectoryGroup& a, const DirectoryGroup& b) { return a.dotted.toUpper() < b.dotted.toUpper(); });
    return R::done(groups);
}

DirectoryResult<DirectoryGroup> LdapDirectory::findGroup(const QString& name)
{
    using R = DirectoryResult<DirectoryGroup>;
    const auto g = entryByName(name, kGroupFilter, {u"kestraProtected"_s, u"objectClass"_s}, false);
    if (!g.ok())
        return R::failedAs(g);
    return R::done({dottedOf(g.value.dn).value_or(QString()),
                    sameName(g.value.value(u"kestraProtected"_s), u"TRUE"_s)
                        || hasName(g.value.values(u"objectClass"_s), kHelpdeskGroupClass)});
}

bool LdapDirectory::lockHolds(const QString& lock, const Policy& p)
{
    // A disabled account is not locked in this sense, so callers need not test for it first.
    if (lock.isEmpty() || ldapclient::isAdministrativeLock(lock))
        return false;
    // A policy without a lockout length keeps the lock until someone lifts it.
    if (p.lockoutSeconds <= 0)
        return true;
    // A lockout of limited length ends by itself.
    const auto since = ldapclient::parseGeneralizedTime(lock);
    // A time that cannot be read counts as a lock that holds. With a lockout of 900 seconds, one
    // set at 10:00:00 holds until 10:14:59 and is over at 10:15:00.
    return !since || since->addSecs(p.lockoutSeconds) > QDateTime::currentDateTimeUtc();
}

// ---- Lock state on each server. Each provider of a replicated directory
// writes its own lock and failure times on a failed bind; whether they reach
// the others depends on the servers' replication (docs/ldap.md).

QStringList LdapDirectory::lockAttributes() const
{
    // Just what lockOf and lockResetRule read from an entry; an attribute added there has to be
    // added here too.
    return {kLockTime, kFailureTime, u"pwdPolicySubentry"_s};
}

LdapDirectory::ServerLock LdapDirectory::lockOf(const Entry& e)
{
    ServerLock lock;
    // The server keeps one value for each failed login, so their number is the count of attempts.
    lock.attempts = int(e.values(kFailureTime).size());
    const QString policyDn = e.value(u"pwdPolicySubentry"_s);
    const auto p = policy(policyDn.isEmpty() ? m_settings.defaultPolicy : policyDn);
    // Without the policy a lock is taken to hold: better shown than missed.
    lock.locked = lockHolds(e.value(kLockTime), p.ok() ? p.value : Policy{});
    return lock;
}

LdapDirectory::LockResetRule LdapDirectory::lockResetRule() const
{
    // What resetIntruderLockout writes, for one server's copy of the entry.
    return [](const Entry& e) -> std::optional<LockReset> {
        // The lock goes before the failure times, as in resetIntruderLockout; the two must be kept
        // in step, or servers would be reset differently. No value means this server's copy has
        // nothing to reset.
        const QString lock = e.value(kLockTime);
        if (!lock.isEmpty() && !ldapclient::isAdministrativeLock(lock))
            return LockReset{{{Modification::Op::Delete, kLockTime, {lock}}}, {}};
        if (e.has(kFailureTime))
            return LockReset{{{Modification::Op::Delete, kFailureTime, {}}}, {Control::relaxRules()}};
        return std::nullopt;
    };
}

// ---- Changes: each one modify.

DirectoryResult<> LdapDirectory::resetIntruderLockout(const QString& dotted, const QString&)
{
    // Read from the server and not through userEntry: the lock value goes into the modify below
    // and must be the present one, not one kept from an earlier search.
    const auto found = entryByDotted(untypedName(dotted), kUserFilter, {kLockTime, kFailureTime});
    if (!found.ok())
        return DirectoryResult<>::failedAs(found);
    const Entry& e = found.value;
    const QString lock = e.value(kLockTime);
    // Stays a success when there is neither a lock nor a failure time. Nothing is written then,
    // and asking twice does no harm.
    Status done = Status::success();
    if (!lock.isEmpty() && !ldapclient::isAdministrativeLock(lock)) {
        // Removing the lock value that was read: if it changed meanwhile, nothing
        // changes. The server drops the failure times with it.
        done = write(e.dn, {{Modification::Op::Delete, kLockTime, {lock}}});
    } else if (e.has(kFailureTime)) {
        // Failures without a lock (or on a disabled account, which stays
        // disabled): the times are the server's own, hence Relax Rules.
        done = write(e.dn, {{Modification::Op::Delete, kFailureTime, {}}}, {Control::relaxRules()});
        // The times were gone by the time the change arrived, which is the state that was wanted.
        // In the branch above the same error means another lock may have taken the place of the
        // one read, so there it is reported as a conflict.
        if (done.error == Error::NoSuchValue)
            done = Status::success();
    }
    return done.ok() ? DirectoryResult<>::done() : failure(done, true);
}

DirectoryResult<> LdapDirectory::addGraceLogin(const QString& dotted, const QString&)
{
    // The uses are read afresh, since the modify below names one of them by its exact value.
    const auto found = entryByDotted(untypedName(dotted), kUserFilter, {kGraceUseTime, u"pwdPolicySubentry"_s});
    if (!found.ok())
        return DirectoryResult<>::failedAs(found);
    const Entry& e = found.value;
    const QString policyDn = e.value(u"pwdPolicySubentry"_s);
    const auto p = policy(policyDn.isEmpty() ? m_settings.defaultPolicy : policyDn);
    if (!p.ok())
        return DirectoryResult<>::failedAs(p);
    const QString name = dottedOf(e.dn).value_or(dotted);
    // Without a limit in the policy, removing a use would give the user nothing, so the request is
    // answered as not applicable and nothing is written.
    if (p.value.graceLimit <= 0)
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable,
                                       u"Grace logins are not enabled for %1."_s.arg(name));
    QStringList used = e.values(kGraceUseTime);
    if (used.isEmpty())
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable,
                                       u"%1 already has all %2 grace logins."_s.arg(name).arg(p.value.graceLimit));
    // One more grace login: the oldest use is forgotten.
    std::sort(used.begin(), used.end(), [](const QString& a, const QString& b) {
        // Compared as times, because the same moment can be written in more than one way, with or
        // without fractions of a second. The text decides when a value does not parse.
        const auto ta = ldapclient::parseGeneralizedTime(a);
        const auto tb = ldapclient::parseGeneralizedTime(b);
        return ta && tb ? *ta < *tb : a < b;
    });
    // With a limit of 3 and 3 uses, one deletion leaves 2 uses and so one login. The value is
    // named, so if someone else removed it meanwhile the change fails instead of giving a second
    // login. Relax Rules is needed because the server itself maintains these times.
    const Status done =
        write(e.dn, {{Modification::Op::Delete, kGraceUseTime, {used.first()}}}, {Control::relaxRules()});
    return done.ok() ? DirectoryResult<>::done() : failure(done, true);
}

DirectoryResult<> LdapDirectory::changeConcurrentLogins(const QString& dotted, int delta, const QString&)
{
    const auto found = entryByDotted(untypedName(dotted), kUserFilter, {kMaxLogins});
    if (!found.ok())
        return DirectoryResult<>::failedAs(found);
    const Entry& e = found.value;
    const QString name = dottedOf(e.dn).value_or(dotted);
    const QString current = e.value(kMaxLogins);
    if (current.isEmpty())
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable,
                                       u"%1 has no limit on concurrent logins."_s.arg(name));
    // A value that is no number is taken as 1, the lowest limit, so it cannot be lowered any
    // further.
    const int now = toInt(current, 1);
    if (delta < 0 && now <= 1)
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable,
                                       u"%1 may log in only once at a time; the limit cannot go lower."_s.arg(name));
    // The bounds are tested on the value read. The compare and swap below makes sure that it is
    // still the value being changed, so two operators at once cannot step past the limit together.
    if (delta > 0 && now >= kMaxConcurrentLogins)
        return DirectoryResult<>::fail(
            DirectoryOutcome::NotApplicable,
            u"%1 already may log in %2 times at once, the most allowed."_s.arg(name).arg(now));
    // Compare and swap: the value read goes, the new one comes, in one modify.
    // Someone else's change in between makes the delete fail and nothing changes.
    const Status done = write(e.dn,
                              {{Modification::Op::Delete, kMaxLogins, {current}},
                               {Modification::Op::Add, kMaxLogins, {QString::number(now + (delta > 0 ? 1 : -1))}}});
    return done.ok() ? DirectoryResult<>::done() : failure(done, true);
}

DirectoryResult<> LdapDirectory::setPassword(const QString& dotted, const QString& password, const QString& ticket)
{
    // The plain form of setNewPassword: the user must change the password at the next login, and
    // the reason for a rejection is dropped, leaving the outcome and its message.
    return setNewPassword(dotted, password, true, ticket).result;
}

PasswordSetResult LdapDirectory::setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                                const QString&)
{
    using protocol::PasswordRejection;
    // The DN is worked out from the name without a search. A user who does not exist comes to
    // light through the modify itself, as NoSuchEntry, which failure() turns into NotFound.
    const auto dn = dnOf(untypedName(dotted));
    if (!dn)
        return {DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"%1 is not a name in this directory"_s.arg(dotted)),
                PasswordRejection::None};
    // The new password in one modify that holds only while the account is not
    // disabled. The server hashes it. pwdReset is always written, so the
    // policy's own pwdMustChange adds nothing of its own: TRUE makes the user
    // change it at the next login, FALSE lets it stand.
    const Status done =
        write(*dn,
              {{Modification::Op::Replace, u"userPassword"_s, {password}},
               {Modification::Op::Replace, u"pwdReset"_s, {mustChange ? u"TRUE"_s : u"FALSE"_s}}},
              {Control::assertion(kNotDisabled), Control::passwordPolicy()});
    if (done.ok())
        return {DirectoryResult<>::done(), PasswordRejection::None};
    // The server tests the assertion and writes in one step, so an account disabled a moment
    // before is caught too, which a read beforehand could miss.
    if (done.error == Error::AssertionFailed)
        return {DirectoryResult<>::fail(
                    DirectoryOutcome::Refused,
                    u"%1 is disabled; the directory would enable it with a new password, so none was set"_s.arg(dotted)),
                PasswordRejection::None};
    // Asked before the general mapping, because the password policy's answer says more than the
    // bare status: a password that is too short gets an outcome of its own, the other rejections
    // become Refused.
    const PasswordRejection why = ldapclient::passwordRejection(done);
    if (why == PasswordRejection::TooShort)
        return {DirectoryResult<>::fail(DirectoryOutcome::TooShort, done.message), why};
    if (why != PasswordRejection::None)
        return {DirectoryResult<>::fail(DirectoryOutcome::Refused, done.message), why};
    return {failure(done, true), PasswordRejection::None};
}

DirectoryResult<> LdapDirectory::changeMembership(const QString& user, const QString& group, bool add, const QString&)
{
    const auto userDn = dnOf(untypedName(user));
    const auto groupDn = dnOf(untypedName(group));
    if (!userDn || !groupDn)
        return DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"no such user or group"_s);
    // Sent with the change, so the server decides on the group as it is at that moment. The second
    // modify below carries it too, as the group may have become protected in between.
    const QList<Control> onlyIfChangeable{Control::assertion(kChangeableGroup)};
    Status done = write(*groupDn, {{add ? Modification::Op::Add : Modification::Op::Delete, u"member"_s, {*userDn}}},
                        onlyIfChangeable);
    // groupOfNames requires a member, so the server rejects the removal of the last one. The
    // second try removes the user and adds the group's own DN in one modify, and the group is at
    // no time without a member.
    if (!add && done.code == ldapclient::kObjectClassViolation) {
        // A group keeps at least one member: the group itself stands in for none.
        done = write(
            *groupDn,
            {{Modification::Op::Delete, u"member"_s, {*userDn}}, {Modification::Op::Add, u"member"_s, {*groupDn}}},
            onlyIfChangeable);
    }
    // Adding a member twice or removing a non-member changes nothing.
    if (done.ok() || (add && done.error == Error::ValueExists) || (!add && done.error == Error::NoSuchValue))
        return DirectoryResult<>::done();
    // Both ways a server keeps the agent from a group, the assertion and its own access rules, are
    // told to the operator alike.
    if (done.error == Error::AssertionFailed || done.error == Error::AccessDenied)
        return DirectoryResult<>::fail(DirectoryOutcome::Refused, u"%1 is protected"_s.arg(group));
    return failure(done, true);
}

// ---- The kind: directory = ldap.

bool LdapKindSettings::read(const QString& key, const QString& value, const QDir& base, QString* why)
{
    // The one key this kind adds; the rest goes to the settings it shares with other directory
    // servers, which also judge an unknown key or a bad value.
    if (key.compare("ldap_default_policy"_L1, Qt::CaseInsensitive) == 0) {
        defaultPolicy = value;
        return true;
    }
    return server.read(key, value, base, why);
}

QString LdapKindSettings::complete(AgentConfig&)
{
    // Dotted names are made of the values below the base and of the base's
    // own; a base o=ACME is the tree ACME.
    const auto dottedBase = [](const QString& base) {
        // Mapping the base against itself tests whether it has a dotted form at all. A base like
        // o=ACME.EAST has none, since its dot would read as a border between two levels. Found
        // here, it is a fault in the configuration and not a failure on connecting.
        return ldapclient::dnToDotted(base, base) ? QString()
                                                  : u"%1 has no dotted name (a value holds a \".\")."_s.arg(base);
    };
    return server.complete({.kind = u"ldap"_s,
                            .checkTransport = ldapclient::checkPasswordTransport,
                            .bindByPrincipal = false,
                            .checkBase = dottedBase,
                            .treeOfBase = ServerSettings::lastRdnValue},
                           {{u"ldap_default_policy"_s, &defaultPolicy}});
}

OpenedDirectory LdapKindSettings::open(const AgentConfig&, Clock& clock) const
{
    // The fields below are filled by position, so they must follow the order in which
    // LdapDirectorySettings declares them; several are plain strings, and the compiler would not
    // notice two exchanged.
    const serverdir::BindSettings bind = server.bind();
    LdapDirectorySettings settings{bind.connection,       server.base,   bind.bindName,
                                   bind.bindPasswordFile, defaultPolicy, bind.retryPeriodMs};
    return server.open(std::make_unique<LdapDirectory>(settings, clock),
                       {u"LDAP"_s, u"the directory server"_s, u"the LDAP directory"_s});
}

AgentDirectoryKind ldapDirectoryKind()
{
    // The list must name each key that LdapKindSettings::read takes, because declares() answers
    // from it. The lambda captures nothing and so converts to the plain function pointer `make`;
    // each call gives a fresh set of settings.
    return {u"ldap"_s, ServerSettings::kKeys + QStringList{u"ldap_default_policy"_s},
            [] { return std::unique_ptr<DirectorySettings>(new LdapKindSettings); }};
}

// ---- Lists of accounts.

DirectoryResult<AccountList> LdapDirectory::listAccounts(const AccountListQuery& query)
{
    using R = DirectoryResult<AccountList>;
    // The query's times carry no zone and are read as local time; the directory keeps its times in
    // UTC, so they are converted before they go into a filter.
    const QDateTime now = QDateTime::fromString(query.now, u"yyyy-MM-dd hh:mm:ss"_s).toUTC();
    const QDateTime until = QDateTime::fromString(query.until, u"yyyy-MM-dd hh:mm:ss"_s).toUTC();
    const auto at = [](const QDateTime& t) { return ldapclient::formatGeneralizedTime(t); };
    using protocol::ListKind;

    // A password runs out at pwdChangedTime + its policy's pwdMaxAge: one
    // clause per policy, on the users it governs, so the server does the
    // filtering. The policies are the default one and those under the base.
    struct Governed
    {
        QString clause; // which users the policy governs
        Policy policy;
    };
    QList<Governed> policies;
    // The policies are looked up for these two kinds alone; the lists of locked and disabled
    // accounts need none for their filter.
    const bool expiry = query.kind == ListKind::Expired || query.kind == ListKind::Expiring;
    if (expiry) {
        const auto byDefault = policy(m_settings.defaultPolicy);
        if (!byDefault.ok())
            return R::failedAs(byDefault);
        // Users without pwdPolicySubentry fall under the default policy. If that policy lies below
        // the base, the search finds it again and adds a clause for the users who name it, so both
        // sorts are covered.
        policies.append({u"(!(pwdPolicySubentry=*))"_s, byDefault.value});
        SearchRequest others;
        others.base = m_naming.base;
        others.filter = u"(objectClass=pwdPolicy)"_s;
        others.attributes = {u"1.1"_s};
        others.pageSize = 500;
        const SearchResult found = read(others);
        if (!found.status.ok())
            return failure<AccountList>(found.status, false);
        for (const Entry& e : found.entries) {
            const auto p = policy(e.dn);
            if (!p.ok())
                return R::failedAs(p);
            // The DN is escaped, as a bracket or a "*" in it would otherwise change the meaning of
            // the filter.
            policies.append({u"(pwdPolicySubentry=%1)"_s.arg(ldapclient::escapeFilterValue(e.dn)), p.value});
        }
    }
    QString filter;
    switch (query.kind) {
    // Finds lockouts that have already run out as well, since the server leaves their time on the
    // entry; describe() below drops those.
    case ListKind::Locked: filter = u"(pwdAccountLockedTime=*)"_s + kNotDisabled; break;
    case ListKind::Disabled: filter = u"(pwdAccountLockedTime=000001010000Z)"_s; break;
    case ListKind::Expired: {
        QString either = u"(pwdEndTime<=%1)"_s.arg(at(now));
        for (const Governed& g : policies) {
            // The age is moved to the other side, because a filter can compare an attribute just
            // with a fixed value. On day 100 with a maximum age of 90 days, passwords changed on
            // day 10 or earlier have run out. A policy without a maximum age adds no clause.
            if (g.policy.maxAgeSeconds > 0)
                either += u"(&%1(pwdChangedTime<=%2))"_s.arg(g.clause, at(now.addSecs(-g.policy.maxAgeSeconds)));
        }
        filter = u"(|"_s + either + u')';
        break;
    }
    case ListKind::Expiring: {
        QString either = u"(&(pwdEndTime<=%1)(!(pwdEndTime<=%2)))"_s.arg(at(until), at(now));
        for (const Governed& g : policies) {
            // A window open at its start: on day 100, looking ahead to day 114 with a maximum age
            // of 90 days, it takes passwords changed after day 10 and up to day 24. LDAP has no
            // "greater than", hence the negated "<="; the first clause keeps out entries without
            // the attribute, which the negation alone would let in.
            if (g.policy.maxAgeSeconds > 0)
                either += u"(&%1(pwdChangedTime<=%2)(!(pwdChangedTime<=%3)))"_s.arg(
                    g.clause, at(until.addSecs(-g.policy.maxAgeSeconds)), at(now.addSecs(-g.policy.maxAgeSeconds)));
        }
        filter = u"(|"_s + either + u')';
        break;
    }
    }

    // Taken once, so that all the lockouts in one list are measured against the same moment.
    const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
    using Listed = DirectoryResult<std::optional<ListedUser>>;
    // Turns one entry found into a line of the list, or into no user when a closer look shows that
    // it does not belong there. A failure to read a policy is passed on, so a list is not
    // shortened without a word.
    const auto describe = [&](const Entry& e) -> Listed {
        ListedUser u;
        u.fullName = e.value(u"displayName"_s);
        const QString policyDn = e.value(u"pwdPolicySubentry"_s);
        if (query.kind == ListKind::Locked) {
            const QString lock = e.value(kLockTime);
            const auto p = policy(policyDn.isEmpty() ? m_settings.defaultPolicy : policyDn);
            if (!p.ok())
                return Listed::failedAs(p);
            const auto since = ldapclient::parseGeneralizedTime(lock);
            // A lockout of limited length ends by itself.
            if (p.value.lockoutSeconds > 0 && (!since || since->addSecs(p.value.lockoutSeconds) <= nowUtc))
                return Listed::done(std::nullopt);
            u.when = localText(lock);
            u.attempts = int(e.values(kFailureTime).size());
        } else if (expiry) {
            const auto p = policy(policyDn.isEmpty() ? m_settings.defaultPolicy : policyDn);
            if (!p.ok())
                return Listed::failedAs(p);
            const auto changed = ldapclient::parseGeneralizedTime(e.value(u"pwdChangedTime"_s));
            const auto ends = ldapclient::parseGeneralizedTime(e.value(u"pwdEndTime"_s));
            std::optional<QDateTime> runsOut;
            // The same sum as in readAccount, so the list and the account show the same time. It
            // stays unset without a time of change or a maximum age.
            if (changed && p.value.maxAgeSeconds > 0)
                runsOut = changed->addSecs(p.value.maxAgeSeconds);
            // Gets both ends, the password's and the account's, because the filter matches on
            // either; an entry it turns down is left out.
            if (!markExpiry(u, query, runsOut, ends))
                return Listed::done(std::nullopt);
        }
        return Listed::done(u);
    };
    // The attributes must cover all that describe() reads; one missing here would come back empty
    // and look like an account without it.
    return listEntries(query, filter,
                       {u"displayName"_s, kLockTime, kFailureTime, u"pwdChangedTime"_s, u"pwdEndTime"_s,
                        u"pwdPolicySubentry"_s},
                       describe);
}

// ---- Finding users by telephone number, mail address, full name or employee
// number. The attributes carry equality and substring indexes (docs/ldap.md);
// the server's own matching rules ignore case, and for telephone numbers
// spaces and dashes as well, so a number stored "+44 1233 555-0101" is found
// by the "+4412335550101" the handler hands on.

QString LdapDirectory::callerFilter(CallerKey key, const QString& value) const
{
    const QString v = ldapclient::filterPattern(value);
    switch (key) {
    // Searches desk and mobile numbers alike; arg() puts the value in both places of %1.
    case CallerKey::Telephone: return u"(|(telephoneNumber=%1)(mobile=%1))"_s.arg(v);
    case CallerKey::Mail: return u"(mail=%1)"_s.arg(v);
    case CallerKey::FullName: return u"(displayName=%1)"_s.arg(v);
    case CallerKey::EmployeeId: return u"(employeeNumber=%1)"_s.arg(v);
    }
    return {};
}
