// kestrad's whole run, for the directory kinds it is given. Runs in the
// foreground, logs to standard error and to its audit log, stops cleanly on
// SIGTERM or SIGINT, and opens its audit log afresh on SIGHUP (after log
// rotation).
#include "AgentMain.h"

#include "Agent.h"
#include "AgentConfig.h"
#include "AgentFiles.h"
#include "AuditCommands.h"
#include "AuditLog.h"
#include "AuditSyslog.h"
#include "Clock.h"
#include "KestraVersion.h"
#include "LogText.h"
#include "Process.h"
#include "Random.h"
#include "ServerDirectory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// SIGHUP, sent by log rotation once it has moved the audit log away, opens the
// log's path afresh. The signal only wakes the event loop; the reopening
// happens there, between two requests.
void reopenAuditLogOnHangup(QCoreApplication& app, AuditLog& audit)
{
    platform::onHangupSignal(&app, [&audit] {
        QString message;
        if (audit.reopen(&message))
            qInfo("audit log reopened");
        else
            qCritical("%s; audit lines still go to the file open before", qUtf8Printable(escapeForLog(message)));
    });
}

} // namespace

int runAgent(int argc, char* argv[], const DirectoryKinds& kinds)
{
    platform::readTimeZoneOnce();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kestrad"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRA_VERSION));
    qSetMessagePattern(
        u"%{time yyyy-MM-dd hh:mm:ss.zzz} kestrad %{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}"_s);

    if (const std::optional<int> rc = runAuditCommand(QCoreApplication::arguments()))
        return *rc;

    QCommandLineParser parser;
    parser.setApplicationDescription(u"The Kestra server agent: answers request files in the scan directory.\n"_s
                                     + QString::fromUtf8(kAuditCommandsHelp));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(u"config"_s, u"The configuration file."_s, u"file"_s);
    const QCommandLineOption onceOption(u"once"_s, u"Serve the requests that are there now, then exit."_s);
    const QCommandLineOption allowRootOption(u"allow-root"_s,
                                             u"Run even as root (the agent should run under an account of its own)."_s);
    parser.addOption(configOption);
    parser.addOption(onceOption);
    parser.addOption(allowRootOption);
    // Help and the version go to standard output; a command line it cannot use is
    // a usage error (exit 2), said on standard error.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "kestrad: %s\n%s", qUtf8Printable(parser.errorText()), qUtf8Printable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(u"help"_s))
        parser.showHelp(0);
    if (parser.isSet(u"version"_s))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kestrad: unexpected argument %s\n%s",
                     qUtf8Printable(parser.positionalArguments().constFirst()), qUtf8Printable(parser.helpText()));
        return 2;
    }

    // Root could read and change every file that a request or the scan
    // directory can point at; an account of its own limits a mistake to the
    // agent's own files.
    if (platform::runsAsSuperUser() && !parser.isSet(allowRootOption)) {
        std::fprintf(stderr,
                     "kestrad: refusing to run as root. Run it under an account of its own (the packaged "
                     "service uses the account kestrad), or pass --allow-root to run as root all the same.\n");
        return 2;
    }

    if (!parser.isSet(configOption)) {
        std::fprintf(stderr, "kestrad: --config FILE is required (see --help).\n");
        return 2;
    }
    const ConfigResult loaded = loadAgentConfig(parser.value(configOption), kinds);
    if (!loaded.ok) {
        std::fprintf(stderr, "kestrad: %s\nkestrad: every setting is described in kestrad.conf(5).\n",
                     qUtf8Printable(loaded.message));
        return 2;
    }
    const AgentConfig& config = loaded.config;

    for (const QString& warning : config.warnings)
        qWarning("%s", qUtf8Printable(escapeForLog(warning)));
    // A mistyped account name would leave its operator refused with nothing said here.
    QStringList unknownAccounts;
    for (auto it = config.accounts.cbegin(); it != config.accounts.cend(); ++it) {
        if (!platform::accountExists(it.key()))
            unknownAccounts.append(it.key());
    }
    unknownAccounts.sort();
    for (const QString& account : std::as_const(unknownAccounts))
        qWarning("account.%s: this system has no account %s, so no request file can come from it for %s "
                 "(check the name, or the system's user database).",
                 qUtf8Printable(escapeForLog(account)), qUtf8Printable(escapeForLog(account)),
                 qUtf8Printable(escapeForLog(config.accounts.value(account))));

    SystemClock clock;
    OpenedDirectory opened = config.directorySettings->open(config, clock);
    if (!opened.directory) {
        std::fprintf(stderr, "kestrad: %s\n", qUtf8Printable(escapeForLog(opened.error)));
        return 2;
    }
    for (const QString& warning : std::as_const(opened.warnings))
        qWarning("%s", qUtf8Printable(escapeForLog(warning)));
    AgentDirectory& backend = *opened.directory;
    const QString& where = opened.where;
    AuditLog audit;
    audit.setFormat(config.auditJson ? AuditFormat::Json : AuditFormat::Text);
    audit.setAnchor(config.auditAnchor);
    const auto* server = dynamic_cast<const ServerDirectory*>(&backend);
    audit.setSource({config.agentName, QSysInfo::machineHostName(), config.directory},
                    [server] { return server ? server->peer() : QString(); });
    QString message;
    if (!audit.open(config.auditLogPath, &message)) {
        std::fprintf(stderr, "kestrad: %s\n", qUtf8Printable(message));
        return 2;
    }

    SyslogSettings syslogSettings;
    QString why;
    (void)parseSyslogTarget(config.auditSyslog, &syslogSettings, &why); // checked with the configuration
    syslogSettings.caFile = config.auditSyslogCaFile;
    syslogSettings.queuePath = config.stateDirectory + "/audit-syslog.queue"_L1;
    syslogSettings.queueLimit = config.auditSyslogQueueBytes;
    AuditSyslog syslog(syslogSettings, QSysInfo::machineHostName());
    if (!syslog.open(&message)) {
        std::fprintf(stderr, "kestrad: %s\n", qUtf8Printable(escapeForLog(message)));
        return 2;
    }
    if (syslogSettings.transport != SyslogSettings::Transport::None)
        audit.setForward(
            [&syslog](const QByteArray& line, const AuditRecord& record, qint64 sequence, const QByteArray& hash) {
                syslog.send(line, record, sequence, hash);
            });

    const std::unique_ptr<AgentFiles> files = AgentFiles::create();
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    Agent agent(config, backend, audit, clock, random, *files);
    // The scan directory, the agent's own folder in it, and what an earlier
    // run left half-done there, before anything else is served.
    if (!agent.open(&message)) {
        std::fprintf(stderr, "kestrad: %s\n", qUtf8Printable(escapeForLog(message)));
        return 2;
    }

    if (parser.isSet(onceOption)) {
        const int served = agent.serveOnce();
        qInfo("served %d request file(s)", served);
        if (!syslog.drain(3000))
            qWarning("%lld byte(s) of audit records wait for the syslog collector",
                     static_cast<long long>(syslog.queuedBytes()));
        return 0;
    }

    platform::quitOnStopSignals(app);
    reopenAuditLogOnHangup(app, audit);
    if (!agent.start(&message)) {
        std::fprintf(stderr, "kestrad: %s\n", qUtf8Printable(message));
        return 2;
    }
    qInfo("serving %s as agent %s (version %s, %s, password mode %s, specify %s, %lld account(s) mapped)",
          qUtf8Printable(escapeForLog(config.scanDirectory)), qUtf8Printable(config.agentName), KESTRA_VERSION,
          qUtf8Printable(escapeForLog(where)), qUtf8Printable(passwordModeName(config.passwordMode)),
          config.specifyAllowed ? "allowed" : "not allowed", static_cast<long long>(config.accounts.size()));
    const int rc = QCoreApplication::exec();
    agent.stop();
    qInfo("stopped");
    return rc;
}
