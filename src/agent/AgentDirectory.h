// What the agent needs from a directory, as plain questions and one atomic
// call per change. The request handler owns every rule above this seam: who
// may act on whom, which users a search may list, the response lines and the
// audit record. A backend answers in values and writes no response text, so a
// second directory is one new class and the handler's tests run against a fake.
//
// Names: users, groups and subtrees are named by their dotted names
// (JQUINCE.ORCHARD.HQ.ACME); names compare without regard to case. A backend
// hands out dotted names in the case the directory holds them.
//
// Times are local time as text "yyyy-MM-dd hh:mm:ss"; an empty time means
// "never" / "does not expire". A value a directory cannot know is left empty
// (or std::nullopt): the agent then writes no line for it and the program
// shows its own placeholder.
#pragma once

#include "DirectoryResult.h"
#include "PasswordPolicy.h"
#include "Worklist.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One user account as an inquiry shows it.
struct DirectoryAccount
{
    QString dotted;    // NETWORK NAME
    QString shortName; // the name the user logs in with (the store's cn; LDAP uid or the RDN's cn)

    // Descriptive attributes; empty = not set.
    QString fullName;
    QStringList otherNames; // common names besides the short name
    QStringList descriptions;
    QString title;
    QString location;
    QString department;
    QStringList telephoneNumbers;
    QString messageServer;
    QStringList networkAddresses;
    QString street;
    QString postOfficeBox;
    QString city;
    QString state;
    QString postalCode;

    // Account state.
    QString loginTime;
    QString lastLoginTime;
    std::optional<bool> loginDisabled;
    QString loginExpirationTime;
    std::optional<int> maxConcurrentLogins; // none: no limit (or the directory has no such limit)
    std::optional<bool> passwordUniqueRequired;
    QString passwordExpirationTime;
    std::optional<bool> passwordRequired;
    std::optional<int> graceLimit; // none: grace logins are not enabled (or do not exist)
    int graceRemaining = 0;
    std::optional<bool> lockedByIntruder;
    std::optional<int> intruderAttempts;
    QString intruderAddress;
    int minimumPasswordLength = 0; // in characters

    QStringList memberOf; // dotted names of the groups the user belongs to

    // Where the directory is kept on several servers (ldap_replicas): those
    // where the user is locked out, and those that did not answer in time.
    // lockedByIntruder and intruderAttempts already count them all.
    QStringList lockedOn;
    QStringList lockUnknownOn;
    // The rest of the user's password rules, where the directory knows them.
    std::optional<int> passwordHistory;     // earlier passwords remembered (0: any may come back)
    std::optional<int> passwordMaxAgeDays;  // 0: passwords do not run out
    std::optional<bool> passwordComplexity; // a new password must mix kinds of characters
};

// A new password set, or why the directory would not take it.
struct PasswordSetResult
{
    DirectoryResult<> result;
    // Set when the directory named its reason for a refusal.
    protocol::PasswordRejection rejection = protocol::PasswordRejection::None;
};

struct DirectoryGroup
{
    QString dotted;
    bool isProtected = false; // the helpdesk may not change its members
};

// Which accounts a list asks for. Times are local time as text, as above.
struct AccountListQuery
{
    protocol::ListKind kind = protocol::ListKind::Locked;
    QString now;   // what "expired" is measured against
    QString until; // EXPIRING: expires after `now` and no later than this
    // The subtree the request names (NotFound when there is no such entry),
    // and the subtrees to list, each within it: the operator's reach inside
    // it. Empty `scopes` lists nobody, but the named subtree is still checked.
    QString subtree;
    QStringList scopes;
    int limit = 0; // at most this many accounts
};

