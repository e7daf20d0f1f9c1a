// The agent's directory over an Active Directory domain: names, rights and
// accounts read by searches, each change one modify.
#include "AdDirectory.h"

#include "AdDiagnostic.h"
#include "AgentConfig.h"
#include "Clock.h"
#include "DottedNames.h"
#include "LdapNames.h"
#include "LdapTime.h"
#include "LdapTransport.h"
#include "TextRules.h"

#include <QDateTime>

#include <limits>

#include <algorithm>

using namespace Qt::StringLiterals;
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

// User accounts, not computers, trusts or contacts.
const QString kUserFilter = u"(sAMAccountType=805306368)"_s;
const QString kGroupFilter = u"(objectClass=group)"_s;
const QString kAccountName = u"sAMAccountName"_s;
const QString kPrincipalName = u"userPrincipalName"_s;
const QString kControl = u"userAccountControl"_s;
const QString kComputedControl = u"msDS-User-Account-Control-Computed"_s;
const QString kLockoutTime = u"lockoutTime"_s;
const QString kBadCount = u"badPwdCount"_s;
const QString kResultantPolicy = u"msDS-ResultantPSO"_s;
const QString kPasswordExpiry = u"msDS-UserPasswordExpiryTimeComputed"_s;
// The matching rule that follows nested groups to any depth.
const QString kInChain = u"1.2.840.113556.1.4.1941"_s;

// What an inquiry shows. The computed attributes come only when named.
const QStringList kAccountAttributes{
    u"cn"_s,
    kAccountName,
    kPrincipalName,
    u"displayName"_s,
    u"description"_s,
    u"title"_s,
    u"l"_s,
    u"department"_s,
    u"telephoneNumber"_s,
    u"networkAddress"_s,
    u"streetAddress"_s,
    u"postOfficeBox"_s,
    u"physicalDeliveryOfficeName"_s,
    u"st"_s,
    u"postalCode"_s,
    u"lastLogonTimestamp"_s,
    kControl,
    kComputedControl,
    u"accountExpires"_s,
    kPasswordExpiry,
    kLockoutTime,
    kBadCount,
    kResultantPolicy,
    u"memberOf"_s,
};
// The marks that isProtected and listGroups test. A group entry read without them would look
// unprotected, because a missing value counts as 0 or as not TRUE.
const QStringList kGroupAttributes{u"adminCount"_s, u"isCriticalSystemObject"_s};

// Text that is empty or not a decimal number gives the fallback. Where a missing value must not be
// mistaken for a real 0, the caller passes another fallback, as readAccount does with -1 for the
// password expiry.
qint64 toNumber(const QString& text, qint64 fallback = 0)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : fallback;
}

// Names and DNs may hold parentheses, asterisks or backslashes, which have a meaning of their own
// in a search filter. Each value put into a filter in this code goes through here first.
QString escaped(const QString& value)
{
    return ldapclient::escapeFilterValue(value);
}

} // namespace

// The base class is initialised before the members, so it still reads from settings; the move into
// m_settings happens after that. Naming the account attribute as a QString constant twice is
// deliberate in position: the argument list is positional.
AdDirectory::AdDirectory(AdDirectorySettings settings, const Clock& clock)
    : ServerDirectory({settings.connection, settings.bindName, settings.bindPasswordFile, settings.retryPeriodMs},
                      {settings.base,
                       settings.tree,
                       kUserFilter,
                       kAccountName,
                       kAccountName,
                       kPrincipalName,
                       {u"OU"_s, u"CN"_s},
                       u"Active Directory"_s},
                      clock)
    , m_settings(std::move(settings))
{}

// Active Directory expects the new password in double quotes, as UTF-16 with the low byte first.
// The password A becomes the six bytes 22 00 41 00 22 00, which is the (1 + 2) * 2 reserved below.
QByteArray AdDirectory::unicodePwd(const QString& password)
{
    QByteArray out;
    // With the full size reserved, the appends do not reallocate. A reallocation would leave a
    // partial copy of the password in freed memory, out of reach of the wipe in setNewPassword.
    out.reserve((password.size() + 2) * 2);
    auto append = [&out](char16_t unit) {
        out.append(char(unit & 0xff));
        out.append(char(unit >> 8));
    };
    append(u'"');
    for (const QChar c : password)
        append(c.unicode());
    append(u'"');
    return out;
}

