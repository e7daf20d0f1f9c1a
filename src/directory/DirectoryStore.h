// The directory store: one tree of organizations, units, users and groups in a
// single SQLite file, with each entry's attributes, account settings, group
// memberships, helpdesk rights and password hash.
//
// The file runs in write-ahead-log mode, so one program can read (the directory
// control) while another writes (the server agent). Every change is one
// transaction. A DirectoryStore object belongs to one thread at a time; open
// one per thread or process.
#pragma once

#include "DirectoryTypes.h"
#include "FindKeys.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace directory {

class DirectoryStore
{
public:
    enum class Mode { ReadOnly, ReadWrite };

    // The store format this code writes. It reads files of this format and
    // older; a store of an older format is brought up to this one when it is
    // opened for writing (readers of it keep working).
    static constexpr int FormatVersion = 4;
    static constexpr std::chrono::milliseconds DefaultBusyTimeout{5000};
    // How long the ticket of an applied change is kept (see wasApplied).
    static constexpr std::chrono::hours TicketRetention{24 * 7};
    static constexpr int MaxTicketLength = 256;

    // A new, empty store for the tree `treeName`. Refuses a path that already
    // exists. The file (and the journal files SQLite makes beside it) can be
    // read and written by its owner only.
    static Result<DirectoryStore> create(const QString& path, const QString& treeName,
                                         std::chrono::milliseconds busyTimeout = DefaultBusyTimeout);
    // An existing store. Clear errors (ErrorCode) for a missing file (Missing), a
    // file locked by another program past the busy timeout (Busy), a file that is
    // not a store or is damaged (Corrupt), and one of a newer format (NewerVersion).
    // For writing, a store in a file or folder that this program may not write is
    // refused here (Failed), not at the first change; opening for writing also
    // brings an older format up to date and forgets tickets older than
    // TicketRetention.
    static Result<DirectoryStore> open(const QString& path, Mode mode,
                                       std::chrono::milliseconds busyTimeout = DefaultBusyTimeout);

    DirectoryStore(DirectoryStore&& other) noexcept;
    DirectoryStore& operator=(DirectoryStore&& other) noexcept;
    DirectoryStore(const DirectoryStore&) = delete;
    DirectoryStore& operator=(const DirectoryStore&) = delete;
    ~DirectoryStore();

    QString path() const;
    QString treeName() const;
    Mode mode() const;
    // The format of the file as opened (below FormatVersion only when read-only).
    int formatVersion() const;

    // ---- Lookup. Names compare without regard to case.
    Result<Entry> entry(qint64 id) const;
    Result<Entry> findByDotted(const QString& dotted) const; // a leading "." is ignored
    Result<Entry> findByTyped(const QString& typed) const;   // a leading "." is ignored
    // Any form of a name: a full name (DS:\\TREE\typed, for this store's tree), a
    // typed name, a dotted name, or a short name that exactly one user or group
    // has (Ambiguous when several share it).
    Result<Entry> findByName(const QString& name) const;
    // "*" matches any run of characters. A pattern with a "." is matched against
    // dotted names, one without against short names; a typed pattern
    // (CN=J*.OU=SALES.O=ACME) is read as its dotted form. Without "*" the match
    // is exact. Ordered by dotted name. A short name, a prefix ("U0123*") and a
    // suffix ("*1234") are looked up through an index; a "*" inside a pattern
    // narrows by the longer literal end first.
    Result<QList<Entry>> search(const QString& pattern, std::optional<EntryClass> only = std::nullopt) const;
    // The entries of class `only` that match `pattern` as search matches it and
    // lie in one of `subtreeDottedNames` (an entry is in a subtree when its
    // dotted name is the subtree's or ends in "." and the subtree's): at most
    // `limit` of them, in the order of search, and whether more exist. The store
    // reads no more matches than that; no subtrees finds nothing. InvalidInput
    // for an empty pattern.
    Result<SearchPage> searchWithin(const QString& pattern, EntryClass only, const QStringList& subtreeDottedNames,
                                    int limit) const;
    // Whether any entry of class `only` matches `pattern` (anywhere in the tree),
    // without reading the matches: beside searchWithin it tells "none of these
    // may be shown" from "there are none".
    Result<bool> anyMatch(const QString& pattern, EntryClass only) const;
    // Every entry, parents before children, ordered by dotted name within a level.
    Result<QList<Entry>> allEntries() const;

    // Attributes in name order, each with its values in stored order.
    Result<QList<Attribute>> attributes(qint64 id) const;
    Result<QStringList> values(qint64 id, const QString& name) const;
    // The first value, or an empty string when the attribute is absent.
    Result<QString> value(qint64 id, const QString& name) const;
    // Users only (NotApplicable for other entries).
    Result<AccountState> accountState(qint64 id) const;

    Result<QList<Entry>> groupsOf(qint64 userId) const;
    Result<QList<Entry>> allGroups() const;
    Result<bool> isProtectedGroup(qint64 groupId) const;
    // True when the operator holds helpdesk rights over the target's own entry
    // or over any entry above it.
    Result<bool> hasHelpdeskRights(qint64 operatorId, qint64 targetId) const;
    // The entries the operator holds helpdesk rights over, by dotted name; the
    // operator by number or by dotted name (NotFound, or NotApplicable for an
    // entry that is not a user).
    Result<QList<Entry>> helpdeskSubtrees(qint64 operatorId) const;
    Result<QList<Entry>> helpdeskSubtrees(const QString& operatorDotted) const;
    // Every helpdesk right as (holder, entry), both by dotted name, ordered by
    // the holder and then the entry.
    Result<QList<std::pair<QString, QString>>> allHelpdeskRights() const;

