// The agent's directory over the SQLite directory store: names, rights, the
// account as values, and each change as one store transaction.
#include "StoreDirectory.h"

#include "AgentConfig.h"
#include "DirectoryKind.h"
#include "DirectoryNames.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using directory::EntryClass;
using directory::ErrorCode;

namespace {

// Folds the store's error codes into the fewer outcomes that the agent's callers tell apart. The
// switch has no default, so a compiler that warns about unhandled enumerators can point out a code
// added later.
DirectoryOutcome outcomeOf(ErrorCode code)
{
    switch (code) {
    case ErrorCode::None: return DirectoryOutcome::Done;
    case ErrorCode::NotFound:
    // An ambiguous name gives no single entry either, so it shares the outcome of an unknown one.
    // The store's error text still travels beside the outcome and keeps the two apart for a
    // reader.
    case ErrorCode::Ambiguous: return DirectoryOutcome::NotFound;
    case ErrorCode::NotApplicable: return DirectoryOutcome::NotApplicable;
    case ErrorCode::PasswordTooShort: return DirectoryOutcome::TooShort;
    case ErrorCode::InvalidInput: return DirectoryOutcome::Refused;
    // The file is gone or another program holds it: nothing was read or changed.
    case ErrorCode::Missing:
    case ErrorCode::Busy: return DirectoryOutcome::Unavailable;
    case ErrorCode::Corrupt:
    case ErrorCode::NewerVersion:
    case ErrorCode::Failed: return DirectoryOutcome::Failed;
    }
    // Reached only by a value outside the cases above, which then counts as a failure and not as
    // Done.
    return DirectoryOutcome::Failed;
}

// Pass only a status that has failed: ErrorCode::None would map to Done here. With T left out, it
// builds the result of the calls that return no value, as in change() and changeMembership().
template<typename T = std::monostate>
DirectoryResult<T> failure(const directory::Status& s)
{
    return DirectoryResult<T>::fail(outcomeOf(s.code), s.error);
}

// The first attribute with this name wins and the search stops there, so the values of a second
// one with the same name would not be merged in. An absent attribute gives an empty list, which
// looks the same as one without values.
QStringList valuesNamed(const QList<directory::Attribute>& attributes, QStringView name)
{
    for (const directory::Attribute& a : attributes) {
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return a.values;
    }
    return {};
}

// For attributes treated as single-valued: further values are dropped, and a missing attribute
// gives a null QString.
QString firstNamed(const QList<directory::Attribute>& attributes, QStringView name)
{
    const QStringList values = valuesNamed(attributes, name);
    return values.isEmpty() ? QString() : values.first();
}

} // namespace

// Only a reference is kept, so the caller's store must outlive this object. m_owned stays empty.
StoreDirectory::StoreDirectory(directory::DirectoryStore& store)
    : m_store(store)
{}

// The reference is bound to the store that was just moved into m_owned. This needs m_owned to be
// declared before m_store in the class, because members are initialised in declaration order;
// swapped, the optional would be dereferenced before it exists.
StoreDirectory::StoreDirectory(directory::DirectoryStore&& store)
    : m_owned(std::move(store))
    , m_store(*m_owned)
{}

DirectoryResult<directory::Entry> StoreDirectory::entryOf(const QString& dotted, EntryClass entryClass) const
{
    using R = DirectoryResult<directory::Entry>;
    const auto found = m_store.findByDotted(dotted);
    if (!found.ok()) {
        // Malformed text is answered as NotFound, where outcomeOf() would make it Refused.
        // userExists() depends on this to answer false for such text.
        if (found.code == ErrorCode::InvalidInput)
            return R::fail(DirectoryOutcome::NotFound, u"%1 is not a name"_s.arg(dotted));
        return failure<directory::Entry>(found.status());
    }
    // The lookup itself is not limited to a class, so the check comes afterwards. It keeps a
    // group's name from passing as a user, and so keeps its id out of the changes made through
    // change().
    if (found.value->entryClass != entryClass)
        return R::fail(DirectoryOutcome::NotFound,
                       u"%1 is not a %2"_s.arg(found.value->dotted, directory::className(entryClass)));
    return R::done(*found.value);
}