// Checks the configuration against the domain as part of connecting, and stops at the first thing
// that does not fit: encryption, the domain policy, the helpdesk subtrees, then the configured
// groups. A wrong setting thus shows here and not at the first request that needs it.
DirectoryResult<> AdDirectory::connect()
{
    using R = DirectoryResult<>;
    const Status connected = ensureConnected();
    if (!connected.ok())
        return failure(connected, false);
    // A password goes to the domain in every change of one.
    if (!isEncrypted())
        return R::fail(DirectoryOutcome::Failed,
                       u"the connection to %1 is not encrypted: Active Directory takes passwords over LDAPS or "
                       "StartTLS only"_s.arg(peer()));
    // The empty name asks for the domain's own policy. Reading it also shows that the base is a
    // domain entry and that the agent's account may see the policy's values.
    const auto domain = policy(QString());
    if (!domain.ok())
        return R::failedAs(domain);
    for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups) {
        if (!subtreeDn(h.subtree))
            return R::fail(DirectoryOutcome::Failed,
                           u"the helpdesk subtree %1 is not in the domain (tree %2, base %3)"_s.arg(
                               h.subtree, m_settings.tree, m_settings.base));
    }
    QStringList groups = m_settings.protectedGroups;
    for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups)
        groups.append(h.group);
    // A search of the one entry with the group filter answers two questions at once: whether the
    // DN exists and whether it is a group.
    for (const QString& dn : groups) {
        SearchRequest request;
        request.base = dn;
        request.scope = Scope::Base;
        request.filter = kGroupFilter;
        // In LDAP the attribute name 1.1 asks for no attributes at all; the match itself is the
        // answer. The other searches here that need just the DN use it too.
        request.attributes = {u"1.1"_s};
        const SearchResult found = read(request);
        // An unreachable server is told apart from a wrong setting, so that a passing outage is
        // not reported as a group that does not exist.
        if (found.status.unavailable())
            return failure(found.status, false);
        if (!found.status.ok() || found.entries.isEmpty())
            return R::fail(DirectoryOutcome::Failed,
                           u"the configured group %1 is not a group of the domain%2"_s.arg(
                               dn, found.status.ok() ? QString() : u": "_s + found.status.message));
    }
    return R::done();
}

// ---- The mapping of names.

std::optional<QString> AdDirectory::mapDottedToDn(const QString& dotted, const QString& leafType) const
{
    // A name whose last part carries no type is taken as a CN, the naming attribute of users and
    // groups in a domain.
    return ldapclient::treeDottedToDn(dotted, m_settings.base, m_settings.tree,
                                      leafType.isEmpty() ? u"CN"_s : leafType);
}

std::optional<QString> AdDirectory::mapDnToDotted(const QString& dn) const
{
    return ldapclient::dnToTreeDotted(dn, m_settings.base, m_settings.tree);
}

QStringList AdDirectory::searchAttributes(bool) const
{
    return {kAccountName, kPrincipalName};
}

DirectoryResult<bool> AdDirectory::userExists(const QString& dotted)
{
    // NotFound is a valid answer here and becomes false. Other failures are passed on, so that an
    // outage is not read as a missing user.
    const auto e = entryByDotted(untypedName(dotted), kUserFilter, {u"1.1"_s});
    if (e.ok() || e.outcome == DirectoryOutcome::NotFound)
        return DirectoryResult<bool>::done(e.ok());
    return DirectoryResult<bool>::failedAs(e);
}

// ---- Rights.

DirectoryResult<QStringList> AdDirectory::helpdeskSubtrees(const QString& user)
{
    using R = DirectoryResult<QStringList>;
    const auto e = entryByDotted(untypedName(user), kUserFilter, {u"1.1"_s});
    if (!e.ok())
        return R::failedAs(e);
    // The user is looked up before this, so an unknown user is still an error when no helpdesk
    // group is set. Without the early return the filter below would end in an empty (|).
    if (m_settings.helpdeskGroups.isEmpty())
        return R::done({});

    // Every helpdesk group the user belongs to, directly or through groups in
    // it, in one search.
    QString groups;
    for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups)
        groups += u"(distinguishedName=%1)"_s.arg(escaped(h.group));
    SearchRequest request;
    request.base = m_settings.base;
    // For groups G1 and G2 this asks for the groups that have the user in their member chain and
    // are G1 or G2. A user in a group that is itself in G1 therefore finds G1. The four values go
    // in with one arg call, so a percent sign and digit inside a DN are not substituted again.
    request.filter = u"(&%1(member:%2:=%3)(|%4))"_s.arg(kGroupFilter, kInChain, escaped(e.value.dn), groups);
    request.attributes = {u"1.1"_s};
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<QStringList>(found.status, false);
    QStringList subtrees;
    for (const Entry& g : found.entries) {
        // One group may be configured for several subtrees, so each group found is compared with
        // the whole list. The names are compared as DNs, since the server may spell them
        // differently from the configuration.
        for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups) {
            if (ldapclient::sameDn(g.dn, h.group) && !hasName(subtrees, h.subtree))
                subtrees.append(h.subtree);
        }
    }
    // A user in none of the helpdesk groups gets an empty list, which is a success and not a
    // failure.
    return R::done(subtrees);
}

