/*
 * Answers the request handler's directory calls from users and groups kept in memory, and fails
 * chosen calls on demand. Both tables are keyed by keyOf(), so a lookup ignores case, outer spaces
 * and one leading dot. addUser(), addGroup() or copyFrom() fill them first; the calls then read
 * them and change stored accounts in place, so later reads and lists see the change. Apart from
 * ticketApplied(), a call of the seam begins with fault(), which counts it and hands out a failure
 * queued by failNext() before any data is touched.
 */
#include "FakeDirectory.h"

#include "DottedNames.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The upper bound of an account's login limit; the lower one, 1, stands in
// changeConcurrentLogins().
constexpr int kMostConcurrentLogins = 9999;

// The form names are stored and compared in: " .jdoe.Sales.Acme " becomes "JDOE.SALES.ACME". Only
// one leading dot goes, and only after the spaces before it are trimmed.
QString keyOf(const QString& name)
{
    QString n = name.trimmed();
    if (n.startsWith(u'.'))
        n.remove(0, 1);
    return n.toUpper();
}

// "*" matches any run of characters; everything else stands for itself.
QRegularExpression patternExpression(const QString& pattern)
{
    QStringList parts = pattern.split(u'*');
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    // Anchored at both ends, so the pattern must cover the whole name: "j*n" becomes \Aj.*n\z,
    // which takes "Jordan" but not "Jordans".
    return QRegularExpression(u"\\A"_s + parts.join(".*"_L1) + u"\\z"_s, QRegularExpression::CaseInsensitiveOption);
}

} // namespace

// The password starts empty, which FakeBackend::hasPassword() takes as no password at all.
void FakeDirectory::addUser(const DirectoryAccount& account, const QStringList& subtrees)
{
    m_users.insert(keyOf(account.dotted), {account, subtrees, {}});
}

void FakeDirectory::addGroup(const DirectoryGroup& group)
{
    m_groups.insert(keyOf(group.dotted), group);
}

void FakeDirectory::grantHelpdeskRights(const QString& user, const QString& subtree)
{
    // An unknown user is passed over silently; a caller that must know checks account() first, as
    // FakeBackend does. The parameter hides the method, hence this->.
    if (User* u = this->user(user))
        u->subtrees.append(subtree);
}

// Points at the stored account, not a copy: the writing calls below change the directory through
// it. Null for an unknown user.
DirectoryAccount* FakeDirectory::account(const QString& dotted)
{
    User* u = user(dotted);
    return u ? &u->account : nullptr;
}

// Empty both for an unknown user and for one whose password was never set here.
QString FakeDirectory::password(const QString& dotted) const
{
    return m_users.value(keyOf(dotted)).password;
}

// Adds to what is already held and stops at the first failure, keeping the users added so far;
// demoFakeDirectory() then throws the whole fake away. Passwords are not copied, as the source is
// only asked for accounts, rights and groups.
DirectoryResult<> FakeDirectory::copyFrom(AgentDirectory& source, const QString& top)
{
    // With the largest int as the limit, the search is not cut short, so `more` need not be looked
    // at.
    const auto users = source.searchUsers(u"*"_s, {top}, std::numeric_limits<int>::max());
    if (!users.ok())
        return DirectoryResult<>::failedAs(users);
    for (const QString& name : users.value.names) {
        const auto account = source.readAccount(name);
        const auto subtrees = source.helpdeskSubtrees(name);
        if (!account.ok())
            return DirectoryResult<>::failedAs(account);
        if (!subtrees.ok())
            return DirectoryResult<>::failedAs(subtrees);
        addUser(account.value, subtrees.value);
    }
    // Groups are taken from the whole source, not only from below `top`.
    const auto groups = source.listGroups();
    if (!groups.ok())
        return DirectoryResult<>::failedAs(groups);
    for (const DirectoryGroup& g : groups.value)
        addGroup(g);
    return DirectoryResult<>::done();
}

// The next `times` calls of this kind fail with `outcome`; other kinds are unaffected.
void FakeDirectory::failNext(Call call, DirectoryOutcome outcome, int times, const QString& detail)
{
    m_faults.insert(call, {outcome, times, detail.isEmpty() ? u"an injected failure"_s : detail});
}

// Counts the call, then uses up one queued failure. With times = 2 the first two calls fail and
// the third goes through; the spent entry stays behind with times at 0.
std::optional<FakeDirectory::Fault> FakeDirectory::fault(Call call)
{
    // Counted before the fault is looked up, so failed calls are in the count too.
    ++m_calls[call];
    auto it = m_faults.find(call);
    if (it == m_faults.end() || it->times <= 0)
        return std::nullopt;
    --it->times;
    return *it;
}

