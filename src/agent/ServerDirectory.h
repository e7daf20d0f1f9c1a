// What the agent's directories on a directory server (an LDAP server, an
// Active Directory domain) do alike, written once: the kept bound connection,
// the dotted names of the entries met and their DNs, the probe for a subtree's
// entry, the search for users (scopes narrowed to the outermost ones, the
// server's filter, the match here, sorted and cut at the limit), finding one
// entry by name, and the password policies kept for a while. A kind keeps
// only its mapping: how a dotted name becomes a DN and back, which filters
// and attributes stand for users and their names, and how each change is
// written.
#pragma once

#include "AgentDirectory.h"
#include "DirectoryKind.h"
#include "DirectoryServer.h"
#include "LdapConnection.h"
#include "ReplicaServers.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;

class ServerDirectory : public AgentDirectory
{
public:
    // Connects, binds and checks what the kind's settings name, so that a
    // setting that cannot work shows at start-up. Unavailable when the server
    // cannot be reached (it may come later); Failed for anything else.
    virtual DirectoryResult<> connect() = 0;
    // Where the kept connection goes, for the log.
    QString peer() const { return m_connection.peer(); }

    DirectoryResult<QString> resolveUser(const QString& name) override;
    DirectoryResult<UserMatches> searchUsers(const QString& pattern, const QStringList& subtrees, int limit) override;
    DirectoryResult<bool> anyUserMatches(const QString& pattern) override;

    // A directory server keeps no record of the agent's requests.
    bool recordsTickets() const override { return false; }
    DirectoryResult<bool> ticketApplied(const QString& ticket) override;

    // ---- Rules without a server (public for tests).
    // The scopes of a search: none inside another, and each entry once,
    // whatever the spelling of its DN (types and values compared without
    // regard to case, escapes undone).
    static QStringList outermostScopes(const QStringList& dns);
    // The scopes narrowed to `container` (the unit a dotted pattern ends in):
    // the container where it lies within a scope, a scope where it lies within
    // the container.
    static QStringList narrowedScopes(const QStringList& scopes, const QString& container);
    // Names in the order of their upper-case form, at most `limit` of them;
    // `more` is set when some were cut.
    static void sortAndLimit(QStringList& names, int limit, bool* more);

    // How long a password policy read from the server is kept.
    static constexpr qint64 kPolicyMs = qint64(60) * 1000;

    // Users by telephone number, mail address, full name or employee number:
    // the kind's filter (callerFilter) on the server, within the subtrees.
    DirectoryResult<UserMatches> findUsers(CallerKey key, const QString& value, const QStringList& subtrees,
                                           int limit) override;

    // The other servers that hold a copy of the directory (ldap_replicas),
    // asked about lock state with each inquiry and reset with each IRESET,
    // each within `timeoutMs`.
    void setReplicas(const QStringList& uris, int timeoutMs);
    DirectoryResult<QStringList> resetIntruderLockoutEverywhere(const QString& dotted, const QString& ticket) override;

protected:
    // What names an entry in this kind of directory.
    struct Naming
    {
        QString base;               // the DN the tree's dotted names stand below
        QString top;                // the dotted name of the base itself
        QString userFilter;         // what makes an entry a user account
        QString userNameAttribute;  // a user's login name beside its first level (uid, sAMAccountName)
        QString groupNameAttribute; // a group's name beside its first level ("" for none)
        QString principalAttribute; // a name with "@" that finds a user ("" for none)
        QStringList subtreeTypes;   // what the entry of a subtree may be, in the order tried
        QString label;              // "the LDAP directory", "Active Directory": for messages
    };

    ServerDirectory(serverdir::BindSettings bind, Naming naming, const Clock& clock);