// Tries the exact lookup first and falls back to a search within the class only when that lookup
// is ambiguous. Wrong class, malformed text and no match all end as NotFound, while other store
// failures keep their own outcome.
DirectoryResult<directory::Entry> StoreDirectory::uniqueByName(const QString& name, EntryClass entryClass) const
{
    using R = DirectoryResult<directory::Entry>;
    const QString text = directory::withoutLeadingDot(name);
    // Checked before any store call, so neither the lookup nor the search below gets a text with a
    // star in it.
    if (text.contains(u'*'))
        return R::fail(DirectoryOutcome::NotFound, u"a pattern names no single entry"_s);
    const auto found = m_store.findByName(text);
    if (found.ok()) {
        // A name that finds one entry of another class ends here; the search below is not tried
        // for it.
        if (found.value->entryClass != entryClass)
            return R::fail(DirectoryOutcome::NotFound,
                           u"%1 is not a %2"_s.arg(found.value->dotted, directory::className(entryClass)));
        return R::done(*found.value);
    }
    if (found.code == ErrorCode::InvalidInput)
        return R::fail(DirectoryOutcome::NotFound, u"not a name"_s);
    // Only Ambiguous goes on to the search; a busy or missing store, for example, is reported as
    // it is.
    if (found.code != ErrorCode::Ambiguous)
        return failure<directory::Entry>(found.status());
    // A short name that entries of several classes share may still name one
    // entry of the class asked for.
    const auto same = m_store.search(text, entryClass);
    if (!same.ok())
        return failure<directory::Entry>(same.status());
    // If one user and one group share a short name, a request for a user finds one entry here and
    // succeeds. With two users, or none, the count is 2 or 0 and the text of the first, ambiguous
    // lookup is returned.
    if (same.value->size() != 1)
        return R::fail(DirectoryOutcome::NotFound, found.error);
    return R::done(same.value->first());
}

// Turns what a request typed into the full dotted name, the form that entryOf() looks up for the
// other methods.
DirectoryResult<QString> StoreDirectory::resolveUser(const QString& name)
{
    const auto e = uniqueByName(name, EntryClass::User);
    if (!e.ok())
        return DirectoryResult<QString>::failedAs(e);
    return DirectoryResult<QString>::done(e.value.dotted);
}

DirectoryResult<bool> StoreDirectory::userExists(const QString& dotted)
{
    const auto e = entryOf(dotted, EntryClass::User);
    // NotFound is a proper answer here, namely false, and it includes an entry that is not a user.
    // Other outcomes stay failures, so a store that is busy is not mistaken for a user who does
    // not exist.
    if (e.ok() || e.outcome == DirectoryOutcome::NotFound)
        return DirectoryResult<bool>::done(e.ok());
    return DirectoryResult<bool>::failedAs(e);
}

DirectoryResult<QStringList> StoreDirectory::helpdeskSubtrees(const QString& user)
{
    const auto e = entryOf(user, EntryClass::User);
    // An unknown user is a failure, whereas a known user without rights gets a successful, empty
    // list.
    if (!e.ok())
        return DirectoryResult<QStringList>::failedAs(e);
    const auto subtrees = m_store.helpdeskSubtrees(e.value.id);
    if (!subtrees.ok())
        return failure<QStringList>(subtrees.status());
    QStringList names;
    for (const directory::Entry& s : *subtrees.value)
        names.append(s.dotted);
    return DirectoryResult<QStringList>::done(names);
}

DirectoryResult<QHash<QString, QStringList>> StoreDirectory::helpdeskSubtreesOf(const QStringList& users)
{
    using R = DirectoryResult<QHash<QString, QStringList>>;
    // Few users hold rights: all of them are read, then the ones asked kept.
    const auto rights = m_store.allHelpdeskRights();
    if (!rights.ok())
        return failure<QHash<QString, QStringList>>(rights.status());
    QHash<QString, QStringList> byHolder;
    // One holder may come up in several pairs, so their subtrees are gathered under one key. The
    // upper-case key makes spellings that differ only in case share it.
    for (const auto& [holder, over] : *rights.value)
        byHolder[holder.toUpper()].append(over);
    return R::done(heldByAsked(users, byHolder));
}

DirectoryResult<UserMatches> StoreDirectory::searchUsers(const QString& pattern, const QStringList& subtrees, int limit)
{
    using R = DirectoryResult<UserMatches>;
    // No subtrees means no place to search, so the answer is empty and the store is not asked. The
    // store call therefore never has to give a meaning to an empty list.
    if (subtrees.isEmpty())
        return R::done({});
    const auto found = m_store.searchWithin(pattern, EntryClass::User, subtrees, limit);
    if (!found.ok()) {
        // A text that is no name at all simply matches nobody.
        if (found.code == ErrorCode::InvalidInput || found.code == ErrorCode::NotFound)
            return R::done({});
        return failure<UserMatches>(found.status());
    }
    UserMatches matches;
    for (const directory::Entry& e : found.value->entries)
        matches.names.append(e.dotted);
    matches.more = found.value->more;
    return R::done(matches);
}