// One listed account, in values; the handler writes the line.
struct ListedUser
{
    QString dotted;
    QString fullName;
    QString when; // LOCKED, DISABLED: since when ("" unknown); EXPIRED, EXPIRING: when it ran out / runs out
    std::optional<int> attempts;  // LOCKED: incorrect logins, where known
    QString address;              // LOCKED: the intruder's address, where known
    bool passwordExpires = false; // EXPIRED, EXPIRING: the password is why it is listed
    bool accountExpires = false;  // EXPIRED, EXPIRING: the account itself is why
};

struct AccountList
{
    QList<ListedUser> users; // ordered by the upper-case form of the dotted name
    bool more = false;       // further accounts were left out at the limit
};

struct UserMatches
{
    QStringList names; // dotted names, ordered by their upper-case form
    bool more = false; // further matches were left out at the limit
};

class AgentDirectory
{
public:
    virtual ~AgentDirectory() = default;

    // ---- Names.
    // The user a request's line 2 names: a dotted name (a leading "." is
    // ignored), or a short name that exactly one user has. NotFound otherwise.
    virtual DirectoryResult<QString> resolveUser(const QString& name) = 0;
    // Whether a user with exactly this dotted name exists (line 1 of a request).
    virtual DirectoryResult<bool> userExists(const QString& dotted) = 0;