    // Whether the password belongs to the user. A user without a password, or a
    // name that is not found (for the name form), gives false after the same
    // amount of hashing work as a real check.
    Result<bool> verifyPassword(qint64 userId, const QString& password) const;
    Result<bool> verifyPassword(const QString& name, const QString& password) const;

    // ---- Changes. Each is one transaction; ReadOnly stores refuse them.
    //
    // A change may carry a ticket: the id of the request it serves (at most
    // MaxTicketLength characters; empty for none). When the change is applied,
    // the ticket is recorded in the same transaction, so after a crash
    // wasApplied tells for certain whether it was. A change whose ticket is
    // already recorded was applied before: the call changes nothing and
    // succeeds (ask wasApplied first to tell the two apart). A change that is
    // refused or fails records nothing. A failed commit is a failure, never a
    // success.
    //
    // Clears the lockout, the count of incorrect logins and the intruder's address.
    Status resetIntruderLockout(qint64 userId, const QString& ticket = {});
    // One more grace login, never above the limit (NotApplicable when grace
    // logins are not enabled or none have been used).
    Status addGraceLogin(qint64 userId, const QString& ticket = {});
    // One more / one fewer concurrent login allowed; never below 1 nor above
    // MaxConcurrentLogins, and NotApplicable for a user without a limit.
    Status addConcurrentLogin(qint64 userId, const QString& ticket = {});
    Status subtractConcurrentLogin(qint64 userId, const QString& ticket = {});
    // Hashes and stores a new password (PasswordTooShort below the user's
    // minimum length). `mustChange` marks it as one the user must change
    // before a login is accepted (a helpdesk's reset); without it any such
    // mark goes.
    Status setPassword(qint64 userId, const QString& password, const QString& ticket = {}, bool mustChange = false);
    // Adding a member twice or removing a non-member succeeds and changes nothing.
    Status addMember(qint64 groupId, qint64 userId, const QString& ticket = {});
    // For filling a store: adds the user whose typed name has the key
    // `typedKey` (nameKey) to the group in one statement. False, with nothing
    // changed, where that is not a user or not there, the group is not a
    // group, or the user is a member already: addMember then says which.
    Result<bool> addMemberByKey(qint64 groupId, const QString& typedKey);
    // The same for up to MembersPerStatement users at once: how many
    // memberships were added (fewer than the keys where one of them is not a
    // user, not there, a member already or named twice).
    static constexpr int MembersPerStatement = 64;
    Result<int> addMembersByKeys(qint64 groupId, const QStringList& typedKeys);
    Status removeMember(qint64 groupId, qint64 userId, const QString& ticket = {});
    // Whether a change with this ticket was applied (within TicketRetention).
    Result<bool> wasApplied(const QString& ticket) const;

    // ---- Building a tree (the LDIF import uses these).
    // A new entry under `parent` (0 only for the top organization). Names are
    // derived from the parent's; the short name must pass isValidShortName.
    Result<Entry> addEntry(EntryClass entryClass, const QString& cn, qint64 parent);
    // The same with the entry's attributes, account settings and protection,
    // checked as setValues, setAccountState and setProtectedGroup check them.
    Result<Entry> addEntry(const NewEntry& entry);
    Status setValues(qint64 id, const QString& name, const QStringList& values);
    Status setAccountState(qint64 userId, const AccountState& a);
    Status setProtectedGroup(qint64 groupId, bool isProtected);
    Status grantHelpdeskRights(qint64 operatorId, qint64 subtreeId);
    // Gathers the statistics SQLite's planner uses; worth running after a large
    // change such as an import.
    Status updateStatistics();
    // Runs `work`, which only reads, on one state of the store: what it reads
    // fits together though another program writes meanwhile, and it never waits
    // for a writer nor holds one up. Inside a transaction it simply runs.
    Status readTransaction(const std::function<Status()>& work) const;
    // Runs `work` as one transaction: committed when it returns success, rolled
    // back otherwise. Changes called inside join it. With a ticket, the ticket is
    // recorded when `work` succeeds, as for a single change.
    Status transaction(const std::function<Status()>& work, const QString& ticket = {});
    // The same for filling a new store: the indexes that only speed up lookups
    // are dropped first and built again once `work` has added every entry (one
    // sort each instead of an insert into each for every row). `work` adds and
    // changes entries by their ids; a lookup by name inside it would be slow.
    Status bulkLoad(const std::function<Status()>& work);

    // ---- Lists of accounts in one state, for the agent's lists.
    // The users in `filter.state` within one of `filter.subtrees` (as for
    // searchWithin), at most `filter.limit` of them in name order, and whether
    // more exist. Each state is looked up through an index that holds only the
    // accounts in it, so a list costs what it finds, not the size of the tree.
    Result<AccountPage> listAccounts(const AccountFilter& filter) const;
    // ---- Finding users by telephone number, mail address, full name or
    // employee number (FindKeys.h). `pattern` as a name search takes it ("*"
    // for any run of characters), compared in the key's form; the users found
    // and the page as searchWithin gives them. InvalidInput for a pattern with
    // nothing besides "*"; NotApplicable for a store of an older format opened
    // for reading only.
    Result<SearchPage> findUsersWithin(find::Kind kind, const QString& pattern, const QStringList& subtreeDottedNames,
                                       int limit) const;

private:
    struct Impl;
    explicit DirectoryStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace directory
