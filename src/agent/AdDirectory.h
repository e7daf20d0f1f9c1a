// The agent's directory over an Active Directory domain, reached as an LDAP
// server over LDAPS or StartTLS. What every directory server shares (the kept
// connection, names, searches) is ServerDirectory's; this is the mapping.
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

#include "ServerDirectory.h"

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

class AdDirectory final : public ServerDirectory
{
public:
    AdDirectory(AdDirectorySettings settings, const Clock& clock);

    // Connects, binds, and checks the base and the configured groups and
    // subtrees.
    DirectoryResult<> connect() override;

    DirectoryResult<bool> userExists(const QString& dotted) override;
    DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) override;
    // One search for the members of each helpdesk group, not one per user.
    DirectoryResult<QHash<QString, QStringList>> helpdeskSubtreesOf(const QStringList& users) override;
    DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) override;
    DirectoryResult<QList<DirectoryGroup>> listGroups() override;
    DirectoryResult<DirectoryGroup> findGroup(const QString& name) override;

    DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) override;
    DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) override;
    PasswordSetResult setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                     const QString& ticket) override;
    DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                       const QString& ticket) override;

    // Lists and finding a caller: AdLists.cpp.
    DirectoryResult<AccountList> listAccounts(const AccountListQuery& query) override;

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
        std::optional<int> maxAgeDays; // 0: passwords do not run out
        std::optional<bool> complexity;
    };

    // Names: as met before, else as made from the name (CN for the first
    // level, OU for the ones between); a name whose levels are not OU (a user
    // in CN=Users) is found by a search for its first level.
    std::optional<QString> mapDottedToDn(const QString& dotted, const QString& leafType) const override;
    std::optional<QString> mapDnToDotted(const QString& dn) const override;
    bool findsByFirstLevel() const override { return true; }
    QStringList searchAttributes(bool wildcard) const override;
    QStringList lockAttributes() const override;
    ServerLock lockOf(const ldapclient::Entry& e) override;
    LockResetRule lockResetRule() const override;

    DirectoryResult<Policy> policy(const QString& psoDn);
    // Whether a group is one the helpdesk may not change.
    DirectoryResult<bool> isProtected(const ldapclient::Entry& group);
    // The groups nested (at any depth) in a helpdesk group.
    DirectoryResult<QStringList> groupsWithinHelpdeskGroups();
    bool isConfiguredProtected(const QString& dn) const;

    // Finding a caller: the domain's filter narrows, the agent compares.
    QString callerFilter(CallerKey key, const QString& value) const override;
    QStringList callerAttributes(CallerKey key) const override;
    bool callerMatches(CallerKey key, const QString& value, const ldapclient::Entry& entry) const override;
    // The shortest and the longest maximum age of a password (in file-time
    // steps) among the domain's policy and the fine-grained ones; nothing when
    // no password runs out.
    DirectoryResult<std::optional<std::pair<qint64, qint64>>> passwordAges();

    AdDirectorySettings m_settings;
    KeptPolicies<Policy> m_policies; // "" for the domain's
};

// directory = ad: what the configuration says of the domain.
class AdKindSettings final : public DirectorySettings
{
public:
    bool read(const QString& key, const QString& value, const QDir& base, QString* why) override;
    QString complete(AgentConfig& config) override;
    OpenedDirectory open(const AgentConfig& config, Clock& clock) const override;

    ServerSettings server;
    QList<AdDirectorySettings::HelpdeskGroup> helpdeskGroups;
    QStringList protectedGroups; // DNs of groups the helpdesk may never change
};