// Unlike searchUsers(), this passes no subtrees on and gives back no names, just whether a user
// matches. Text that is not a name counts as no match.
DirectoryResult<bool> StoreDirectory::anyUserMatches(const QString& pattern)
{
    const auto found = m_store.anyMatch(pattern, EntryClass::User);
    if (!found.ok()) {
        if (found.code == ErrorCode::InvalidInput || found.code == ErrorCode::NotFound)
            return DirectoryResult<bool>::done(false);
        return failure<bool>(found.status());
    }
    return DirectoryResult<bool>::done(*found.value);
}

DirectoryResult<DirectoryAccount> StoreDirectory::readAccount(const QString& dotted)
{
    using R = DirectoryResult<DirectoryAccount>;
    // Failures leave the transaction by two ways: a failed user lookup is written here with its
    // full outcome, and the other store errors come back as the transaction's status. The end of
    // the method puts the two together.
    R result;
    // The entry, its attributes, its account settings and its groups are read
    // as one state of the store, without holding up a writer.
    const directory::Status read = m_store.readTransaction([&]() -> directory::Status {
        const auto e = entryOf(dotted, EntryClass::User);
        if (!e.ok()) {
            result = R::failedAs(e);
            // This status just ends the transaction as failed. Its code is always NotFound, even
            // if the lookup failed because the store was busy; the true outcome is already in
            // result.
            return directory::Status::failure(ErrorCode::NotFound, e.detail);
        }
        const auto attrs = m_store.attributes(e.value.id);
        if (!attrs.ok())
            return attrs.status();
        const auto state = m_store.accountState(e.value.id);
        if (!state.ok())
            return state.status();
        const auto memberOf = m_store.groupsOf(e.value.id);
        if (!memberOf.ok())
            return memberOf.status();

        // Filling starts after all four reads have succeeded, so a failed read leaves no
        // half-filled account behind.
        DirectoryAccount& a = result.value;
        const QList<directory::Attribute>& v = *attrs.value;
        a.dotted = e.value.dotted;
        a.shortName = e.value.cn;
        a.fullName = firstNamed(v, directory::attr::FullName);
        // The cn values can include the entry's own short name, which is left out whatever its
        // case. With the short name "anna" and the values "ANNA" and "anna2", otherNames gets just
        // "anna2".
        for (const QString& cn : valuesNamed(v, u"cn")) {
            if (cn.compare(e.value.cn, Qt::CaseInsensitive) != 0)
                a.otherNames.append(cn);
        }
        a.descriptions = valuesNamed(v, directory::attr::Description);
        a.title = firstNamed(v, directory::attr::Title);
        a.location = firstNamed(v, directory::attr::Location);
        a.department = firstNamed(v, directory::attr::Department);
        a.telephoneNumbers = valuesNamed(v, directory::attr::Telephone);
        a.messageServer = firstNamed(v, directory::attr::MessageServer);
        a.networkAddresses = valuesNamed(v, directory::attr::NetworkAddress);
        a.street = firstNamed(v, directory::attr::Street);
        a.postOfficeBox = firstNamed(v, directory::attr::PostOfficeBox);
        a.city = firstNamed(v, directory::attr::City);
        a.state = firstNamed(v, directory::attr::State);
        a.postalCode = firstNamed(v, directory::attr::PostalCode);

        const directory::AccountState& s = *state.value;
        a.loginTime = s.loginTime;
        a.lastLoginTime = s.lastLoginTime;
        a.loginDisabled = s.loginDisabled;
        a.loginExpirationTime = s.loginExpirationTime;
        a.maxConcurrentLogins = s.maxConcurrentLogins;
        a.passwordUniqueRequired = s.passwordUniqueRequired;
        a.passwordExpirationTime = s.passwordExpirationTime;
        a.passwordRequired = s.passwordRequired;
        a.graceLimit = s.graceLimit;
        a.graceRemaining = s.graceRemaining;
        a.lockedByIntruder = s.lockedByIntruder;
        a.intruderAttempts = s.intruderAttempts;
        a.intruderAddress = s.intruderAddress;
        a.minimumPasswordLength = s.minimumPasswordLength;

        for (const directory::Entry& g : *memberOf.value)
            a.memberOf.append(g.dotted);
        return directory::Status::success();
    });
    // If result already holds a failure, it is the more exact one and is returned below. Otherwise
    // the status decides, which also covers a transaction that fails after the account was filled.
    if (!read.ok() && result.ok())
        return failure<DirectoryAccount>(read);
    return result;
}