// Answers for many users with one search per helpdesk group, where calling helpdeskSubtrees would
// take a lookup and a search for each user. It collects the holders of each group first and picks
// out the users asked for at the end. A failed search fails the whole answer, so that a holder is
// not silently shown without rights.
DirectoryResult<QHash<QString, QStringList>> AdDirectory::helpdeskSubtreesOf(const QStringList& users)
{
    using R = DirectoryResult<QHash<QString, QStringList>>;
    QHash<QString, QStringList> byHolder;
    for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups) {
        // Members directly or through groups in it, as helpdeskSubtrees counts them.
        SearchRequest request;
        request.base = m_settings.base;
        request.filter = u"(&%1(memberOf:%2:=%3))"_s.arg(kUserFilter, kInChain, escaped(h.group));
        request.attributes = {u"1.1"_s};
        // A domain controller cuts an unpaged search off at its own limit, 1000 entries by
        // default. Paging lets a larger group come back whole.
        request.pageSize = 500;
        const SearchResult found = read(request);
        if (!found.status.ok())
            return failure<QHash<QString, QStringList>>(found.status, false);
        for (const Entry& e : found.entries) {
            const auto holder = dottedOf(e.dn);
            if (!holder)
                continue;
            // The upper-case key brings the same holder together across groups whatever the case
            // of the name. The first use of a key creates its empty list.
            QStringList& subtrees = byHolder[holder->toUpper()];
            if (!hasName(subtrees, h.subtree))
                subtrees.append(h.subtree);
        }
    }
    return R::done(heldByAsked(users, byHolder));
}

// ---- Accounts.

DirectoryResult<AdDirectory::Policy> AdDirectory::policy(const QString& psoDn)
{
    // An empty psoDn stands for the domain's own policy, another value is the DN of a fine-grained
    // one. Both hold the same four settings under different attribute names, so the names are
    // chosen first and the reading below is shared.
    return keptPolicy(m_policies, psoDn, [&] {
        using R = DirectoryResult<Policy>;
        // The domain's own policy lives on the domain's entry; a fine-grained
        // one in the Password Settings Container.
        const bool domain = psoDn.isEmpty();
        const QString minimum = domain ? u"minPwdLength"_s : u"msDS-MinimumPasswordLength"_s;
        const QString history = domain ? u"pwdHistoryLength"_s : u"msDS-PasswordHistoryLength"_s;
        const QString maxAge = domain ? u"maxPwdAge"_s : u"msDS-MaximumPasswordAge"_s;
        const QString complexity = domain ? u"pwdProperties"_s : u"msDS-PasswordComplexityEnabled"_s;
        const QString what = domain ? u"the domain's password policy (on %1)"_s.arg(m_settings.base)
                                    : u"the fine-grained password policy %1"_s.arg(psoDn);
        const auto found = readOne(domain ? m_settings.base : psoDn,
                                   domain ? u"(objectClass=domain)"_s : u"(objectClass=msDS-PasswordSettings)"_s,
                                   {minimum, history, maxAge, complexity}, what);
        if (!found.ok())
            return R::failedAs(found);
        // Without the right to read it, a policy shows as an entry without values.
        if (!found.value.has(minimum))
            return R::fail(DirectoryOutcome::Failed,
                           u"%1 shows no minimum length: the agent's account needs the right to read it"_s.arg(what));
        Policy p;
        p.minimumLength = int(toNumber(found.value.value(minimum)));
        p.history = int(toNumber(found.value.value(history)));
        // A negative count of 100 ns intervals; 0, or the lowest number, for "never".
        const qint64 age = toNumber(found.value.value(maxAge));
        // A maximum age of 42 days is stored as -36288000000000, and dividing by the 864000000000
        // intervals in a day gives 42. Part of a day is dropped, so 36 hours give 1. The lowest
        // number is ruled out before the negation because its positive counterpart does not fit in
        // a qint64. If the attribute is not shown, the field stays as Policy initialises it.
        if (found.value.has(maxAge))
            p.maxAgeDays = age < 0 && age != std::numeric_limits<qint64>::min() ? int(-age / 864000000000LL) : 0;
        if (found.value.has(complexity)) {
            // The domain's value is a number with several flags, so 17 (16 + 1) means complexity
            // is on and 16 means it is off. A fine-grained policy holds the text TRUE or FALSE
            // instead.
            const QString c = found.value.value(complexity);
            // The domain's pwdProperties holds it as its lowest bit.
            p.complexity = domain ? (toNumber(c) & 1) != 0 : c.compare(u"TRUE"_s, Qt::CaseInsensitive) == 0;
        }
        return R::done(p);
    });
}

