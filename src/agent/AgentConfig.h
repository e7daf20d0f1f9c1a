// The agent's configuration: one file of "key = value" lines. Secrets (the
// default password, the password file) live here or beside it, never in code.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

enum class PasswordMode { Derive, File, Id, Default };
// Where the accounts live: the SQLite directory store, an LDAP server, or an
// Active Directory domain.
enum class DirectoryKind { Store, Ldap, Ad };

// Members of `group` (a DN), directly or through nested groups, hold helpdesk
// rights over `subtree` (a dotted name) in an Active Directory domain.
struct AdHelpdeskGroup
{
    QString subtree;
    QString group;
};

struct AgentConfig
{
    QString configPath; // the file this was read from
    int seedNumber = 0; // must match the program's /S= setting
    QString scanDirectory;
    DirectoryKind directory = DirectoryKind::Store;
    QString storePath;
    // The LDAP server (directory = ldap) or the domain controllers (directory
    // = ad). The bind password is read from its file when the agent connects;
    // it is not kept here.
    QString ldapUri; // one or more URIs separated by spaces, tried in order
    QString ldapBase;
    QString ldapBindDn; // for ad also a user principal name (kestrad@ACME.EXAMPLE)
    QString ldapBindPasswordFile;
    bool ldapStartTls = false;
    QString ldapCaFile;
    // Waits on the directory server: for a connection to one server, and for
    // each request. One call to the directory waits at most their sum, across
    // every server it tries, well inside the program's 15 s.
    int ldapNetworkTimeoutMs = 2000;
    int ldapTimeoutMs = 3000;
    // How long a server that was down or did not answer in time is passed over.
    int ldapRetryMs = 30 * 1000;
    QString ldapDefaultPolicy;
    QString tree; // the tree the agent answers for (for ad, the last level of every dotted name)
    QList<AdHelpdeskGroup> adHelpdeskGroups;
    QStringList adProtectedGroups; // DNs of groups the helpdesk may never change
    QString auditLogPath;
    QString setAsideDirectory; // bad requests go here; default <scan>/bad
    PasswordMode passwordMode = PasswordMode::Derive;
    QString passwordFilePath; // mode file
    QString defaultPassword;  // mode default (a secret)
    bool specifyAllowed = false;
    int rescanMs = 2000;
    qint64 maxRequestBytes = qint64(64) * 1024;
    int maxMatches = 1000;
    // Names this agent's claim folder in the scan directory; agents sharing a
    // scan directory need names of their own. Default: the host's name.
    QString agentName;
    // Requests taken from one system account a minute (a burst of this many
    // at once); the rest are refused at once. 0: no limit.
    int requestsPerMinute = 600;
    // Answers older than this are removed from the scan directory (the
    // program may not delete the agent's files itself).
    int responseGraceMs = 10 * 60 * 1000;
    // Notes on bad request files kept in the set-aside folder, newest first.
    int setAsideLimit = 1000;
    // System account (user name or numeric id) -> operator's dotted name.
    QHash<QString, QString> accounts;
    // Passwords of the password file, by upper-cased dotted or short name.
    QHash<QString, QString> passwordFile;
};

struct ConfigResult
{
    bool ok = false;
    QString message; // plain words: which file, which line, what is wrong
    AgentConfig config;
};

[[nodiscard]] ConfigResult loadAgentConfig(const QString& path);

// The operator mapped to a system account ("" when none).
QString operatorForAccount(const AgentConfig& config, const QString& accountName, const QString& accountId);

QString passwordModeName(PasswordMode mode);

// Whether `name` may name an agent (and its folder): 1 to 64 letters, digits,
// '.', '-' or '_', not starting with a dot.
bool isValidAgentName(const QString& name);