DirectoryResult<QList<DirectoryGroup>> StoreDirectory::listGroups()
{
    using R = DirectoryResult<QList<DirectoryGroup>>;
    const auto all = m_store.allGroups();
    if (!all.ok())
        return failure<QList<DirectoryGroup>>(all.status());
    QList<DirectoryGroup> groups;
    for (const directory::Entry& g : *all.value) {
        // Asked once per group, and a failure here does not fail the whole list.
        const auto isProtected = m_store.isProtectedGroup(g.id);
        // A group whose protection cannot be read counts as protected.
        groups.append({g.dotted, !isProtected.ok() || *isProtected.value});
    }
    return R::done(groups);
}

DirectoryResult<DirectoryGroup> StoreDirectory::findGroup(const QString& name)
{
    using R = DirectoryResult<DirectoryGroup>;
    const auto g = uniqueByName(name, EntryClass::Group);
    if (!g.ok())
        return R::failedAs(g);
    const auto isProtected = m_store.isProtectedGroup(g.value.id);
    // Unlike in listGroups(), an unreadable protection fails the call, since there is just this
    // one group to answer for.
    if (!isProtected.ok())
        return failure<DirectoryGroup>(isProtected.status());
    return R::done({g.value.dotted, *isProtected.value});
}

DirectoryResult<bool> StoreDirectory::ticketApplied(const QString& ticket)
{
    const auto applied = m_store.wasApplied(ticket);
    // A store that cannot be read gives a failure and not false, so the caller does not take an
    // unknown ticket state for "not applied".
    if (!applied.ok())
        return failure<bool>(applied.status());
    return DirectoryResult<bool>::done(*applied.value);
}

// The shared path of the changes to a single user. If the name does not lead to a user, work is
// not called, so neither the change nor its ticket reaches the store.
DirectoryResult<> StoreDirectory::change(const QString& dotted, const std::function<directory::Status(qint64)>& work)
{
    const auto e = entryOf(dotted, EntryClass::User);
    if (!e.ok())
        return DirectoryResult<>::failedAs(e);
    // Runs before this method returns, which is why the callers' lambdas may capture their
    // arguments by reference.
    const directory::Status s = work(e.value.id);
    return s.ok() ? DirectoryResult<>::done() : failure(s);
}

DirectoryResult<> StoreDirectory::resetIntruderLockout(const QString& dotted, const QString& ticket)
{
    return change(dotted, [&](qint64 id) { return m_store.resetIntruderLockout(id, ticket); });
}

DirectoryResult<> StoreDirectory::addGraceLogin(const QString& dotted, const QString& ticket)
{
    return change(dotted, [&](qint64 id) { return m_store.addGraceLogin(id, ticket); });
}

DirectoryResult<> StoreDirectory::changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket)
{
    // Each store call reads and writes the limit in one transaction, so no
    // other writer can come between: there is never a conflict to report.
    return change(dotted, [&](qint64 id) {
        // Only the sign of delta counts: 3 makes the same single store call as 1, and a value that
        // is not above zero takes the subtract call.
        return delta > 0 ? m_store.addConcurrentLogin(id, ticket) : m_store.subtractConcurrentLogin(id, ticket);
    });
}

DirectoryResult<> StoreDirectory::setPassword(const QString& dotted, const QString& password, const QString& ticket)
{
    // A password set this way must always be changed by the user. The separate rejection reason is
    // dropped, but TooShort is still visible in the outcome.
    return setNewPassword(dotted, password, true, ticket).result;
}

PasswordSetResult StoreDirectory::setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                                 const QString& ticket)
{
    DirectoryResult<> set =
        change(dotted, [&](qint64 id) { return m_store.setPassword(id, password, ticket, mustChange); });
    // Read before the result is moved into the return value below; afterwards set may no longer
    // hold its outcome.
    const bool tooShort = set.outcome == DirectoryOutcome::TooShort;
    return {std::move(set), tooShort ? protocol::PasswordRejection::TooShort : protocol::PasswordRejection::None};
}