// Puts an account together from its own entry, the password policy in force for it and the lock
// state that addReplicaLocks adds. If the entry or the policy cannot be read, the whole inquiry
// fails and no half-filled account is returned.
DirectoryResult<DirectoryAccount> AdDirectory::readAccount(const QString& dotted)
{
    using R = DirectoryResult<DirectoryAccount>;
    const auto found = entryByDotted(untypedName(dotted), kUserFilter, kAccountAttributes);
    if (!found.ok())
        return R::failedAs(found);
    const Entry& e = found.value;
    // The resultant policy attribute is absent when no fine-grained policy applies to the user.
    // The empty value then makes policy() read the domain's own.
    const auto p = policy(e.value(kResultantPolicy));
    if (!p.ok())
        return R::failedAs(p);

    DirectoryAccount a;
    // The name is built from the DN found, so it has the directory's spelling; the name asked for
    // stands in when the DN has no dotted form.
    a.dotted = dottedOf(e.dn).value_or(dotted);
    a.shortName = e.value(kAccountName);
    if (a.shortName.isEmpty())
        a.shortName = rdnValue(e.dn);
    a.fullName = e.value(u"displayName"_s);
    a.descriptions = e.values(u"description"_s);
    a.title = e.value(u"title"_s);
    a.location = e.value(u"l"_s);
    a.department = e.value(u"department"_s);
    a.telephoneNumbers = e.values(u"telephoneNumber"_s);
    a.networkAddresses = e.values(u"networkAddress"_s);
    a.street = e.value(u"streetAddress"_s);
    a.postOfficeBox = e.values(u"postOfficeBox"_s).join(u", "_s);
    // The l attribute is already used as the location above, so the city comes from the office
    // name.
    a.city = e.value(u"physicalDeliveryOfficeName"_s);
    a.state = e.value(u"st"_s);
    a.postalCode = e.value(u"postalCode"_s);

    // Every login updates lastLogonTimestamp (the domain may let it lag by
    // days); the login before it is kept nowhere.
    a.loginTime = ldapclient::fileTimeToLocalText(e.value(u"lastLogonTimestamp"_s));
    // Each bit of this number is a flag of its own: 514 is a normal account (512) that is disabled
    // (2).
    const qint64 control = toNumber(e.value(kControl));
    a.loginDisabled = (control & kAccountDisabled) != 0;
    // The flag says that no password is needed, so the test is turned round.
    a.passwordRequired = (control & kPasswordNotRequired) == 0;
    a.loginExpirationTime = ldapclient::fileTimeToLocalText(e.value(u"accountExpires"_s));
    // The domain has no separate switch for unique passwords; remembering at least one old
    // password counts as requiring them.
    a.passwordUniqueRequired = p.value.history > 0;
    const QString expiry = e.value(kPasswordExpiry);
    // The fallback of -1 keeps a missing expiry apart from a real 0. An expiry of 0 shows the
    // current time, while a missing one goes to the other branch as empty text.
    if (toNumber(expiry, -1) == 0) {
        // A password that must be changed at the next login (pwdLastSet 0) has
        // expired already.
        a.passwordExpirationTime = ldapclient::localTimeText(QDateTime::currentDateTimeUtc());
    } else {
        a.passwordExpirationTime = ldapclient::fileTimeToLocalText(expiry);
    }
    // The computed bit knows when a lockout of limited length has run out;
    // lockoutTime stays set until the next login.
    if (e.has(kComputedControl))
        a.lockedByIntruder = (toNumber(e.value(kComputedControl)) & kLockedOut) != 0;
    else
        a.lockedByIntruder = toNumber(e.value(kLockoutTime)) != 0;
    a.intruderAttempts = int(toNumber(e.value(kBadCount)));
    a.minimumPasswordLength = p.value.minimumLength;
    a.passwordHistory = p.value.history;
    a.passwordMaxAgeDays = p.value.maxAgeDays;
    a.passwordComplexity = p.value.complexity;
    // memberOf names the direct groups and leaves out the user's primary group, usually Domain
    // Users. A group without a dotted name in the tree is skipped.
    for (const QString& group : e.values(u"memberOf"_s)) {
        if (const auto name = dottedOf(group))
            a.memberOf.append(*name);
    }
    addReplicaLocks(a, e.dn);
    return R::done(a);
}

