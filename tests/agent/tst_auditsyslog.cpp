// Audit records to a real syslog collector (rsyslogd, started by the test on
// loopback with a configuration of its own) over TCP and over TLS: the
// collector is stopped, 50 requests are served, the collector comes back, and
// every record arrives once, in order. What the collector wrote then anchors
// the chain: `kestrad --verify-audit` finds the cut end of the local log.
#include "LdifImport.h"
#include "Process.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

// The operator for the whole test: the configuration maps the account running the test to this
// name, and it is the first line of every request.
const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;

// A port nobody listens on now.
quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes when it goes out of scope, so rsyslogd can
    // bind the port afterwards; 0 comes back if listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// rsyslogd in the foreground, writing each message it receives on one line.
class Collector
{
public:
    // Only writes the configuration; start() launches the daemon. With TLS, ca.pem, server.pem and
    // server.key must be in the directory by then.
    Collector(const QString& dir, quint16 port, bool tls)
        : m_dir(dir)
    {
        // Each piece has its place markers filled before it is appended. QString::arg replaces
        // only a percent sign followed by a number, so %msgid% and %msg% reach rsyslogd as they
        // stand.
        QString conf = u"global(workDirectory=\"%1\")\n"_s.arg(dir);
        if (tls) {
            conf +=
                u"global(DefaultNetstreamDriver=\"gtls\" DefaultNetstreamDriverCAFile=\"%1/ca.pem\"\n"
                "  DefaultNetstreamDriverCertFile=\"%1/server.pem\" DefaultNetstreamDriverKeyFile=\"%1/server.key\")\n"
                "module(load=\"imtcp\" StreamDriver.Name=\"gtls\" StreamDriver.Mode=\"1\" "
                "StreamDriver.AuthMode=\"anon\")\n"_s.arg(dir);
        } else {
            conf += u"module(load=\"imtcp\")\n"_s;
        }
        // The message id and message alone, the whole RFC 5424 message, and
        // the collector's default file format.
        conf += u"template(name=\"raw\" type=\"string\" string=\"%msgid% %msg%\\n\")\n"
                "ruleset(name=\"audit\") { action(type=\"omfile\" file=\"%1/received.log\" template=\"raw\")\n"
                "  action(type=\"omfile\" file=\"%1/rfc5424.log\" template=\"RSYSLOG_SyslogProtocol23Format\")\n"
                "  action(type=\"omfile\" file=\"%1/default.log\") }\n"
                "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"%2\" ruleset=\"audit\")\n"_s.arg(dir)
                    .arg(port);
        // A constructor cannot return a failure, so it is kept here and start() refuses to run.
        m_ok = writeFile(dir + u"/rsyslog.conf"_s, conf.toUtf8());
        m_port = port;
    }
    ~Collector() { stop(); }