FakeDirectory::User* FakeDirectory::user(const QString& dotted)
{
    auto it = m_users.find(keyOf(dotted));
    return it == m_users.end() ? nullptr : &*it;
}

// A text with a dot is matched against full dotted names, one without against short names: "j*"
// looks at "JDOE", "j*.acme" at "JDOE.SALES.ACME". As "*" also runs across dots, the latter
// reaches every depth below ACME. An empty pattern matches nobody. The pointers lead into m_users.
QList<const FakeDirectory::User*> FakeDirectory::matching(const QString& pattern) const
{
    QString text = pattern.trimmed();
    if (text.startsWith(u'.'))
        text.remove(0, 1);
    QList<const User*> found;
    if (text.isEmpty())
        return found;
    const QRegularExpression re = patternExpression(text);
    const bool dotted = text.contains(u'.');
    for (const User& u : m_users) {
        if (re.match(dotted ? u.account.dotted : u.account.shortName).hasMatch())
            found.append(&u);
    }
    return found;
}

// The seam's calls: each counts, then answers an injected failure if one is due.

DirectoryResult<QString> FakeDirectory::resolveUser(const QString& name)
{
    if (const auto f = fault(Call::ResolveUser))
        return DirectoryResult<QString>::fail(f->outcome, f->detail);
    if (const User* u = user(name))
        return DirectoryResult<QString>::done(u->account.dotted);
    // A dotted name had its only chance in the lookup above. A "*" must stop here, or matching()
    // would read it as a wildcard and might resolve it to a single user.
    if (name.contains(u'.') || name.contains(u'*'))
        return DirectoryResult<QString>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    const QList<const User*> same = matching(name);
    // A short name counts only when exactly one user has it; with none or with several the caller
    // has to give the dotted name.
    if (same.size() != 1)
        return DirectoryResult<QString>::fail(DirectoryOutcome::NotFound,
                                              u"%1 users have that name"_s.arg(same.size()));
    return DirectoryResult<QString>::done(same.first()->account.dotted);
}

DirectoryResult<bool> FakeDirectory::userExists(const QString& dotted)
{
    if (const auto f = fault(Call::UserExists))
        return DirectoryResult<bool>::fail(f->outcome, f->detail);
    return DirectoryResult<bool>::done(user(dotted) != nullptr);
}

DirectoryResult<QStringList> FakeDirectory::helpdeskSubtrees(const QString& user)
{
    if (const auto f = fault(Call::HelpdeskSubtrees))
        return DirectoryResult<QStringList>::fail(f->outcome, f->detail);
    const User* u = this->user(user);
    if (!u)
        return DirectoryResult<QStringList>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    // A known user without rights gets an empty list, which is a success, unlike an unknown user.
    return DirectoryResult<QStringList>::done(u->subtrees);
}

// Lists the matching users that lie within at least one of `subtrees`; with no subtrees nobody is
// in reach and the answer is empty.
DirectoryResult<UserMatches> FakeDirectory::searchUsers(const QString& pattern, const QStringList& subtrees, int limit)
{
    if (const auto f = fault(Call::SearchUsers))
        return DirectoryResult<UserMatches>::fail(f->outcome, f->detail);
    UserMatches m;
    for (const User* u : matching(pattern)) {
        const bool inReach = std::any_of(subtrees.cbegin(), subtrees.cend(), [&](const QString& s) {
            return protocol::isWithin(keyOf(u->account.dotted), keyOf(s));
        });
        if (!inReach)
            continue;
        // Tested only once a further user in reach has turned up, so `more` is exact: at limit 2,
        // two matches leave it false and a third sets it.
        if (m.names.size() >= limit) {
            m.more = true;
            break;
        }
        m.names.append(u->account.dotted);
    }
    return DirectoryResult<UserMatches>::done(m);
}

// Looks at the whole tree, whatever the caller's reach, where searchUsers() keeps to subtrees.
DirectoryResult<bool> FakeDirectory::anyUserMatches(const QString& pattern)
{
    if (const auto f = fault(Call::AnyUserMatches))
        return DirectoryResult<bool>::fail(f->outcome, f->detail);
    return DirectoryResult<bool>::done(!matching(pattern).isEmpty());
}