// ---- Lock state on each domain controller. lockoutTime replicates at once
// (urgent replication), badPwdCount never: each controller counts the wrong
// passwords it saw itself, and one that has not yet heard of a lockout
// still lets the user try.

QStringList AdDirectory::lockAttributes() const
{
    // What lockOf and the rule from lockResetRule read from a controller's entry. A name left out
    // here would not cause an error there; it would read as 0, that is, as not locked or nothing
    // to reset.
    return {kLockoutTime, kBadCount, kComputedControl};
}

// Decides as readAccount does, for one controller's copy of the entry. After a lockout has run
// out, lockoutTime may still hold its old time while the computed bit is clear, and the account
// then counts as not locked. The time decides just where the computed attribute is missing.
AdDirectory::ServerLock AdDirectory::lockOf(const Entry& e)
{
    ServerLock lock;
    lock.attempts = int(toNumber(e.value(kBadCount)));
    lock.locked = e.has(kComputedControl) ? (toNumber(e.value(kComputedControl)) & kLockedOut) != 0
                                          : toNumber(e.value(kLockoutTime)) != 0;
    return lock;
}

AdDirectory::LockResetRule AdDirectory::lockResetRule() const
{
    // What resetIntruderLockout writes, for one controller's copy: 0 lifts
    // the lockout and clears that controller's count.
    return [](const Entry& e) -> std::optional<LockReset> {
        // With both values at 0 this copy has nothing to reset, and the rule gives no change to
        // write. A count of wrong passwords without a lockout is still reset.
        if (toNumber(e.value(kLockoutTime)) == 0 && toNumber(e.value(kBadCount)) == 0)
            return std::nullopt;
        return LockReset{{{Modification::Op::Replace, kLockoutTime, {u"0"_s}}}, {}};
    };
}

// The helpdesk groups count as protected along with the listed ones, because a new member of such
// a group gains rights over its subtree.
bool AdDirectory::isConfiguredProtected(const QString& dn) const
{
    return std::any_of(m_settings.protectedGroups.cbegin(), m_settings.protectedGroups.cend(),
                       [&](const QString& p) { return ldapclient::sameDn(p, dn); })
        || std::any_of(m_settings.helpdeskGroups.cbegin(), m_settings.helpdeskGroups.cend(),
                       [&](const AdDirectorySettings::HelpdeskGroup& h) { return ldapclient::sameDn(h.group, dn); });
}

// Finds the groups nested at any depth in a helpdesk group. The helpdesk groups themselves are not
// in the result unless one lies inside another; isConfiguredProtected covers them. listGroups uses
// this one search in place of the search per group that isProtected makes.
DirectoryResult<QStringList> AdDirectory::groupsWithinHelpdeskGroups()
{
    using R = DirectoryResult<QStringList>;
    if (m_settings.helpdeskGroups.isEmpty())
        return R::done({});
    QString any;
    for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups)
        any += u"(memberOf:%1:=%2)"_s.arg(kInChain, escaped(h.group));
    SearchRequest request;
    request.base = m_settings.base;
    request.filter = u"(&%1(|%2))"_s.arg(kGroupFilter, any);
    request.attributes = {u"1.1"_s};
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<QStringList>(found.status, false);
    QStringList dns;
    for (const Entry& e : found.entries)
        dns.append(e.dn);
    return R::done(dns);
}

// Tests the marks already in the entry and the configuration first, and asks the domain just when
// those do not settle it. The entry must have been read with kGroupAttributes. A failed search is
// returned as a failure, not as "not protected".
DirectoryResult<bool> AdDirectory::isProtected(const Entry& group)
{
    using R = DirectoryResult<bool>;
    // AD's own protected groups carry adminCount 1; the built-in ones are
    // critical system objects.
    if (toNumber(group.value(u"adminCount"_s)) == 1 || sameName(group.value(u"isCriticalSystemObject"_s), u"TRUE"_s)
        || isConfiguredProtected(group.dn))
        return R::done(true);
    // A member of a group inside a helpdesk group holds its rights too.
    if (m_settings.helpdeskGroups.isEmpty())
        return R::done(false);
    QString any;
    for (const AdDirectorySettings::HelpdeskGroup& h : m_settings.helpdeskGroups)
        any += u"(memberOf:%1:=%2)"_s.arg(kInChain, escaped(h.group));
    SearchRequest request;
    // The search covers the group's own entry alone, so an entry in the result means that the
    // group lies somewhere inside a helpdesk group, and an empty result means that it does not.
    request.base = group.dn;
    request.scope = Scope::Base;
    request.filter = u"(|%1)"_s.arg(any);
    request.attributes = {u"1.1"_s};
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<bool>(found.status, false);
    return R::done(!found.entries.isEmpty());
}