    // ---- The mapping each kind gives.
    // The DN for a dotted name whose first level is of type `leafType` ("" for
    // the kind's own choice); nothing for a text that is no name in the tree.
    virtual std::optional<QString> mapDottedToDn(const QString& dotted, const QString& leafType) const = 0;
    // The dotted name of a DN (nothing outside the base or for a value with a ".").
    virtual std::optional<QString> mapDnToDotted(const QString& dn) const = 0;
    // Whether an entry named by a dotted name that is not where its name says
    // (a user in a container that is no unit) is looked for by its first level.
    virtual bool findsByFirstLevel() const { return false; }
    // The attributes a wildcard (or an exact) search of users brings along.
    virtual QStringList searchAttributes(bool wildcard) const = 0;
    // The one user an exact dotted name (or principal name) names.
    virtual DirectoryResult<ldapclient::Entry> exactUser(const QString& name, bool principal);
    // The users an exact search matched, which the next call may ask about again.
    virtual void keepFound(const QList<ldapclient::Entry>& entries) { Q_UNUSED(entries); }
    // Called before every change (what was kept of the directory may be stale after it).
    virtual void changing() {}
    // The server's filter for the values of `key` that match `value` ("*"
    // stands for any run of characters; a telephone number comes without its
    // spaces, dashes, dots, slashes and brackets); "" where this kind of
    // directory cannot search by `key`.
    virtual QString callerFilter(CallerKey key, const QString& value) const
    {
        Q_UNUSED(key);
        Q_UNUSED(value);
        return {};
    }
    // The attributes callerMatches reads, and whether an entry the server's
    // filter found has a value of `key` matching `value` as the agent compares
    // them: for a kind whose filter can only narrow the search. By default the
    // server's match is the agent's.
    virtual QStringList callerAttributes(CallerKey key) const
    {
        Q_UNUSED(key);
        return {QStringLiteral("1.1")};
    }
    virtual bool callerMatches(CallerKey key, const QString& value, const ldapclient::Entry& entry) const
    {
        Q_UNUSED(key);
        Q_UNUSED(value);
        Q_UNUSED(entry);
        return true;
    }

    // ---- Lists of accounts: the kind gives the server's filter and what one
    // entry shows.
    // One entry a list's search found as its line shows it; nothing when a
    // closer look leaves it out after all.
    using ListedEntry = std::function<DirectoryResult<std::optional<ListedUser>>(const ldapclient::Entry&)>;
    // The users matching `filter` within the query's scopes (NotFound when its
    // subtree names no entry), each scope one paged search, in name order and
    // cut at the query's limit.
    DirectoryResult<AccountList> listEntries(const AccountListQuery& query, const QString& filter,
                                             const QStringList& attributes, const ListedEntry& describe);
    // EXPIRED, EXPIRING: sets `user`'s reasons from the moments its password and
    // its account run out (and a password expired at no known moment), and its
    // `when` to the earlier moment that lists it; false when neither does.
    static bool markExpiry(ListedUser& user, const AccountListQuery& query, const std::optional<QDateTime>& password,
                           const std::optional<QDateTime>& account, bool passwordExpiredAlready = false);

    // ---- Lock state on each server (for the replicas).
    struct ServerLock
    {
        bool locked = false;
        int attempts = 0; // incorrect logins this server counts
    };
    // The attributes an entry's lock state is read from ("" list: this kind
    // reads none, and the replicas are not asked).
    virtual QStringList lockAttributes() const { return {}; }
    // The lock state one server's copy of an entry shows.
    virtual ServerLock lockOf(const ldapclient::Entry& e)
    {
        Q_UNUSED(e);
        return {};
    }
    // The one modify that clears what one server's copy of an entry shows,
    // as resetIntruderLockout writes it (nothing: there is nothing to clear).
    // A plain function of the entry: it runs on the replicas' threads.
    struct LockReset
    {
        QList<ldapclient::Modification> changes;
        QList<ldapclient::Control> controls;
    };
    using LockResetRule = std::optional<LockReset> (*)(const ldapclient::Entry& e);
    virtual LockResetRule lockResetRule() const { return nullptr; }
    // Adds what the replicas hold of the user at `dn` to an account the
    // working server read.
    void addReplicaLocks(DirectoryAccount& account, const QString& dn);

    // ---- What the kinds share.
    ldapclient::SearchResult read(const ldapclient::SearchRequest& request);
    ldapclient::Status write(const QString& dn, const QList<ldapclient::Modification>& changes,
                             const QList<ldapclient::Control>& controls = {});
    bool isEncrypted() const { return m_connection.isEncrypted(); }
    ldapclient::Status ensureConnected() { return m_connection.ensureConnected(); }

    // The DN of a user or group named by its dotted name.
    std::optional<QString> dnOf(const QString& dotted) const;
    // The dotted name of an entry; the DN is kept for the names handed out,
    // since they come back in later calls.
    std::optional<QString> dottedOf(const QString& dn);
    // The DN of the entry a subtree's dotted name names, as the server has it.
    std::optional<QString> subtreeDn(const QString& dotted);

    // The one entry matching `filter` with this dotted name.
    DirectoryResult<ldapclient::Entry> entryByDotted(const QString& dotted, const QString& filter,
                                                     const QStringList& attributes);
    // The one entry matching `filter` that a request line names: a dotted
    // name, a short name that only one such entry has, or (for a user, where
    // the kind has them) a principal name.
    DirectoryResult<ldapclient::Entry> entryByName(const QString& name, const QString& filter,
                                                   const QStringList& attributes, bool user);

    // The one entry at `dn` (`filter` on that entry alone) that must be there:
    // Unavailable when the server is not, Failed naming `what` otherwise.
    DirectoryResult<ldapclient::Entry> readOne(const QString& dn, const QString& filter, const QStringList& attributes,
                                               const QString& what);

