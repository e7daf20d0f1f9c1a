// The agent's configuration: one file of "key = value" lines. Secrets (the
// default password, the password file) live here or beside it, never in code.
#pragma once

#include "DirectoryKind.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

enum class PasswordMode { Derive, File, Id, Default };

// Whether a password the agent sets must be changed at the user's next login:
// always, never, or as the operator's MUST-CHANGE line says (must change when
// the request has none).
enum class MustChangeMode { Always, Operator, Never };

struct AgentConfig
{
    QString configPath; // the file this was read from
    int seedNumber = 0; // must match the program's /S= setting
    QString scanDirectory;
    // Where the accounts live: the name of a directory kind (DirectoryKind.h),
    // and the settings that kind declared and read.
    QString directory = QStringLiteral("store");
    std::shared_ptr<DirectorySettings> directorySettings;
    QString auditLogPath;
    bool auditJson = false;   // audit_format: text (the default) or json
    bool auditAnchor = false; // audit_anchor: each record's hash also on the agent's log (journal)
    // audit_syslog: none, local, tcp://HOST:PORT or tls://HOST:PORT, and
    // what the sending needs (AuditSyslog.h).
    QString auditSyslog = QStringLiteral("none");
    QString auditSyslogCaFile;
    qint64 auditSyslogQueueBytes = qint64(64) * 1024 * 1024;
    QString stateDirectory;    // the agent's own files (the syslog queue); default: the audit log's folder
    QString setAsideDirectory; // bad requests go here; default <scan>/bad
    PasswordMode passwordMode = PasswordMode::Derive;
    QString passwordFilePath; // mode file
    QString defaultPassword;  // mode default (a secret)
    bool specifyAllowed = false;
    MustChangeMode mustChange = MustChangeMode::Always;
    // An inquiry's answer also reports the user's password rules (lines an
    // older agent never wrote, so off unless the site turns it on).
    bool reportPolicy = false;
    int rescanMs = 2000;
    qint64 maxRequestBytes = qint64(64) * 1024;
    int maxMatches = 1000;
    // At most this many accounts are listed for one list request.
    int listLimit = 1000;
    // An answer of this many accounts stays well inside the largest response.
    static constexpr int kMaxListLimit = 10000;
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
    // What the agent says at start-up about the file (settings it ignores).
    QStringList warnings;
};

struct ConfigResult
{
    bool ok = false;
    QString message; // plain words: which file, which line, what is wrong
    AgentConfig config;
};

// Reads the file; the directory kinds it may name are `kinds`.
[[nodiscard]] ConfigResult loadAgentConfig(const QString& path, const DirectoryKinds& kinds = builtInDirectoryKinds());

// The operator mapped to a system account ("" when none).
QString operatorForAccount(const AgentConfig& config, const QString& accountName, const QString& accountId);

QString passwordModeName(PasswordMode mode);

// Whether `name` may name an agent (and its folder): 1 to 64 letters, digits,
// '.', '-' or '_', not starting with a dot.
bool isValidAgentName(const QString& name);

// Value rules that the settings of every directory kind share.
namespace config {
// yes/no, true/false, on/off, 1/0.
bool parseYesNo(const QString& value, bool* ok);
// A path as written in the file: relative to the file's folder.
QString resolvePath(const QDir& base, const QString& value);
// A secret must be readable by its owner alone.
bool readableByOthers(const QString& path);
} // namespace config