DirectoryResult<QList<DirectoryGroup>> AdDirectory::listGroups()
{
    using R = DirectoryResult<QList<DirectoryGroup>>;
    SearchRequest request;
    request.base = m_settings.base;
    request.filter = kGroupFilter;
    request.attributes = kGroupAttributes;
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<QList<DirectoryGroup>>(found.status, false);
    // Without this list a group inside a helpdesk group could show as unprotected, so its failure
    // fails the whole listing.
    const auto nested = groupsWithinHelpdeskGroups();
    if (!nested.ok())
        return R::failedAs(nested);
    QList<DirectoryGroup> groups;
    for (const Entry& g : found.entries) {
        const auto dotted = dottedOf(g.dn);
        if (!dotted)
            continue;
        // The same tests as in isProtected, with the nested groups looked up in the list just
        // read.
        const bool inHelpdesk = std::any_of(nested.value.cbegin(), nested.value.cend(),
                                            [&](const QString& dn) { return ldapclient::sameDn(dn, g.dn); });
        groups.append({*dotted,
                       inHelpdesk || toNumber(g.value(u"adminCount"_s)) == 1
                           || sameName(g.value(u"isCriticalSystemObject"_s), u"TRUE"_s)
                           || isConfiguredProtected(g.dn)});
    }
    // Comparing in upper case puts admins.ACME before Sales.ACME; by plain character codes the
    // small a would sort after the capital S.
    std::sort(groups.begin(), groups.end(),
              [](const DirectoryGroup& a, const DirectoryGroup& b) { return a.dotted.toUpper() < b.dotted.toUpper(); });
    return R::done(groups);
}

DirectoryResult<DirectoryGroup> AdDirectory::findGroup(const QString& name)
{
    using R = DirectoryResult<DirectoryGroup>;
    // The protection marks are read together with the group because isProtected takes them from
    // this entry.
    const auto g = entryByName(name, kGroupFilter, kGroupAttributes, false);
    if (!g.ok())
        return R::failedAs(g);
    const auto protectedGroup = isProtected(g.value);
    if (!protectedGroup.ok())
        return R::failedAs(protectedGroup);
    return R::done({dottedOf(g.value.dn).value_or(QString()), protectedGroup.value});
}

// ---- Changes: each one modify.

DirectoryResult<> AdDirectory::resetIntruderLockout(const QString& dotted, const QString&)
{
    const auto found = entryByDotted(untypedName(dotted), kUserFilter, {kLockoutTime, kBadCount});
    if (!found.ok())
        return DirectoryResult<>::failedAs(found);
    const Entry& e = found.value;
    // An account with neither a lockout nor wrong passwords is already in the wanted state, so
    // this succeeds without a write. Repeating a reset therefore does no harm.
    if (toNumber(e.value(kLockoutTime)) == 0 && toNumber(e.value(kBadCount)) == 0)
        return DirectoryResult<>::done();
    // 0 lifts the lockout and clears the count of wrong passwords. Nothing but
    // 0 is ever written: the domain takes any other value as the moment the
    // account was locked, and locks it.
    const Status done = write(e.dn, {{Modification::Op::Replace, kLockoutTime, {u"0"_s}}});
    // Failed changes pass true to failure(), where failed reads pass false.
    return done.ok() ? DirectoryResult<>::done() : failure(done, true);
}

// Answered without contacting the domain, as is changeConcurrentLogins below.
DirectoryResult<> AdDirectory::addGraceLogin(const QString&, const QString&)
{
    return DirectoryResult<>::fail(DirectoryOutcome::Unsupported, u"Active Directory has no grace logins"_s);
}

DirectoryResult<> AdDirectory::changeConcurrentLogins(const QString&, int, const QString&)
{
    return DirectoryResult<>::fail(DirectoryOutcome::Unsupported,
                                   u"Active Directory has no limit on concurrent logins"_s);
}

// Takes the path of setNewPassword with the change at the next login fixed to yes. The separate
// rejection reason is dropped; the outcome and its message remain.
DirectoryResult<> AdDirectory::setPassword(const QString& dotted, const QString& password, const QString& ticket)
{
    return setNewPassword(dotted, password, true, ticket).result;
}