    // Can be called again after stop(): port and files stay the same, and rsyslogd appends, so
    // received() still holds what came before the break.
    bool start()
    {
        // With directories given, findExecutable searches those instead of PATH, which for
        // ordinary users often lacks the sbin directories.
        const QString rsyslogd = QStandardPaths::findExecutable(u"rsyslogd"_s, {u"/usr/sbin"_s, u"/sbin"_s});
        if (!m_ok || rsyslogd.isEmpty())
            return false;
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // In the foreground (-n) the daemon stays the child that m_process can terminate. Its own
        // pid file keeps it apart from a system rsyslogd.
        m_process.start(rsyslogd, {u"-n"_s, u"-f"_s, m_dir + u"/rsyslog.conf"_s, u"-i"_s, m_dir + u"/rsyslogd.pid"_s});
        if (!m_process.waitForStarted())
            return false;
        // Ready once it takes connections.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200)) {
                // Nothing was sent, so the probe leaves no line in received.log. Under TLS it
                // shows only that the port accepts, not that a handshake works.
                probe.abort();
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The polite signal comes first, with 10 seconds to finish writing; only a daemon that
        // overstays is killed.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The sequence numbers received, in order (the message id).
    QList<qint64> received() const
    {
        QList<qint64> seqs;
        for (const QByteArray& line : readFile(m_dir + u"/received.log"_s).split('\n')) {
            // The template puts the message id before the first space, so "51 {...}" gives 51. An
            // id that is no number would give 0 and fail the comparison.
            if (!line.isEmpty())
                seqs.append(line.left(line.indexOf(' ')).toLongLong());
        }
        return seqs;
    }
    QByteArray receivedText() const { return readFile(m_dir + u"/received.log"_s); }

private:
    QString m_dir;
    quint16 m_port = 0;
    bool m_ok = false;
    QProcess m_process;
};

bool openssl(const QString& dir, const QStringList& args)
{
    ProcessSetup setup;
    // The certificate steps name their files without a path, so they are read and written here.
    setup.workingDirectory = dir;
    setup.mergeChannels = true;
    const ProcessRun run = runProcess(u"openssl"_s, args, setup);
    if (run.exitCode != 0)
        qWarning("openssl %s: %s", qPrintable(args.join(u' ')), qPrintable(run.out));
    return run.exitCode == 0;
}

// A CA and a server certificate for 127.0.0.1 signed by it.
bool makeCertificates(const QString& dir)
{
    return writeFile(dir + u"/san.ext"_s, "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        && openssl(dir,
                   {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"ca.key"_s,
                    u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=Kestra test CA"_s})
        && openssl(dir,
                   {u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"server.key"_s, u"-out"_s,
                    u"server.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s})
        && openssl(dir,
                   {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
                    u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"san.ext"_s});
}

} // namespace

// One test run for each transport. Requests dropped into the scan directory make kestrad write
// local records and forward them; the test compares the local log, the queue in the state
// directory and the collector's files.
class TestAuditSyslog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void collectorAwayLosesNothing_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("format");
        // Two rows cover both transports and both formats without running all four pairs.
        QTest::newRow("tcp, json") << false << u"json"_s;
        QTest::newRow("tls, text") << true << u"text"_s;
    }

    void collectorAwayLosesNothing()
    {
        QFETCH(bool, tls);
        QFETCH(QString, format);
        // Declared before the collector and the agent, so both are gone before the directory is
        // removed, even when a check fails early.
        QTemporaryDir dir;
        const QString scan = makeScanDirectory(dir);
        const QString store = dir.path() + u"/acme.kdir"_s;
        QVERIFY(directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), store).ok());
        if (tls)
            QVERIFY(makeCertificates(dir.path()));
        const quint16 port = freePort();
        QVERIFY(port != 0);
        Collector collector(dir.path(), port, tls);
        QVERIFY2(collector.start(), "rsyslogd (Debian's rsyslog and rsyslog-gnutls) runs on loopback");

        // The relative paths count from the configuration file's directory: the test looks for
        // audit.log there and sets no working directory for the agent. In the TCP run ca.pem is
        // named but never made.
        const QString config =
            u"seed = 17\nscan_directory = %1\nstore = %2\naudit_log = audit.log\naudit_format = %3\n"
            "audit_syslog = %4://127.0.0.1:%5\naudit_syslog_ca_file = ca.pem\nstate_directory = state\n"
            "rescan_seconds = 0.2\nspecify_allowed = yes\naccount.%6 = %7\n"_s.arg(scan, store, format, tls ? u"tls"_s : u"tcp"_s)
                .arg(port)
                .arg(platform::currentAccountName(), kHdesk);
        QVERIFY(QDir().mkpath(dir.path() + u"/state"_s));
        QVERIFY(writeFile(dir.path() + u"/kestrad.conf"_s, config.toUtf8()));
        QProcess agent;
        agent.setProcessChannelMode(QProcess::MergedChannels);
        agent.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s,
                    {u"--allow-root"_s, u"--config"_s, dir.path() + u"/kestrad.conf"_s});
        QVERIFY(agent.waitForStarted());
        // One of them a password the operator chose, which no record may show.
        auto serve = [&](int i) {
            // Request i becomes record i + 1: S0000000 is sequence number 1 and S0000050 is 51.
            return writeFile(scan + u"/S%1.1ST"_s.arg(i, 7, 10, QChar(u'0')),
                             requestBytes(i == 25 ? QStringList{kHdesk, u"JQUINCE.ORCHARD.HQ.ACME"_s,
                                                                u"SPECIFY CHOSEN4242"_s}
                                                  : QStringList{kHdesk, u"JQUINCE"_s, u"INQUIRE"_s}));
        };