DirectoryResult<DirectoryAccount> FakeDirectory::readAccount(const QString& dotted)
{
    if (const auto f = fault(Call::ReadAccount))
        return DirectoryResult<DirectoryAccount>::fail(f->outcome, f->detail);
    const User* u = user(dotted);
    if (!u)
        return DirectoryResult<DirectoryAccount>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    return DirectoryResult<DirectoryAccount>::done(u->account);
}

DirectoryResult<QList<DirectoryGroup>> FakeDirectory::listGroups()
{
    if (const auto f = fault(Call::ListGroups))
        return DirectoryResult<QList<DirectoryGroup>>::fail(f->outcome, f->detail);
    return DirectoryResult<QList<DirectoryGroup>>::done(m_groups.values());
}

// Tries the full name first, then, for a name without a dot, the first part of each group's name:
// "helpdesk" finds "HELPDESK.IT.HQ.ACME". Two groups sharing that part give NotFound, just as none
// does.
DirectoryResult<DirectoryGroup> FakeDirectory::findGroup(const QString& name)
{
    if (const auto f = fault(Call::FindGroup))
        return DirectoryResult<DirectoryGroup>::fail(f->outcome, f->detail);
    const auto it = m_groups.constFind(keyOf(name));
    if (it != m_groups.cend())
        return DirectoryResult<DirectoryGroup>::done(*it);
    QList<DirectoryGroup> same;
    for (const DirectoryGroup& g : m_groups) {
        if (!name.contains(u'.') && g.dotted.section(u'.', 0, 0).compare(name, Qt::CaseInsensitive) == 0)
            same.append(g);
    }
    if (same.size() != 1)
        return DirectoryResult<DirectoryGroup>::fail(DirectoryOutcome::NotFound, u"no such group"_s);
    return DirectoryResult<DirectoryGroup>::done(same.first());
}

// The same answer each time; it neither counts as a call nor takes an injected failure.
DirectoryResult<bool> FakeDirectory::ticketApplied(const QString&)
{
    return DirectoryResult<bool>::fail(DirectoryOutcome::Unsupported, u"no record of requests"_s);
}

DirectoryResult<> FakeDirectory::resetIntruderLockout(const QString& dotted, const QString&)
{
    if (const auto f = fault(Call::ResetIntruderLockout))
        return DirectoryResult<std::monostate>::fail(f->outcome, f->detail);
    DirectoryAccount* a = account(dotted);
    if (!a)
        return DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    // All three go together, as listAccounts() reports attempts and address beside the lock. An
    // account that was not locked succeeds as well.
    a->lockedByIntruder = false;
    a->intruderAttempts = 0;
    a->intruderAddress.clear();
    return DirectoryResult<>::done();
}

DirectoryResult<> FakeDirectory::addGraceLogin(const QString& dotted, const QString&)
{
    if (const auto f = fault(Call::AddGraceLogin))
        return DirectoryResult<std::monostate>::fail(f->outcome, f->detail);
    DirectoryAccount* a = account(dotted);
    if (!a)
        return DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    // Grace logins are only given back up to the limit: with 5 of 6 remaining one call makes it 6,
    // and the next is NotApplicable, as is an account without a limit.
    if (!a->graceLimit || a->graceRemaining >= *a->graceLimit)
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable, u"no grace login has been used"_s);
    ++a->graceRemaining;
    return DirectoryResult<>::done();
}

DirectoryResult<> FakeDirectory::changeConcurrentLogins(const QString& dotted, int delta, const QString&)
{
    if (const auto f = fault(Call::ChangeConcurrentLogins))
        return DirectoryResult<std::monostate>::fail(f->outcome, f->detail);
    DirectoryAccount* a = account(dotted);
    if (!a)
        return DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    if (!a->maxConcurrentLogins)
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable, u"no limit on concurrent logins"_s);
    const int next = *a->maxConcurrentLogins + delta;
    // A step outside the range is refused whole, not cut to fit: a limit of 1 with delta -1 stays
    // 1.
    if (next < 1 || next > kMostConcurrentLogins)
        return DirectoryResult<>::fail(DirectoryOutcome::NotApplicable, u"the limit is at its bound"_s);
    a->maxConcurrentLogins = next;
    return DirectoryResult<>::done();
}

