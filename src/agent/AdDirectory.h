// The agent's directory over an Active Directory domain, reached as an LDAP
// server over LDAPS or StartTLS. One bound connection is kept, as for LDAP.
//
// The domain (DC=acme,DC=test) is the tree the configuration names (ACME):
// users are user accounts (sAMAccountType 805306368), named in the program's
// dotted form from their DN; their login name is sAMAccountName. Account state
// comes from the domain's own attributes (userAccountControl, lockoutTime,
// badPwdCount, file times) and the password policy from the domain or the
// user's fine-grained policy. Helpdesk reach comes from configured groups,
// one subtree each; members of nested groups count. The mapping is in
// docs/active-directory.md.
//
// AD has no grace logins and no limit on concurrent logins: those changes
// are Unsupported, and the fields stay empty.
#pragma once

#include "AgentDirectory.h"
#include "DirectoryServer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Clock;

struct AdDirectorySettings
{
    ldapclient::ConnectionOptions connection; // ldaps://, or ldap:// with StartTLS
    QString base;                             // the domain's DN, e.g. DC=acme,DC=test
    QString tree;                             // the tree name that stands for the base, e.g. ACME
    QString bindName;                         // the agent's account: DN or user principal name
    QString bindPasswordFile;                 // its password: the file's first line (owner-only readable)
    int retryPeriodMs = 30000;                // how long a domain controller that failed is passed over

    struct HelpdeskGroup
    {
        QString subtree; // dotted name of the subtree its members reach (the tree name for all of it)
        QString group;   // the group's DN
    };
    QList<HelpdeskGroup> helpdeskGroups;
    // Groups the helpdesk may never change, besides those AD itself protects
    // (adminCount 1, the built-in ones) and the helpdesk groups.
    QStringList protectedGroups; // DNs
};

class AdDirectory final : public AgentDirectory
{
public:
    AdDirectory(AdDirectorySettings settings, const Clock& clock);

    // Connects, binds, and checks the base and the configured groups and
    // subtrees, so that a setting that cannot work shows at start-up.
    // Unavailable when the server cannot be reached (it may come later); Failed
    // for anything else.
    DirectoryResult<> connect();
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

    // How long a password policy read from the domain is kept.
    static constexpr qint64 kPolicyMs = qint64(60) * 1000;

    // userAccountControl and msDS-User-Account-Control-Computed bits.
    static constexpr int kAccountDisabled = 0x2;
    static constexpr int kPasswordNotRequired = 0x20;
    static constexpr int kLockedOut = 0x10;

    // unicodePwd's form of a password: in double quotes, UTF-16LE. A secret:
    // the caller wipes it.
    static QByteArray unicodePwd(const QString& password);

private:
    struct Policy
    {
        int minimumLength = 0;
        int history = 0;
        qint64 readAtMs = 0;
    };

    // The DN of an entry named by its dotted name (as met before, else as made
    // from the name: CN for the first level, OU for the ones between).
    std::optional<QString> dnOf(const QString& dotted) const;
    // The dotted name of an entry (nothing outside the base or for a value with a ".").
    std::optional<QString> dottedOf(const QString& dn);

    // The one entry matching `filter` with this dotted name. A name whose
    // levels are not OU (a user in CN=Users) is found by a search for its first level.
    DirectoryResult<ldapclient::Entry> entryByDotted(const QString& dotted, const QString& filter,
                                                     const QStringList& attributes);
    // The one entry matching `filter` that a request line names: a dotted name,
    // a short name only one such entry has, or (users) a user principal name.
    DirectoryResult<ldapclient::Entry> entryByName(const QString& name, const QString& filter,
                                                   const QStringList& attributes, bool user);
    // The DN of a subtree given by dotted name: the domain, a unit or a container.
    std::optional<QString> subtreeDn(const QString& dotted);

    DirectoryResult<Policy> policy(const QString& psoDn);
    // Whether a group is one the helpdesk may not change.
    DirectoryResult<bool> isProtected(const ldapclient::Entry& group);
    // The groups nested (at any depth) in a helpdesk group.
    DirectoryResult<QStringList> groupsWithinHelpdeskGroups();
    bool isConfiguredProtected(const QString& dn) const;
    DirectoryResult<UserMatches> collectUsers(const QString& pattern, const QStringList& subtrees, int limit);

    AdDirectorySettings m_settings;
    const Clock& m_clock;
    serverdir::BoundConnection m_connection;
    QHash<QString, Policy> m_policies;  // by DN in lower case; "" for the domain's
    QHash<QString, QString> m_knownDns; // dotted name in upper case -> DN, as met
};