        QVERIFY(serve(0));
        // Proves the link works before it is cut, so the outage hits an agent that has already
        // delivered.
        QTRY_COMPARE_WITH_TIMEOUT(collector.received(), QList<qint64>{1}, 20000);

        collector.stop();
        for (int i = 1; i <= 50; ++i)
            QVERIFY(serve(i));
        // One record from before the outage and 50 during it: serving must not wait for the
        // collector.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(dir.path() + u"/audit.log"_s).count('\n'), 51, 30000);
        // The undelivered records wait on disk.
        QVERIFY(QFile(dir.path() + u"/state/audit-syslog.queue"_s).size() > 0);

        QVERIFY(collector.start());
        QList<qint64> expected;
        for (qint64 s = 1; s <= 51; ++s)
            expected.append(s);
        // A record sent again after a connection broke before it was
        // acknowledged comes twice; its sequence number tells. None is missing.
        auto firstOfEach = [&] {
            // Keeps first arrivals in order: 1, 2, 2, 3 becomes 1, 2, 3, while a gap or a swap
            // still fails.
            QList<qint64> seen;
            for (const qint64 s : collector.received()) {
                if (!seen.contains(s))
                    seen.append(s);
            }
            return seen;
        };
        QTRY_COMPARE_WITH_TIMEOUT(firstOfEach(), expected, 30000);
        // The message is the audit record itself.
        const QByteArrayList lines = collector.receivedText().split('\n');
        // The text ends in a newline, so the last piece of the split is empty and the last record
        // is the one before it.
        const QByteArray last = lines.value(lines.size() - 2);
        if (format == "json"_L1) {
            // The message id stands before the JSON, so parsing starts at the first brace.
            const QJsonObject record = QJsonDocument::fromJson(last.mid(last.indexOf('{'))).object();
            QCOMPARE(record.value("seq"_L1).toInteger(), 51);
            QCOMPARE(record.value("exchange"_L1).toString(), u"S0000050"_s);
        } else {
            QVERIFY2(last.startsWith("51 ") && last.contains("S0000050"), last.constData());
        }

        // Each file the collector wrote anchors the chain: the whole log
        // matches it, and a log cut short is caught at the cut.
        const QString kestrad = QCoreApplication::applicationDirPath() + u"/kestrad"_s;
        const QString log = dir.path() + u"/audit.log"_s;
        QByteArrayList records = readFile(log).split('\n');
        // Drops the empty piece after the final newline, leaving one entry for each record.
        records.removeLast();
        const QString cut = dir.path() + u"/cut.log"_s;
        // Keeps 47 of 51 records, so 48 to 51 are the ones the anchor must show as lost.
        QVERIFY(writeFile(cut, records.mid(0, 47).join('\n') + '\n'));
        for (const QString& received : {u"received.log"_s, u"rfc5424.log"_s, u"default.log"_s}) {
            const QString anchor = dir.path() + u'/' + received;
            // The three files are written by separate actions, so a complete received.log does not
            // prove the other two are.
            QTRY_VERIFY_WITH_TIMEOUT(readFile(anchor).contains("S0000050"), 10000);
            ProcessRun verified = runProcess(kestrad, {u"--verify-audit"_s, log, u"--anchor"_s, anchor});
            QVERIFY2(verified.exitCode == 0 && verified.out.contains(u"51 record(s)"_s)
                         && verified.out.contains(u"matching the anchor"_s),
                     qPrintable(received + u": "_s + verified.out + verified.err));
            verified = runProcess(kestrad, {u"--verify-audit"_s, cut, u"--anchor"_s, anchor});
            QVERIFY2(verified.exitCode == 1 && verified.err.contains(u"after line 47: records 48 to 51"_s),
                     qPrintable(received + u": "_s + verified.err));
        }
        // Upper case on both sides finds the password from request 25 however it was written.
        for (const char* output : {"audit.log", "received.log", "rfc5424.log", "default.log"})
            QVERIFY2(!readFile(dir.path() + u'/' + QLatin1StringView(output)).toUpper().contains("CHOSEN4242"), output);

        agent.terminate();
        QVERIFY(agent.waitForFinished(20000));
        // Everything acknowledged: the queue is empty again.
        QTRY_COMPARE(QFile(dir.path() + u"/state/audit-syslog.queue"_s).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAuditSyslog)
#include "tst_auditsyslog.moc"