DirectoryResult<> FakeDirectory::setPassword(const QString& dotted, const QString& password, const QString&)
{
    if (const auto f = fault(Call::SetPassword))
        return DirectoryResult<std::monostate>::fail(f->outcome, f->detail);
    User* u = user(dotted);
    if (!u)
        return DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"no such user"_s);
    // Counts code points rather than UTF-16 units, so a character outside the basic plane, two
    // units in a QString, counts once.
    if (password.toUcs4().size() < u->account.minimumPasswordLength)
        return DirectoryResult<>::fail(DirectoryOutcome::TooShort, u"shorter than the policy allows"_s);
    // Only the password changes; the account's expiry times stay as they were.
    u->password = password;
    return DirectoryResult<>::done();
}

DirectoryResult<> FakeDirectory::changeMembership(const QString& user, const QString& group, bool add, const QString&)
{
    if (const auto f = fault(Call::ChangeMembership))
        return DirectoryResult<std::monostate>::fail(f->outcome, f->detail);
    DirectoryAccount* a = account(user);
    const auto g = m_groups.constFind(keyOf(group));
    if (!a || g == m_groups.cend())
        return DirectoryResult<>::fail(DirectoryOutcome::NotFound, u"no such user or group"_s);
    // Holds for removing a member as well as for adding one.
    if (g->isProtected)
        return DirectoryResult<>::fail(DirectoryOutcome::Refused, u"the group is protected"_s);
    // Removed first in either case, so adding a member twice leaves one entry, and removing one
    // who is not a member succeeds.
    a->memberOf.removeIf([&](const QString& m) { return keyOf(m) == keyOf(group); });
    if (add) {
        // Takes the group's stored spelling, not the caller's, and sorts without regard to case so
        // the order does not depend on when groups were joined.
        a->memberOf.append(g->dotted);
        std::sort(a->memberOf.begin(), a->memberOf.end(),
                  [](const QString& x, const QString& y) { return x.toUpper() < y.toUpper(); });
    }
    return DirectoryResult<>::done();
}

// ---- Lists: the accounts' own fields decide, as the real directories' state does.

DirectoryResult<AccountList> FakeDirectory::listAccounts(const AccountListQuery& query)
{
    using R = DirectoryResult<AccountList>;
    if (const auto f = fault(Call::ListAccounts))
        return R::fail(f->outcome, f->detail);
    // A subtree exists when some user lies in it or holds rights over it.
    const QString top = keyOf(query.subtree);
    const bool exists = std::any_of(m_users.cbegin(), m_users.cend(), [&](const User& u) {
        return protocol::isWithin(keyOf(u.account.dotted), top) || protocol::hasName(u.subtrees, top);
    });
    if (!exists)
        return R::fail(DirectoryOutcome::NotFound, u"no such subtree"_s);
    AccountList list;
    for (const User& u : m_users) {
        const DirectoryAccount& a = u.account;
        // query.subtree served only for the check above; the scopes alone decide whose accounts
        // are looked at.
        if (!protocol::isWithinAny(a.dotted, query.scopes))
            continue;
        ListedUser l;
        l.dotted = a.dotted;
        l.fullName = a.fullName;
        // These times are strings compared character by character, so accounts and query must
        // share one form in which text order is time order. An empty one means no expiry.
        const QString& pw = a.passwordExpirationTime;
        const QString& login = a.loginExpirationTime;
        bool listed = false;
        switch (query.kind) {
        case protocol::ListKind::Locked:
            listed = a.lockedByIntruder.value_or(false);
            l.attempts = a.intruderAttempts;
            l.address = a.intruderAddress;
            break;
        case protocol::ListKind::Disabled: listed = a.loginDisabled.value_or(false); break;
        case protocol::ListKind::Expired:
            // A time equal to `now` has expired; Expiring begins just after it and includes
            // `until`, so one time cannot fall under both kinds.
            l.passwordExpires = !pw.isEmpty() && pw <= query.now;
            l.accountExpires = !login.isEmpty() && login <= query.now;
            break;
        case protocol::ListKind::Expiring:
            l.passwordExpires = !pw.isEmpty() && pw > query.now && pw <= query.until;
            l.accountExpires = !login.isEmpty() && login > query.now && login <= query.until;
            break;
        }
        if (l.passwordExpires || l.accountExpires) {
            listed = true;
            // With both in the window the earlier one is shown; otherwise the one that put the
            // user on the list.
            l.when = l.passwordExpires && l.accountExpires ? std::min(pw, login) : l.passwordExpires ? pw : login;
        }
        if (!listed)
            continue;
        // Comes after the test for `listed`, so `more` means that another user really belongs on
        // the list.
        if (list.users.size() >= query.limit) {
            list.more = true;
            break;
        }
        list.users.append(l);
    }
    return R::done(list);
}
