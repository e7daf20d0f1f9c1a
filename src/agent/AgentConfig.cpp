// Reads the agent's configuration file and the password file it names.
#include "AgentConfig.h"

#include "AuditSyslog.h"
#include "TextRules.h"
#include "Vocabulary.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace config {

// Write bits count as much as read bits, so modes 0640 and 0620 both give true while 0600 and 0700
// give false. Execute bits are not looked at.
bool readableByOthers(const QString& path)
{
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    return p & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther);
}

// False comes back both for a "no" word and for a word that is not known, so a caller must look at
// *ok before it uses the answer. Case does not count: "Yes" and "YES" are the same.
bool parseYesNo(const QString& value, bool* ok)
{
    const QString v = value.toLower();
    *ok = true;
    if (v == "yes"_L1 || v == "true"_L1 || v == "1"_L1 || v == "on"_L1)
        return true;
    if (v == "no"_L1 || v == "false"_L1 || v == "0"_L1 || v == "off"_L1)
        return false;
    *ok = false;
    return false;
}

// An empty value stays empty instead of becoming the base folder itself. The loader's later
// isEmpty() checks and defaults depend on that. With base /etc/agent, "../log/a.log" becomes
// /etc/log/a.log, and an absolute path keeps its own root.
QString resolvePath(const QDir& base, const QString& value)
{
    return value.isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(value));
}

} // namespace config

namespace {

using config::parseYesNo;
using config::readableByOthers;
using config::resolvePath;

// Lines of a small text file as "key = value" pairs; '#' starts a comment line.
struct KeyValueLine
{
    int number = 0;
    QString key;
    QString value;
};

// Stops at the first malformed line with a message. Lines read before it are already in `out` by
// then, so a caller must not use the list after false. Both the configuration file and the
// password file are read through here, so they share one syntax.
bool readKeyValues(const QString& path, QList<KeyValueLine>* out, QString* message)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *message = u"Cannot read %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    // Checked before readAll(), so that a wrong path to some huge file is not pulled into memory.
    if (file.size() > 1024 * 1024) {
        *message = u"%1 is larger than 1 MiB; that is not a configuration file."_s.arg(path);
        return false;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also takes the '\r' of files with Windows line ends, which would otherwise
        // become part of each value.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // The split is at the first '=', so a value may itself hold '=' or '#': "default_password
        // = a=b#c" gives the value "a=b#c". A '#' or ';' starts a comment at the beginning of a
        // line and nowhere else.
        const qsizetype eq = line.indexOf(u'=');
        // -1 means there is no '=' at all, and 0 means that nothing stands before it; neither
        // gives a key.
        if (eq <= 0) {
            *message = u"%1, line %2: expected \"key = value\"."_s.arg(path).arg(i + 1);
            return false;
        }
        out->append({i + 1, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return true;
}

// The host's name as an agent name: what a folder name cannot hold becomes '_'.
QString defaultAgentName()
{
    // Cutting to 64 first keeps the result within the limit of isValidAgentName, since the steps
    // below replace characters or remove them but add none. A host called ".büro.local" ends as
    // "b_ro.local".
    QString name = QSysInfo::machineHostName().left(64);
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'_' && c != u'.')
            c = u'_';
    }
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    // A name made up of dots alone, or no host name, leaves nothing here, and an agent name may
    // not be empty.
    return name.isEmpty() ? u"kestrad"_s : name;
}

} // namespace

// Keep this rule and the replacement rule of defaultAgentName in step: a default name is not
// passed through this check.
bool isValidAgentName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || name.startsWith(u'.'))
        return false;
    // isLetterOrNumber() also accepts letters outside ASCII, hence the limit of 0x80. A '/' fails
    // the test, and the leading-dot rule above excludes "." and "..", so the name remains a single
    // folder name.
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'-' || c == u'_' || c == u'.';
    });
}

QString passwordModeName(PasswordMode mode)
{
    switch (mode) {
    case PasswordMode::Derive: return u"derive"_s;
    case PasswordMode::File: return u"file"_s;
    case PasswordMode::Id: return u"id"_s;
    case PasswordMode::Default: return u"default"_s;
    }
    return {};
}

