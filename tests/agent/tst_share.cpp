// The scan directory on a share, with a FUSE view of a local folder standing
// in for NFS or SMB: the program's own exchange writes through the view, and
// kestrad serves the same view. Where the view keeps owners, an inquiry is
// answered as soon as it is published (by link and removal, since the view
// refuses renaming without replacing), with the rescan far away. Where it
// gives new files to another account, the program says so at once and leaves
// nothing behind, and the agent says so in its log. Where it gives every new
// file to the agent's own account, an ordinary operator (the account "nobody",
// group "nogroup", through setpriv) is told the same at once, and the empty
// file it cannot remove under the sticky bit is cleared away by the agent.
#include "Clock.h"
#include "Exchange.h"
#include "LdifImport.h"
#include "Process.h"
#include "Random.h"
#include "TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kOwnersNotKept = u"the scan directory's share does not keep file owners; ask your administrator"_s;

// A bindfs view of `source` at `view`.
bool mountView(const QString& source, const QString& view, const QStringList& options, QString* why)
{
    const ProcessRun run = runProcess(u"bindfs"_s, options + QStringList{source, view}, {});
    if (run.exitCode != 0)
        *why = u"bindfs %1: %2"_s.arg(options.join(u' '), run.err + run.out);
    return run.exitCode == 0;
}

void unmountView(const QString& view)
{
    // The agent may still be letting go of the folder: a lazy unmount never leaves it mounted.
    if (runProcess(u"umount"_s, {view}, {}).exitCode != 0)
        (void)runProcess(u"umount"_s, {u"-l"_s, view}, {});
}

// Set in the environment of this test run again as an ordinary operator: the
// scan directory to send one inquiry to.
constexpr const char* kSendThrough = "KESTRA_TST_SHARE_SEND_THROUGH";

// The program's exchange as the account this process runs as: one inquiry
// sent, its refusal (if any) and how long it took on standard output.
int sendAsThisAccount(const QString& scan)
{
    QString exchangePath;
    SystemClock clock;
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    Exchange exchange({scan, kHdesk, exchangePath}, clock, random);
    QElapsedTimer timer;
    timer.start();
    const SendStatus sent = exchange.SendRequest({u"JQUINCE"_s, u"INQUIRE"_s}, RequestStyle::Plain);
    std::printf("%lld ms\n%s\n", static_cast<long long>(timer.elapsed()), qUtf8Printable(sent.reason));
    return sent.ok ? 0 : 1;
}

// A FUSE view of a fresh scan directory, and kestrad (as root) serving it.
class ServedView
{
public:
    explicit ServedView(const QString& store)
        : m_store(store)
    {}
    ~ServedView()
    {
        if (m_agent.state() != QProcess::NotRunning) {
            m_agent.terminate();
            if (!m_agent.waitForFinished(10000))
                m_agent.kill();
            m_agent.waitForFinished(10000);
        }
        if (m_mounted)
            unmountView(view());
    }
    ServedView(const ServedView&) = delete;
    ServedView& operator=(const ServedView&) = delete;

    QString source() const { return m_source; }
    QString view() const { return m_dir.path() + u"/view"_s; }

    // Mounts the view with `options` and starts the agent on it; `sourceMode`:
    // the scan directory's mode when not the default.
    bool start(const QStringList& options, QString* why, int sourceMode = -1)
    {
        m_source = makeScanDirectory(m_dir);
        if (m_source.isEmpty() || !QDir().mkpath(view())) {
            *why = u"cannot make the folders"_s;
            return false;
        }
        if (sourceMode >= 0 && (::chmod(QFile::encodeName(m_source).constData(), mode_t(sourceMode)) != 0
                                || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) != 0)) {
            *why = u"cannot open the folders to other accounts"_s;
            return false;
        }
        if (!mountView(m_source, view(), options, why))
            return false;
        m_mounted = true;
        // The rescan is a minute away: only the notifications can make it prompt.
        const QString config = m_dir.path() + u"/kestrad.conf"_s;
        if (!writeFile(config,
                       u"scan_directory = %1\nstore = %2\naudit_log = %3\nrescan_seconds = 60\n"
                       "account.%4 = %5\n"_s
                           .arg(view(), m_store, m_dir.path() + u"/audit.log"_s, platform::currentAccountName(), kHdesk)
                           .toUtf8())) {
            *why = u"cannot write the configuration"_s;
            return false;
        }
        m_agent.setProcessChannelMode(QProcess::MergedChannels);
        m_agent.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s,
                      {u"--allow-root"_s, u"--config"_s, config});
        if (!m_agent.waitForStarted()) {
            *why = u"kestrad did not start"_s;
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!said().contains("serving") && !m_said.contains("scan directory") && waited.elapsed() < 10000)
            m_agent.waitForReadyRead(200);
        return true;
    }

    // Everything the agent has said so far.
    const QByteArray& said()
    {
        m_said += m_agent.readAll();
        return m_said;
    }

