// The agent's directory over an LDAP server (OpenLDAP with the password-policy
// and memberof overlays, and Kestra's auxiliary schema). One bound connection
// is kept (serverdir::BoundConnection); when the server goes away or hangs it
// is opened and bound again, on the next server of the list when there is one.
// Reads that find the connection gone are tried once more on a new one; a
// change never is, since it may have been carried out before the break.
//
// The mapping (docs/ldap.md): users are inetOrgPerson entries, named in the
// program's dotted form from their DN; groups are groupOfNames; account state
// comes from the password policy's operational attributes and the user's
// policy; helpdesk rights from kestraHelpdeskOver on the user and on the
// kestraHelpdeskGroup groups it belongs to.
#pragma once

#include "AgentDirectory.h"
#include "DirectoryServer.h"
#include "LdapConnection.h"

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

class LdapDirectory final : public AgentDirectory
{
public:
    LdapDirectory(LdapDirectorySettings settings, const Clock& clock);

    // Connects, binds, and reads the base and the default policy, so that a
    // setting that cannot work shows at start-up. Unavailable when the server
    // cannot be reached (it may come later); Failed for anything else.
    DirectoryResult<> connect();
    // Where the kept connection goes, for the log.
    QString peer() const { return m_connection.peer(); }

    DirectoryResult<QString> resolveUser(const QString& name) override;
    DirectoryResult<bool> userExists(const QString& dotted) override;
    DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) override;
    DirectoryResult<UserMatches> searchUsers(const QString& pattern, const QStringList& subtrees, int limit) override;
    DirectoryResult<bool> anyUserMatches(const QString& pattern) override;
    DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) override;
    DirectoryResult<QList<DirectoryGroup>> listGroups() override;
    DirectoryResult<DirectoryGroup> findGroup(const QString& name) override;

    bool recordsTickets() const override { return false; }
    DirectoryResult<bool> ticketApplied(const QString& ticket) override;

    DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) override;
    DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) override;
    DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                       const QString& ticket) override;

    // How long a password policy read from the server is kept.
    static constexpr qint64 kPolicyMs = qint64(60) * 1000;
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
        qint64 readAtMs = 0;
    };
    struct Pattern;

    // A read on the kept connection; one more try on a new connection when the
    // server went away.
    ldapclient::SearchResult read(const ldapclient::SearchRequest& request);
    // A change on the kept connection, never repeated.
    ldapclient::Status write(const QString& dn, const QList<ldapclient::Modification>& changes,
                             const QList<ldapclient::Control>& controls = {});

    // The DN of a user or group named by its dotted name (nothing for a text
    // that is no name within the base).
    std::optional<QString> dnOf(const QString& dotted) const;
    // The dotted name of an entry (nothing outside the base or for a value with a ".").
    std::optional<QString> dottedOf(const QString& dn);
    // The DN of an entry of any kind with this dotted name, as the server has it.
    std::optional<QString> existingDn(const QString& dotted);

    // The one entry of this class with this dotted name.
    DirectoryResult<ldapclient::Entry> entryByDotted(const QString& dotted, const QString& objectClass,
                                                     const QStringList& attributes);
    // The one entry of this class a request line names: a dotted name, or a
    // short name that only one such entry has.
    DirectoryResult<ldapclient::Entry> entryByName(const QString& name, const QString& objectClass,
                                                   const QStringList& attributes);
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
    DirectoryResult<UserMatches> collectUsers(const QString& pattern, const QStringList& subtrees, int limit);

    LdapDirectorySettings m_settings;
    const Clock& m_clock;
    serverdir::BoundConnection m_connection;
    QString m_baseDotted;
    QHash<QString, Policy> m_policies;  // by DN in lower case
    QHash<QString, QString> m_knownDns; // dotted name in upper case -> DN, as met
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