DirectoryResult<> StoreDirectory::changeMembership(const QString& user, const QString& group, bool add,
                                                   const QString& ticket)
{
    // Holds the failures this method decides itself, with their exact outcome; errors of the store
    // calls come back through the transaction's status instead.
    DirectoryResult<> result;
    // The protection is checked in the same transaction as the change, so a
    // group protected meanwhile is never changed.
    const directory::Status done = m_store.transaction(
        [&]() -> directory::Status {
            const auto u = entryOf(user, EntryClass::User);
            if (!u.ok()) {
                result = DirectoryResult<>::failedAs(u);
                // Ends the transaction before any membership is touched. As in readAccount(), the
                // code is a mere signal and the real outcome is in result.
                return directory::Status::failure(ErrorCode::NotFound, u.detail);
            }
            const auto g = entryOf(group, EntryClass::Group);
            if (!g.ok()) {
                result = DirectoryResult<>::failedAs(g);
                return directory::Status::failure(ErrorCode::NotFound, g.detail);
            }
            const auto isProtected = m_store.isProtectedGroup(g.value.id);
            // If the protection cannot be read, the change is not made.
            if (!isProtected.ok())
                return isProtected.status();
            if (*isProtected.value) {
                // Must be set before the next line, which takes its text from result.detail. The
                // caller sees Refused from here, not the NotApplicable that stops the transaction.
                result = DirectoryResult<>::fail(DirectoryOutcome::Refused, u"%1 is protected"_s.arg(g.value.dotted));
                return directory::Status::failure(ErrorCode::NotApplicable, result.detail);
            }
            // The group's id comes first, then the user's. Both are plain ids, so swapping them
            // would still compile. The ticket goes to the transaction as a whole and not to these
            // calls.
            return add ? m_store.addMember(g.value.id, u.value.id) : m_store.removeMember(g.value.id, u.value.id);
        },
        ticket);
    // Also catches a transaction that fails although the steps inside it reported success, so such
    // a change is not reported as done.
    if (!done.ok() && result.ok())
        return failure(done);
    return result;
}

// ---- The kind: directory = store.

namespace {

// Carries the store's path from the configuration to the opened directory: read() keeps it,
// complete() checks that it is there, and open() uses it. open() relies on the path having been
// set by then.
class StoreSettings final : public DirectorySettings
{
public:
    bool read(const QString& key, const QString& value, const QDir& base, QString* why) override
    {
        Q_UNUSED(key);
        Q_UNUSED(why);
        // Nothing is tested here and read() always succeeds; a path that cannot be used shows up
        // in open().
        m_path = config::resolvePath(base, value);
        return true;
    }

    // The returned text is the complaint, and an empty string means that nothing is missing.
    QString complete(AgentConfig&) override { return m_path.isEmpty() ? u"store is not set."_s : QString(); }

    OpenedDirectory open(const AgentConfig&, Clock&) const override
    {
        OpenedDirectory opened;
        auto store = directory::DirectoryStore::open(m_path, directory::DirectoryStore::Mode::ReadWrite);
        if (!store.ok()) {
            // opened.directory is left unset on this path, so the error text is what tells the
            // caller why.
            opened.error = u"cannot open the directory store %1: %2"_s.arg(m_path, store.error);
            return opened;
        }
        // Moving the store picks the constructor that takes ownership, so it lives as long as the
        // directory and does not end with this function's local result.
        opened.directory = std::make_unique<StoreDirectory>(std::move(*store.value));
        opened.where = u"store %1"_s.arg(m_path);
        return opened;
    }

private:
    QString m_path;
};

} // namespace

AgentDirectoryKind storeDirectoryKind()
{
    // Each call of the factory makes a new settings object, so no path is shared between two of
    // them. The pointer is built as the base type because that becomes the lambda's return type.
    return {u"store"_s, {u"store"_s}, [] { return std::unique_ptr<DirectorySettings>(new StoreSettings); }};
}

// ---- Lists of accounts.