PasswordSetResult AdDirectory::setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                              const QString&)
{
    using R = DirectoryResult<>;
    using protocol::PasswordRejection;
    const auto found = entryByDotted(untypedName(dotted), kUserFilter, {u"1.1"_s});
    if (!found.ok())
        return {R::failedAs(found), PasswordRejection::None};
    // The connection was checked when it was opened; a password still never
    // goes over one that is not encrypted.
    if (!isEncrypted())
        return {R::fail(DirectoryOutcome::Failed,
                        u"the connection to the domain is not encrypted; no password was sent"_s),
                PasswordRejection::None};
    // The new password in one modify: pwdLastSet 0 makes the user change it at
    // the next login, -1 dates it now. The account's flags are not touched, so
    // a disabled account stays disabled.
    // A reset is not held to the user's password history: the domain checks
    // it only on the user's own change (and Samba's domain controller refuses
    // the control that would ask for it).
    QByteArray value = unicodePwd(password);
    // LDAP applies the changes of one modify together or not at all, so the password cannot be set
    // while pwdLastSet is left behind. The password goes in the list of raw bytes, the fourth
    // member, because its UTF-16 form is not text that could be sent as UTF-8.
    const Status done = write(found.value.dn,
                              {{Modification::Op::Replace, u"unicodePwd"_s, {}, {value}},
                               {Modification::Op::Replace, u"pwdLastSet"_s, {mustChange ? u"0"_s : u"-1"_s}}});
    // Wiped before the result is looked at, so that the returns below all come after it. The
    // caller's own password string is not touched here.
    protocol::wipeSecret(value);
    if (done.ok())
        return {R::done(), PasswordRejection::None};
    // 0000052D: the domain's password rules; its text says which one.
    const PasswordRejection why =
        done.error == Error::ConstraintViolated ? ldapclient::adPasswordRejection(done.message) : PasswordRejection::None;
    // A password that is too short has its own outcome, and the other rule violations become
    // Refused. An error that is not recognised as a rule violation goes on to the general mapping
    // with the reason None.
    if (why == PasswordRejection::TooShort)
        return {R::fail(DirectoryOutcome::TooShort, done.message), why};
    if (why != PasswordRejection::None)
        return {R::fail(DirectoryOutcome::Refused, done.message), why};
    return {failure(done, true), PasswordRejection::None};
}

DirectoryResult<> AdDirectory::changeMembership(const QString& user, const QString& group, bool add, const QString&)
{
    using R = DirectoryResult<>;
    // The member attribute holds full DNs, so the user's entry must be found first, both to add
    // and to remove.
    const auto userEntry = entryByDotted(untypedName(user), kUserFilter, {u"1.1"_s});
    if (!userEntry.ok())
        return R::failedAs(userEntry);
    const auto groupDn = dnOf(untypedName(group));
    if (!groupDn)
        return R::fail(DirectoryOutcome::NotFound, u"no such group as %1"_s.arg(group));
    // The domain keeps memberOf in step with member. Whether the group is
    // protected was asked just before; the agent's account is also denied
    // writing the members of the protected groups (docs/active-directory.md).
    const Status done =
        write(*groupDn, {{add ? Modification::Op::Add : Modification::Op::Delete, u"member"_s, {userEntry.value.dn}}});
    // Adding a member twice (68, "entry already exists") or removing a
    // non-member changes nothing.
    if (done.ok() || (add && (done.error == Error::ValueExists || done.code == 68))
        || (!add && done.error == Error::NoSuchValue))
        return R::done();
    // The domain's own denial is reported as a refusal that names the group, apart from the
    // technical failures below.
    if (done.error == Error::AccessDenied)
        return R::fail(DirectoryOutcome::Refused,
                       u"the agent's account may not change the members of %1 (protected)"_s.arg(group));
    return failure(done, true);
}

// ---- The kind: directory = ad.

namespace {

const QString kHelpdeskGroupKey = u"ad_helpdesk_group."_s;

// A domain takes a password over TLS only, whatever the address: every URI is
// ldaps://, or ldap:// protected by StartTLS.
Status checkDomainTransport(const QString& uriList, bool startTls)
{
    const ldapclient::UriList list = ldapclient::splitUris(uriList);
    if (!list.status.ok())
        return list.status;
    for (const QString& uri : list.uris) {
        const bool ldaps = uri.startsWith("ldaps://"_L1, Qt::CaseInsensitive);
        const bool plain = uri.startsWith("ldap://"_L1, Qt::CaseInsensitive);
        if (!ldaps && !(plain && startTls))
            return Status::failure(Error::InsecureTransport,
                                   u"%1 would carry passwords unprotected: a domain takes them over ldaps://, or "
                                   "over ldap:// with ldap_starttls = yes"_s.arg(uri));
    }
    return Status::success();
}

// Judges the form of the DN alone; connect() later asks the domain whether it is a group. An empty
// DN can parse without an error, so it is turned down separately and reported as "empty". The
// reason is written just on failure.
bool isGroupDn(const QString& value, QString* why)
{
    QString wrong;
    if (ldapclient::parseDn(value, &wrong) && !ldapclient::parseDn(value)->isEmpty())
        return true;
    *why = u"the group is not a DN: %1."_s.arg(wrong.isEmpty() ? u"empty"_s : wrong);
    return false;
}

} // namespace

