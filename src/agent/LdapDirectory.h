// The agent's directory over an LDAP server (OpenLDAP with the password-policy
// and memberof overlays, and Kestra's auxiliary schema). What every directory
// server shares (the kept connection, names, searches) is ServerDirectory's;
// this is the mapping.
//
// The mapping (docs/ldap.md): users are inetOrgPerson entries, named in the
// program's dotted form from their DN; groups are groupOfNames; account state
// comes from the password policy's operational attributes and the user's
// policy; helpdesk rights from kestraHelpdeskOver on the user and on the
// kestraHelpdeskGroup groups it belongs to.
#pragma once

#include "ServerDirectory.h"

#include <QDateTime>
#include <QHash>
#include <QString>

class Clock;

struct LdapDirectorySettings
{
    ldapclient::ConnectionOptions connection;
    QString base;              // the tree's base DN, e.g. o=ACME
    QString bindDn;            // the agent's own entry
    QString bindPasswordFile;  // its password: the file's first line (owner-only readable)
    QString defaultPolicy;     // DN of the password policy of users without pwdPolicySubentry
    int retryPeriodMs = 30000; // how long a server that failed is passed over
};

class LdapDirectory final : public ServerDirectory
{
public:
    LdapDirectory(LdapDirectorySettings settings, const Clock& clock);

    // Connects, binds, and reads the base and the default policy.
    DirectoryResult<> connect() override;

    DirectoryResult<bool> userExists(const QString& dotted) override;
    DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) override;
    // One search for every user holding rights of its own or through a
    // helpdesk group.
    DirectoryResult<QHash<QString, QStringList>> helpdeskSubtreesOf(const QStringList& users) override;
    DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) override;
    DirectoryResult<QList<DirectoryGroup>> listGroups() override;
    DirectoryResult<DirectoryGroup> findGroup(const QString& name) override;

    DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) override;
    DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) override;
    DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                       const QString& ticket) override;
    DirectoryResult<AccountList> listAccounts(const AccountListQuery& query) override;
    PasswordSetResult setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                     const QString& ticket) override;

    // The most concurrent logins a limit may reach (as in the store).
    static constexpr int kMaxConcurrentLogins = 9999;
    // How long a user entry just read may answer the next call about the same
    // user (see m_recent).
    static constexpr qint64 kRecentMs = 100;
    // How long the list of helpdesk groups and what each reaches is kept
    // (who belongs to them is read afresh with each user).
    static constexpr qint64 kHelpdeskGroupsMs = 2000;

private:
    struct Policy
    {
        int minimumLength = 0;
        int graceLimit = 0;       // 0: grace logins are not enabled
        qint64 maxAgeSeconds = 0; // 0: passwords do not expire
        int inHistory = 0;
        qint64 lockoutSeconds = 0; // 0: a lockout lasts until it is reset
    };

    std::optional<QString> mapDottedToDn(const QString& dotted, const QString& leafType) const override;
    std::optional<QString> mapDnToDotted(const QString& dn) const override;
    QStringList searchAttributes(bool wildcard) const override;
    DirectoryResult<ldapclient::Entry> exactUser(const QString& name, bool principal) override;
    void keepFound(const QList<ldapclient::Entry>& entries) override { keepRecent(entries); }
    void changing() override { m_recent.clear(); }
    QString callerFilter(CallerKey key, const QString& value) const override;
    QStringList lockAttributes() const override;
    ServerLock lockOf(const ldapclient::Entry& e) override;
    LockResetRule lockResetRule() const override;

    // A user by dotted name with every attribute an account shows: the entry
    // kept from the read just before, if there is one, else read now. `keep`
    // leaves what was read for the next call.
    enum class Keep { No, Yes };
    DirectoryResult<ldapclient::Entry> userEntry(const QString& dotted, Keep keep);
    void keepRecent(const QList<ldapclient::Entry>& entries);
    std::optional<ldapclient::Entry> takeRecent(const QString& dn);
    // Every helpdesk group (DN in lower case) with the subtrees it reaches.
    DirectoryResult<QHash<QString, QStringList>> helpdeskGroups();
    DirectoryResult<Policy> policy(const QString& dn);
    // Whether a lock set at `lock` (not the administrative one) still holds under `p`.
    static bool lockHolds(const QString& lock, const Policy& p);

    LdapDirectorySettings m_settings;
    KeptPolicies<Policy> m_policies;
    // The user entries the last read found, by DN in lower case, each taken by
    // the next call about that user: the handler asks about the same user two
    // or three times in one request (is the operator a user, what are its
    // rights; which user matches, what does the account hold), and one search
    // answers them all. Kept for kRecentMs at most, and dropped by any change
    // the agent makes.
    QHash<QString, ldapclient::Entry> m_recent;
    qint64 m_recentAtMs = 0;
    QHash<QString, QStringList> m_helpdeskGroups;
    std::optional<qint64> m_helpdeskGroupsReadAt;
};

// directory = ldap: what the configuration says of the server.
class LdapKindSettings final : public DirectorySettings
{
public:
    bool read(const QString& key, const QString& value, const QDir& base, QString* why) override;
    QString complete(AgentConfig& config) override;
    OpenedDirectory open(const AgentConfig& config, Clock& clock) const override;

    ServerSettings server;
    QString defaultPolicy; // DN of the password policy of users without pwdPolicySubentry
};