private:
    QTemporaryDir m_dir;
    QString m_store;
    QString m_source;
    bool m_mounted = false;
    QProcess m_agent;
    QByteArray m_said;
};

} // namespace

class TestShare : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_store;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(u"/dev/fuse"_s))
            QSKIP("/dev/fuse is missing: this machine cannot mount the FUSE view that stands in for a share");
        QVERIFY2(!QStandardPaths::findExecutable(u"bindfs"_s).isEmpty(),
                 "bindfs is not installed (tools/install-deps.sh installs it)");
        QVERIFY2(::geteuid() == 0, "the share test mounts views with other owners, which needs root");
        m_store = m_tmp.path() + u"/store.kdir"_s;
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), m_store);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
    }

    void exchangeOverTheView_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("ownersKept");
        QTest::addColumn<QByteArray>("agentSays"); // about the share, in its log; empty: nothing
        QTest::newRow("owners kept") << QStringList{} << true << QByteArray();
        // Access lists are extended attributes: without them the group must do.
        QTest::newRow("no access lists") << QStringList{u"--xattr-none"_s} << true
                                         << QByteArray("keeps no access lists");
        QTest::newRow("new files given to another account")
            << QStringList{u"--create-for-user=nobody"_s, u"--create-for-group=nogroup"_s} << false
            << QByteArray("does not keep file owners");
    }
    void exchangeOverTheView()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, ownersKept);
        QFETCH(QByteArray, agentSays);
        ServedView served(m_store);
        QString why;
        QVERIFY2(served.start(options, &why), qPrintable(why));

        // The exchange keeps references to its strings: they must outlive it.
        const QString view = served.view();
        QString exchangePath;
        SystemClock clock;
        SeededRandom random;
        random.seed(clock.secondsSinceMidnight());
        Exchange exchange({view, kHdesk, exchangePath}, clock, random);
        QElapsedTimer timer;
        timer.start();
        const SendStatus sent = exchange.SendRequest({u"JQUINCE"_s, u"INQUIRE"_s}, RequestStyle::Plain);
        if (!ownersKept) {
            QVERIFY(!sent.ok);
            QVERIFY2(sent.reason.contains(kOwnersNotKept), qPrintable(sent.reason));
            QVERIFY2(timer.elapsed() < 1000, "the operator is told at once, not after a wait");
            // Nothing is left in the folder for anyone to remove.
            QCOMPARE(QDir(served.source()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
            // The administrator reads the same in the agent's log.
            QTRY_VERIFY_WITH_TIMEOUT(served.said().contains(agentSays), 10000);
            return;
        }
        QVERIFY2(sent.ok, qPrintable(sent.reason));
        QCOMPARE(exchange.AwaitResponse(Exchange::kFixedWait), WaitResult::Ready);
        const qint64 roundTrip = timer.elapsed();
        const ReadResult read = exchange.ReadResponse();
        QVERIFY2(read.ok, qPrintable(read.reason));
        QCOMPARE(valuesOf(read.pairs, u"NETWORK NAME"_s), QStringList{u"JQUINCE.ORCHARD.HQ.ACME"_s});
        // Far below the minute of the rescan (the bench measures it properly).
        QVERIFY2(roundTrip < 5000, qPrintable(u"%1 ms"_s.arg(roundTrip)));
        if (agentSays.isEmpty())
            QVERIFY2(!served.said().contains("the scan directory"), served.said().constData());
        else
            QVERIFY2(served.said().contains(agentSays), served.said().constData());
    }

    // The share gives every new file to the account the agent runs as: an
    // operator's new file is the agent's at once, so under the sticky bit the
    // operator can neither set its rights nor remove it.
    void shareForcingTheAgentsAccount()
    {
        ServedView served(m_store);
        QString why;
        QVERIFY2(served.start({u"--force-user=root"_s, u"--force-group=root"_s}, &why, 03777), qPrintable(why));

        ProcessSetup asOperator;
        asOperator.environment.insert(QString::fromLatin1(kSendThrough), served.view());
        const ProcessRun run = runProcess(u"setpriv"_s,
                                          {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                           QCoreApplication::applicationFilePath()},
                                          asOperator);
        QVERIFY2(run.exitCode == 1, qPrintable(u"exit %1: %2%3"_s.arg(run.exitCode).arg(run.out, run.err)));
        const QStringList said = run.out.split(u'\n');
        QVERIFY2(said.value(1).contains(kOwnersNotKept), qPrintable(run.out));
        QVERIFY2(said.value(0).chopped(3).toInt() < 1000, "the operator is told at once, not after a wait");
        // The agent clears the empty file the operator could not, and says why.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(served.source()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                                  QStringList(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(served.said().contains("gives every new file to the agent's own account"),
                                  served.said().constData(), 10000);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kSendThrough))
        return sendAsThisAccount(qEnvironmentVariable(kSendThrough));
    TestShare test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_share.moc"