    // Password policies by DN, kept for kPolicyMs.
    template<typename Policy>
    struct KeptPolicies
    {
        struct Kept
        {
            Policy policy;
            qint64 readAtMs = 0;
        };
        QHash<QString, Kept> byDn; // DN in lower case
        const Policy* find(const QString& dn, qint64 nowMs) const
        {
            const auto it = byDn.constFind(dn.toLower());
            return it != byDn.cend() && nowMs - it->readAtMs < kPolicyMs ? &it->policy : nullptr;
        }
        void keep(const QString& dn, const Policy& policy, qint64 nowMs) { byDn.insert(dn.toLower(), {policy, nowMs}); }
    };
    // The policy kept under `dn`, else the one `readPolicy` reads, kept from now on.
    template<typename Policy, typename Read>
    DirectoryResult<Policy> keptPolicy(KeptPolicies<Policy>& kept, const QString& dn, Read readPolicy)
    {
        const qint64 now = clockMs();
        if (const Policy* p = kept.find(dn, now))
            return DirectoryResult<Policy>::done(*p);
        DirectoryResult<Policy> fresh = readPolicy();
        if (fresh.ok())
            kept.keep(dn, fresh.value, now);
        return fresh;
    }
    qint64 clockMs() const;

    const Naming m_naming;
    const Clock& m_clock;

private:
    DirectoryResult<UserMatches> collectUsers(const QString& pattern, const QStringList& subtrees, int limit);

    serverdir::BoundConnection m_connection;
    serverdir::BindSettings m_bind; // for the replicas' connections
    std::unique_ptr<serverdir::ReplicaServers> m_replicas;
    QHash<QString, QString> m_knownDns; // dotted name in upper case -> DN, as met
};

// The settings that every kind of directory server declares (ldap_uri,
// ldap_base, the agent's bind, TLS, time-outs, tree), read and checked alike; a kind
// adds its own and says what differs in `Rules`.
class ServerSettings
{
public:
    static const QStringList kKeys;

    struct Rules
    {
        QString kind; // "ldap", for messages
        // Whether a password may travel over these URIs.
        ldapclient::Status (*checkTransport)(const QString& uris, bool startTls) = nullptr;
        // ldap_bind_dn may be a user principal name (a name with "@").
        bool bindByPrincipal = false;
        // What is wrong with a base that is a DN, for this kind ("" when nothing).
        QString (*checkBase)(const QString& base) = nullptr;
        // The tree name a base stands for when `tree` is not set ("" for none).
        QString (*treeOfBase)(const QString& base) = nullptr;
    };

    // False, with `why`, for a value that cannot be used; `key` is one of kKeys.
    bool read(const QString& key, const QString& value, const QDir& base, QString* why);
    // What is missing or wrong, "" when nothing. `moreDns` are further DNs the
    // kind needs (its setting's name and value).
    QString complete(const Rules& rules, const QList<std::pair<QString, const QString*>>& moreDns = {});

    serverdir::BindSettings bind() const;

    // Names of what is opened, for the start-up line and its messages.
    struct Words
    {
        QString what;      // "LDAP": the start-up line's "LDAP ldap://a, base o=ACME, tree ACME"
        QString server;    // "the directory server": "... cannot be reached now"
        QString directory; // "the LDAP directory": "... cannot be used"
    };
    // Connects `directory`: served when it works, and when its server cannot be
    // reached now (every request tries again); not when it cannot work.
    OpenedDirectory open(std::unique_ptr<ServerDirectory> directory, const Words& words) const;

    // Tree names of a base: its last value (o=ACME), or its first in capitals (DC=acme,DC=example).
    static QString lastRdnValue(const QString& base);
    static QString firstRdnValueUpper(const QString& base);
    // "LDAP ldap://a ldap://b, base o=ACME, tree ACME", for the start-up line.
    QString describe(const QString& what) const;

    QString uris; // one or more URIs separated by spaces, tried in order
    QString base;
    QString bindName; // a DN (or, where the kind allows, a user principal name)
    QString bindPasswordFile;
    bool startTls = false;
    QString caFile;
    QString tree; // the tree the agent answers for
    // Waits on the directory server: for a connection to one server, and for
    // each request. One call to the directory waits at most their sum, across
    // every server it tries, well inside the program's 15 s.
    int networkTimeoutMs = 2000;
    int timeoutMs = 3000;
    // How long a server that was down or did not answer in time is passed over.
    int retryMs = 30 * 1000;
    // The servers that hold a copy of the directory, asked about lock state
    // (ldap_replicas; may name the ldap_uri servers too), and how long each
    // question to them may wait.
    QString replicas;
    int replicaTimeoutMs = 2000;
};