// Handles the two kinds of group keys itself and hands other keys to the shared server settings. A
// repeated group key adds to its list and does not replace the earlier value. On a refused group
// key the reason is in why and nothing is added.
bool AdKindSettings::read(const QString& key, const QString& value, const QDir& base, QString* why)
{
    if (key.startsWith(kHelpdeskGroupKey, Qt::CaseInsensitive)) {
        // What follows the prefix is data: ad_helpdesk_group.Sales.ACME gives the subtree
        // Sales.ACME.
        const QString subtree = key.mid(kHelpdeskGroupKey.size()).trimmed();
        // Each part between the dots must have a name: Sales.ACME passes, while .ACME, Sales. and
        // Sales..ACME do not. Whether the subtree lies in the tree is left to complete(), since
        // the tree may not be known while keys are still being read.
        if (subtree.isEmpty() || subtree.contains(u' ') || subtree.startsWith(u'.') || subtree.endsWith(u'.')
            || subtree.contains(".."_L1)) {
            *why = u"expected ad_helpdesk_group.<subtree's dotted name> = <group DN>."_s;
            return false;
        }
        if (!isGroupDn(value, why))
            return false;
        helpdeskGroups.append({subtree, value});
        return true;
    }
    if (key.compare("ad_protected_group"_L1, Qt::CaseInsensitive) == 0) {
        if (!isGroupDn(value, why))
            return false;
        protectedGroups.append(value);
        return true;
    }
    return server.read(key, value, base, why);
}

QString AdKindSettings::complete(AgentConfig&)
{
    // The agent's account may bind by its user principal name; a domain
    // DC=acme,DC=example is the tree ACME.
    if (QString wrong = server.complete({.kind = u"ad"_s,
                                         .checkTransport = checkDomainTransport,
                                         .bindByPrincipal = true,
                                         .checkBase = nullptr,
                                         .treeOfBase = ServerSettings::firstRdnValueUpper});
        !wrong.isEmpty())
        return wrong;
    // This has to follow server.complete(), which is handed the rule for deriving the tree from
    // the base. Before that, server.tree might not hold its final value.
    for (const AdDirectorySettings::HelpdeskGroup& h : std::as_const(helpdeskGroups)) {
        if (!protocol::isWithin(h.subtree, server.tree))
            return u"ad_helpdesk_group.%1: the subtree is not in the tree %2."_s.arg(h.subtree, server.tree);
    }
    return {};
}

OpenedDirectory AdKindSettings::open(const AgentConfig&, Clock& clock) const
{
    const serverdir::BindSettings bind = server.bind();
    // The values are matched to the fields of AdDirectorySettings by position, so a change in the
    // order of its fields must be repeated here.
    const AdDirectorySettings settings{bind.connection,       server.base,        server.tree,    bind.bindName,
                                       bind.bindPasswordFile, bind.retryPeriodMs, helpdeskGroups, protectedGroups};
    OpenedDirectory opened =
        server.open(std::make_unique<AdDirectory>(settings, clock),
                    {u"Active Directory"_s, u"the domain controller"_s, u"the Active Directory domain"_s});
    // Missing helpdesk groups give a warning and not an error: the directory still opens and
    // inquiries can be answered.
    if (opened.directory && helpdeskGroups.isEmpty())
        opened.warnings.append(
            u"no ad_helpdesk_group is set: no operator holds helpdesk rights, so every change is refused"_s);
    return opened;
}

AgentDirectoryKind adDirectoryKind()
{
    // The helpdesk key is listed with its closing dot because it is a prefix, completed in the
    // configuration by a subtree's name. The function at the end makes a fresh settings object on
    // each call.
    return {u"ad"_s, ServerSettings::kKeys + QStringList{kHelpdeskGroupKey, u"ad_protected_group"_s},
            [] { return std::unique_ptr<DirectorySettings>(new AdKindSettings); }};
}