    // ---- Rights (the handler decides what they allow).
    // The subtrees (dotted names of entries) over which `user` holds helpdesk
    // rights, its own and those it holds through its groups. Empty: none.
    // NotFound when there is no such user.
    virtual DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) = 0;

    // ---- Reading.
    // Users whose short name (or, when `pattern` holds a ".", dotted name)
    // matches `pattern` ("*" matches any run of characters; without "*" the
    // match is exact; a leading "." is ignored), lying within one of
    // `subtrees` (each a dotted name: that entry or anything below it), at
    // most `limit`. An empty `subtrees` matches nobody.
    virtual DirectoryResult<UserMatches> searchUsers(const QString& pattern, const QStringList& subtrees,
                                                     int limit) = 0;
    // Whether any user of the whole tree matches `pattern` (tells "access
    // denied" from "not found" when a scoped search finds nobody).
    virtual DirectoryResult<bool> anyUserMatches(const QString& pattern) = 0;
    virtual DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) = 0;
    // Every group, ordered by the upper-case form of its name. The caller may keep
    // the list for a short while.
    virtual DirectoryResult<QList<DirectoryGroup>> listGroups() = 0;
    // The group a request line names: dotted name, or a short name one group has.
    virtual DirectoryResult<DirectoryGroup> findGroup(const QString& name) = 0;

    // ---- Changes. Each is one atomic call: applied whole or not at all.
    // `ticket` names the request being served. A directory that can keep it in
    // the same atomic step as the change does so (recordsTickets() is true),
    // so that after a crash the agent can ask whether the change was applied.
    virtual bool recordsTickets() const = 0;
    virtual DirectoryResult<bool> ticketApplied(const QString& ticket) = 0;

    // Clears an intruder lockout and the count of incorrect logins.
    virtual DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) = 0;
    // One more grace login, never above the limit (NotApplicable when none is
    // used or grace logins are not enabled; Unsupported where none exist).
    virtual DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) = 0;
    // One more (+1) or one fewer (-1) concurrent login, never below 1 nor above
    // the most allowed, as an atomic compare-and-swap on the current value
    // (NotApplicable without a limit or at a bound; Unsupported where no such
    // limit exists).
    virtual DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) = 0;
    // Sets a new password that the user must change at the next login where the
    // directory has that notion. Never re-enables a disabled account. The
    // caller has checked the length; the directory may still refuse (TooShort,
    // Refused). The password is never logged or kept.
    virtual DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) = 0;
    // Adds the user to (or removes it from) one group (its dotted name, as
    // findGroup gives it). Adding a member twice
    // or removing a non-member is Done and changes nothing. Refused when the
    // group is protected.
    virtual DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                               const QString& ticket) = 0;

    // ---- Lists (a directory without them answers Unsupported).
    // The users of one kind of list within `query.scopes`, at most
    // `query.limit`, in name order.
    virtual DirectoryResult<AccountList> listAccounts(const AccountListQuery& query)
    {
        Q_UNUSED(query);
        return DirectoryResult<AccountList>::fail(DirectoryOutcome::Unsupported, {});
    }

    // ---- Finding users by what a caller knows of themselves.
    enum class CallerKey { Telephone, Mail, FullName, EmployeeId };
    // Users one of whose values of `key` matches `value` ("*" matches any run
    // of characters; without "*" the match is exact; case does not count, and
    // telephone numbers compare without their spaces, dashes, dots, slashes
    // and brackets), lying within one of `subtrees`, at most `limit`, as
    // searchUsers gives them. The caller has checked that `value` holds more
    // than "*". Unsupported for a directory that cannot search by `key`.
    virtual DirectoryResult<UserMatches> findUsers(CallerKey key, const QString& value, const QStringList& subtrees,
                                                   int limit)
    {
        Q_UNUSED(key);
        Q_UNUSED(value);
        Q_UNUSED(subtrees);
        Q_UNUSED(limit);
        return DirectoryResult<UserMatches>::fail(DirectoryOutcome::Unsupported, {});
    }

    // ---- A directory kept on several servers.
    // Clears an intruder lockout on the server the agent works on and on
    // every other server where the user is locked out, each as carefully as
    // resetIntruderLockout. Done with the servers that did not take it (empty:
    // all did; `detail` says why for each). Unsupported where the directory
    // is kept in one place: resetIntruderLockout is all there is.
    virtual DirectoryResult<QStringList> resetIntruderLockoutEverywhere(const QString& dotted, const QString& ticket)
    {
        Q_UNUSED(dotted);
        Q_UNUSED(ticket);
        return DirectoryResult<QStringList>::fail(DirectoryOutcome::Unsupported, {});
    }

    // ---- Setting a password with the must-change choice made.
    // As setPassword, and the user must change it at the next login only when
    // `mustChange` is set; a refusal says why where the directory tells. A
    // directory without the choice sets it as setPassword does when
    // `mustChange` is set, and answers Unsupported otherwise.
    virtual PasswordSetResult setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                             const QString& ticket)
    {
        if (!mustChange)
            return {DirectoryResult<>::fail(DirectoryOutcome::Unsupported, {}), protocol::PasswordRejection::None};
        return {setPassword(dotted, password, ticket), protocol::PasswordRejection::None};
    }

    // ---- Rights of the users a list shows.
    // The helpdesk subtrees of each of `users` (dotted names, as listAccounts
    // gives them) that holds any, as helpdeskSubtrees gives them, under the
    // name asked; a user missing from the answer holds none. A directory that
    // can read them all at once does so; this asks for each user in turn.
    virtual DirectoryResult<QHash<QString, QStringList>> helpdeskSubtreesOf(const QStringList& users)
    {
        using R = DirectoryResult<QHash<QString, QStringList>>;
        QHash<QString, QStringList> held;
        for (const QString& user : users) {
            const DirectoryResult<QStringList> theirs = helpdeskSubtrees(user);
            if (!theirs.ok())
                return R::failedAs(theirs);
            if (!theirs.value.isEmpty())
                held.insert(user, theirs.value);
        }
        return R::done(held);
    }

protected:
    // For helpdeskSubtreesOf from all the holders of rights read at once
    // (`byHolder`, keyed by the upper-case dotted name): the ones asked for,
    // under the name asked.
    static QHash<QString, QStringList> heldByAsked(const QStringList& users,
                                                  const QHash<QString, QStringList>& byHolder)
    {
        QHash<QString, QStringList> held;
        if (byHolder.isEmpty())
            return held;
        for (const QString& user : users) {
            const auto it = byHolder.constFind(user.toUpper());
            if (it != byHolder.cend())
                held.insert(user, *it);
        }
        return held;
    }
};