// Works in passes: read the lines, settle the directory kind, take each setting, then check and
// complete the whole. The first error ends the load with ok still false and a message; the config
// returned with it may be half filled and is not for use.
ConfigResult loadAgentConfig(const QString& path, const DirectoryKinds& kinds)
{
    ConfigResult result;
    AgentConfig& c = result.config;
    c.configPath = QFileInfo(path).absoluteFilePath();
    const QDir base = QFileInfo(path).absoluteDir();

    QList<KeyValueLine> lines;
    if (!readKeyValues(path, &lines, &result.message))
        return result;

    // Names the line and its key but does not put the value in, which may be a password. It
    // returns a copy of `result`, so a caller can write "return fail(...)" directly.
    auto fail = [&](const KeyValueLine& l, const QString& what) {
        result.message = u"%1, line %2 (%3): %4"_s.arg(path).arg(l.number).arg(l.key, what);
        return result;
    };

    // The kind of directory first: the lines of its settings may come before it.
    const AgentDirectoryKind* kind = findDirectoryKind(kinds, c.directory);
    // With several directory lines the last one decides, yet an unknown kind in an earlier one
    // still fails. Without such a line the default from AgentConfig stands.
    for (const KeyValueLine& l : lines) {
        if (l.key.toLower() != "directory"_L1)
            continue;
        kind = findDirectoryKind(kinds, l.value);
        if (!kind)
            return fail(l, u"the directory is %1."_s.arg(directoryKindNames(kinds)));
    }
    // Reached when the file has no directory line and the default kind is not among `kinds`.
    if (!kind) {
        result.message = u"%1: directory is not set (it is %2)."_s.arg(path, directoryKindNames(kinds));
        return result;
    }
    // The kind's own spelling replaces what the file said. The settings object has to exist before
    // the next loop, which hands it the lines the kind declares.
    c.directory = kind->name;
    c.directorySettings = kind->make();

    // Keys compare without regard to case, and when one of the settings read here is repeated, the
    // later line replaces the earlier.
    for (const KeyValueLine& l : lines) {
        const QString key = l.key.toLower();
        bool ok = true;
        if (key == "seed"_L1 || key == "seednumber"_L1) {
            c.seedNumber = l.value.toInt(&ok);
            if (!ok || c.seedNumber < protocol::kSeedMin || c.seedNumber > protocol::kSeedMax)
                return fail(
                    l, u"the seed is a whole number from %1 to %2."_s.arg(protocol::kSeedMin).arg(protocol::kSeedMax));
        } else if (key == "scan_directory"_L1) {
            c.scanDirectory = resolvePath(base, l.value);
        } else if (key == "directory"_L1) {
            // Read above.
        } else if (key == "audit_log"_L1) {
            c.auditLogPath = resolvePath(base, l.value);
        } else if (key == "audit_format"_L1) {
            const QString v = l.value.toLower();
            if (v != "text"_L1 && v != "json"_L1)
                return fail(l, u"the format is text or json."_s);
            c.auditJson = v == "json"_L1;
        } else if (key == "audit_anchor"_L1) {
            const QString v = l.value.toLower();
            if (v != "none"_L1 && v != "journal"_L1)
                return fail(l, u"the anchor is none or journal."_s);
            c.auditAnchor = v == "journal"_L1;
        } else if (key == "audit_syslog"_L1) {
            SyslogSettings target;
            QString why;
            // Parsed here just to report a bad target with its line number; the parsed form is
            // dropped and the text as written is kept.
            if (!parseSyslogTarget(l.value, &target, &why))
                return fail(l, why);
            c.auditSyslog = l.value;
        } else if (key == "audit_syslog_ca_file"_L1) {
            c.auditSyslogCaFile = resolvePath(base, l.value);
        } else if (key == "audit_syslog_queue_bytes"_L1) {
            c.auditSyslogQueueBytes = l.value.toLongLong(&ok);
            // The 1 is widened to 64 bits before the shift, because 1 << 40 does not fit an int.
            if (!ok || c.auditSyslogQueueBytes < 65536 || c.auditSyslogQueueBytes > qint64(1) << 40)
                return fail(l, u"expected a size from 65536 bytes to 1 TiB."_s);
        } else if (key == "state_directory"_L1) {
            c.stateDirectory = resolvePath(base, l.value);
        } else if (key == "set_aside_directory"_L1) {
            c.setAsideDirectory = resolvePath(base, l.value);
        } else if (key == "password_mode"_L1) {
            const QString v = l.value.toLower();
            if (v == "derive"_L1)
                c.passwordMode = PasswordMode::Derive;
            else if (v == "file"_L1)
                c.passwordMode = PasswordMode::File;
            else if (v == "id"_L1)
                c.passwordMode = PasswordMode::Id;
            else if (v == "default"_L1)
                c.passwordMode = PasswordMode::Default;
            else
                return fail(l, u"the mode is one of derive, file, id, default."_s);
        } else if (key == "password_file"_L1) {
            c.passwordFilePath = resolvePath(base, l.value);
        } else if (key == "default_password"_L1) {
            c.defaultPassword = l.value;
        } else if (key == "specify_allowed"_L1) {
            c.specifyAllowed = parseYesNo(l.value, &ok);
            if (!ok)
                return fail(l, u"expected yes or no."_s);
        } else if (key == "must_change"_L1) {
            const QString v = l.value.toLower();
            if (v == "always"_L1)
                c.mustChange = MustChangeMode::Always;
            else if (v == "operator"_L1)
                c.mustChange = MustChangeMode::Operator;
            else if (v == "never"_L1)
                c.mustChange = MustChangeMode::Never;
            else
                return fail(l, u"the choice is one of always, operator, never."_s);
        } else if (key == "report_policy"_L1) {
            c.reportPolicy = parseYesNo(l.value, &ok);
            if (!ok)
                return fail(l, u"expected yes or no."_s);
        } else if (key == "rescan_seconds"_L1) {
            const double s = l.value.toDouble(&ok);
            if (!ok || s < 0.05 || s > 3600)
                return fail(l, u"expected a number of seconds from 0.05 to 3600."_s);
            // Fractions of a second are kept: 0.25 becomes 250 ms.
            c.rescanMs = qRound(s * 1000);
        } else if (key == "max_request_bytes"_L1) {
            c.maxRequestBytes = l.value.toLongLong(&ok);
            if (!ok || c.maxRequestBytes < 256 || c.maxRequestBytes > qint64(16) * 1024 * 1024)
                return fail(l, u"expected a size from 256 to 16777216 bytes."_s);
        } else if (key == "max_matches"_L1) {
            c.maxMatches = l.value.toInt(&ok);
            if (!ok || c.maxMatches < 1)
                return fail(l, u"expected a whole number of at least 1."_s);
        } else if (key == "list_limit"_L1) {
            c.listLimit = l.value.toInt(&ok);
            if (!ok || c.listLimit < 1 || c.listLimit > AgentConfig::kMaxListLimit)
                return fail(l, u"expected a whole number from 1 to %1."_s.arg(AgentConfig::kMaxListLimit));
        } else if (key == "agent_name"_L1) {
            if (!isValidAgentName(l.value))
                return fail(l, u"1 to 64 letters, digits, '.', '-' or '_', not starting with a dot."_s);
            c.agentName = l.value;
        } else if (key == "requests_per_minute"_L1) {
            c.requestsPerMinute = l.value.toInt(&ok);
            if (!ok || c.requestsPerMinute < 0 || c.requestsPerMinute > 1000000)
                return fail(l, u"expected a whole number from 0 (no limit) to 1000000."_s);
        } else if (key == "response_grace_seconds"_L1) {
            const int s = l.value.toInt(&ok);
            if (!ok || s < 60 || s > 7 * 24 * 3600)
                return fail(l, u"expected a number of seconds from 60 to 604800."_s);
            // The upper bound keeps this inside an int: 604800 s gives 604800000 ms, below the
            // limit of 2147483647.
            c.responseGraceMs = s * 1000;
        } else if (key == "set_aside_limit"_L1) {
            c.setAsideLimit = l.value.toInt(&ok);
            if (!ok || c.setAsideLimit < 1 || c.setAsideLimit > 1000000)
                return fail(l, u"expected a whole number from 1 to 1000000."_s);
        } else if (key.startsWith("account."_L1)) {
            // Cut from l.key and not from the lower-cased `key`, since operatorForAccount looks
            // the account up with its case. "Account.Svc1 = jquince.hq.acme" maps Svc1 to
            // JQUINCE.HQ.ACME; 8 is the length of "account.".
            const QString account = l.key.mid(8).trimmed();
            if (account.isEmpty() || l.value.isEmpty())
                return fail(l, u"expected account.<system account> = <operator's dotted name>."_s);
            c.accounts.insert(account, l.value.toUpper());
        } else if (kind->declares(key)) {
            QString why;
            // The settings object gets the key as written, not lower-cased, and the base folder so
            // that it can resolve relative paths as this file does.
            if (!c.directorySettings->read(l.key, l.value, base, &why))
                return fail(l, why);
        } else {
            // A setting of another kind of directory is said and passed over:
            // a site moving from one kind to another may keep both blocks.
            const auto other = std::find_if(kinds.cbegin(), kinds.cend(),
                                            [&](const AgentDirectoryKind& k) { return k.declares(key); });
            // A key that no kind declares stops the load, so a misspelt setting cannot quietly
            // leave its default in force.
            if (other == kinds.cend())
                return fail(l, u"unknown setting."_s);
            c.warnings.append(
                u"%1, line %2 (%3): a setting of directory = %4, ignored since the directory is %5."_s.arg(path)
                    .arg(l.number)
                    .arg(l.key, other->name, kind->name));
        }
    }

    auto missing = [&](const QString& what) {
        result.message = u"%1: %2"_s.arg(path, what);
        return result;
    };
    if (c.scanDirectory.isEmpty())
        return missing(u"scan_directory is not set."_s);
    if (!QFileInfo(c.scanDirectory).isDir())
        return missing(u"the scan directory %1 does not exist."_s.arg(c.scanDirectory));
    // Asked after all lines are read, so their order in the file does not matter. The defaults
    // below are not filled in yet: the state directory, set-aside directory and agent name may
    // still be empty in the config it sees.
    if (const QString wrong = c.directorySettings->complete(c); !wrong.isEmpty())
        return missing(wrong);
    if (c.auditLogPath.isEmpty())
        return missing(u"audit_log is not set."_s);
    // Has to come after the audit_log check, as it is derived from that path:
    // /var/log/agent/audit.log gives /var/log/agent.
    if (c.stateDirectory.isEmpty())
        c.stateDirectory = QFileInfo(c.auditLogPath).absolutePath();
    if (c.setAsideDirectory.isEmpty())
        c.setAsideDirectory = c.scanDirectory + "/bad"_L1;
    if (c.agentName.isEmpty())
        c.agentName = defaultAgentName();
    if (c.accounts.isEmpty())
        return missing(u"no account.<system account> = <operator> line: no request could ever be served."_s);

    // Applies in every password mode, because the secret lies in the file whether or not the mode
    // uses it.
    if (!c.defaultPassword.isEmpty() && readableByOthers(c.configPath))
        return missing(u"it holds default_password but others than its owner may read it; "
                       "make it readable by its owner only (chmod 600)."_s);
    if (c.passwordMode == PasswordMode::Default && c.defaultPassword.isEmpty())
        return missing(u"password_mode is default but default_password is not set."_s);

    // In the other modes a password_file line is accepted, but the file is neither checked nor
    // opened.
    if (c.passwordMode == PasswordMode::File) {
        if (c.passwordFilePath.isEmpty())
            return missing(u"password_mode is file but password_file is not set."_s);
        // Tested apart from the permissions, so that a missing file gets a message of its own.
        if (!QFileInfo::exists(c.passwordFilePath))
            return missing(u"the password file %1 does not exist."_s.arg(c.passwordFilePath));
        if (readableByOthers(c.passwordFilePath))
            return missing(u"the password file %1 may be read by others than its owner; "
                           "make it readable by its owner only (chmod 600)."_s.arg(c.passwordFilePath));
        QList<KeyValueLine> entries;
        if (!readKeyValues(c.passwordFilePath, &entries, &result.message))
            return result;
        for (const KeyValueLine& e : entries) {
            // Upper-cased and without one leading dot, ".jquince.hq.acme" and "JQUINCE.HQ.ACME"
            // are the same entry, and the later line wins. A lookup has to bring its name into
            // this form first.
            QString user = e.key.toUpper();
            if (user.startsWith(u'.'))
                user.remove(0, 1);
            c.passwordFile.insert(user, e.value);
        }
    }

    // The one place where ok becomes true; each return above leaves it false.
    result.ok = true;
    return result;
}

// The name is tried before the id, so where both are mapped the name's operator is used. An empty
// name, as for an account whose name is not known, goes straight to the id.
QString operatorForAccount(const AgentConfig& config, const QString& accountName, const QString& accountId)
{
    if (!accountName.isEmpty()) {
        const auto it = config.accounts.constFind(accountName);
        if (it != config.accounts.cend())
            return it.value();
    }
    return config.accounts.value(accountId);
}