DirectoryResult<AccountList> StoreDirectory::listAccounts(const AccountListQuery& query)
{
    using R = DirectoryResult<AccountList>;
    // Looked up only so that an unknown subtree gives a failure and not an empty list. An entry of
    // any class will do, and the filter below takes its range from query.scopes.
    const auto top = m_store.findByDotted(query.subtree);
    if (!top.ok())
        return failure<AccountList>(top.status());
    directory::AccountFilter filter;
    switch (query.kind) {
    case protocol::ListKind::Locked: filter.state = directory::AccountFilter::State::Locked; break;
    case protocol::ListKind::Expired: filter.state = directory::AccountFilter::State::Expired; break;
    case protocol::ListKind::Expiring: filter.state = directory::AccountFilter::State::Expiring; break;
    case protocol::ListKind::Disabled: filter.state = directory::AccountFilter::State::Disabled; break;
    }
    // The store selects by the same now and until that the flags below are worked out from, so
    // both judge an account by the same moments.
    filter.now = query.now;
    filter.until = query.until;
    filter.subtrees = query.scopes;
    filter.limit = query.limit;
    const auto page = m_store.listAccounts(filter);
    if (!page.ok())
        return failure<AccountList>(page.status());
    AccountList list;
    list.more = page.value->more;
    for (const directory::ListedAccount& a : page.value->accounts) {
        ListedUser u;
        u.dotted = a.entry.dotted;
        u.fullName = a.fullName;
        // The store's filter says that an account belongs in the list; this works out why, with
        // the fields that suit the kind of list.
        switch (query.kind) {
        case protocol::ListKind::Locked:
            // The store keeps no time of the lockout.
            u.attempts = a.intruderAttempts;
            u.address = a.intruderAddress;
            break;
        case protocol::ListKind::Disabled: break;
        case protocol::ListKind::Expired:
            // Times are compared as text, which works only while all of them share one format that
            // sorts in time order. Empty means no expiry, and it must be tested first because an
            // empty string sorts before any other and would count as expired.
            u.passwordExpires = !a.passwordExpiration.isEmpty() && a.passwordExpiration <= query.now;
            u.accountExpires = !a.loginExpiration.isEmpty() && a.loginExpiration <= query.now;
            // With both expired, the earlier time is shown; with one, that one's own time.
            u.when = u.passwordExpires && u.accountExpires ? std::min(a.passwordExpiration, a.loginExpiration)
                : u.passwordExpires                        ? a.passwordExpiration
                                                           : a.loginExpiration;
            break;
        case protocol::ListKind::Expiring: {
            // The window leaves out now and includes until. A time equal to now already counts as
            // expired above, so the same time cannot be both expired and expiring.
            auto within = [&](const QString& t) { return !t.isEmpty() && t > query.now && t <= query.until; };
            u.passwordExpires = within(a.passwordExpiration);
            u.accountExpires = within(a.loginExpiration);
            // Only times inside the window compete. With now 10, until 20, a password time of 05
            // and a login time of 15, just accountExpires is set and when is 15, although 05 is
            // earlier.
            u.when = u.passwordExpires && u.accountExpires ? std::min(a.passwordExpiration, a.loginExpiration)
                : u.passwordExpires                        ? a.passwordExpiration
                                                           : a.loginExpiration;
            break;
        }
        }
        list.users.append(u);
    }
    return R::done(list);
}

// ---- Finding users by telephone number, mail address, full name or employee
// number: the store keeps one key per value (directory/FindKeys.h).

DirectoryResult<UserMatches> StoreDirectory::findUsers(CallerKey key, const QString& value, const QStringList& subtrees,
                                                       int limit)
{
    using R = DirectoryResult<UserMatches>;
    using directory::find::Kind;
    // As in searchUsers(), no subtrees means nobody can be found, and the store is not asked.
    if (subtrees.isEmpty())
        return R::done({});
    // The starting value keeps kind defined should key match none of the cases.
    Kind kind = Kind::Telephone;
    switch (key) {
    case CallerKey::Telephone: kind = Kind::Telephone; break;
    case CallerKey::Mail: kind = Kind::Mail; break;
    case CallerKey::FullName: kind = Kind::FullName; break;
    case CallerKey::EmployeeId: kind = Kind::EmployeeId; break;
    }
    const auto found = m_store.findUsersWithin(kind, value, subtrees, limit);
    if (!found.ok()) {
        // A value the store cannot take as a key matches nobody. NotFound is not included here, so
        // it would be reported as a failure, unlike in searchUsers().
        if (found.code == ErrorCode::InvalidInput)
            return R::done({});
        // Caught before failure(), because outcomeOf() has no code that leads to Unsupported and
        // would report NotApplicable. The caller can thus tell a kind of search that is not
        // available from one that found nobody.
        if (found.code == ErrorCode::NotApplicable)
            return R::fail(DirectoryOutcome::Unsupported, found.error);
        return failure<UserMatches>(found.status());
    }
    UserMatches matches;
    for (const directory::Entry& e : found.value->entries)
        matches.names.append(e.dotted);
    matches.more = found.value->more;
    return R::done(matches);
}
