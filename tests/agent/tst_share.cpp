// The scan directory on a share, with a FUSE view of a local folder standing
// in for NFS or SMB: the program's own exchange writes through the view, and
// kestrad serves the same view. Where the view keeps owners, an inquiry is
// answered as soon as it is published (by link and removal, since the view
// refuses renaming without replacing), with the rescan far away. Where it
// gives new files to another account, the program says so at once and leaves
// nothing behind, and the agent says so in its log.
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
        QTemporaryDir dir;
        const QString source = makeScanDirectory(dir);
        const QString view = dir.path() + u"/view"_s;
        QVERIFY(QDir().mkpath(view));
        QString why;
        QVERIFY2(mountView(source, view, options, &why), qPrintable(why));
        const auto unmount = qScopeGuard([&] { unmountView(view); });

        // The rescan is a minute away: only the notifications can make it prompt.
        const QString config = dir.path() + u"/kestrad.conf"_s;
        QVERIFY(writeFile(config,
                          u"scan_directory = %1\nstore = %2\naudit_log = %3\nrescan_seconds = 60\n"
                          "account.%4 = %5\n"_s
                              .arg(view, m_store, dir.path() + u"/audit.log"_s, platform::currentAccountName(), kHdesk)
                              .toUtf8()));
        QProcess agent;
        agent.setProcessChannelMode(QProcess::MergedChannels);
        agent.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s, {u"--allow-root"_s, u"--config"_s, config});
        QVERIFY(agent.waitForStarted());
        const auto stopAgent = qScopeGuard([&] {
            agent.terminate();
            if (!agent.waitForFinished(10000))
                agent.kill();
            agent.waitForFinished(10000);
        });
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += agent.readAll()).contains("serving") || said.contains("scan directory"),
                                 10000);

        const QString user = kHdesk;
        QString exchangePath;
        SystemClock clock;
        SeededRandom random;
        random.seed(clock.secondsSinceMidnight());
        Exchange exchange({view, user, exchangePath}, clock, random);
        QElapsedTimer timer;
        timer.start();
        const SendStatus sent = exchange.SendRequest({u"JQUINCE"_s, u"INQUIRE"_s}, RequestStyle::Plain);
        if (!ownersKept) {
            QVERIFY(!sent.ok);
            QVERIFY2(sent.reason.contains(kOwnersNotKept), qPrintable(sent.reason));
            QVERIFY2(timer.elapsed() < 1000, "the operator is told at once, not after a wait");
            // Nothing is left in the folder for anyone to remove.
            QCOMPARE(QDir(source).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
            // The administrator reads the same in the agent's log.
            QTRY_VERIFY_WITH_TIMEOUT((said += agent.readAll()).contains(agentSays), 10000);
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
        said += agent.readAll();
        if (agentSays.isEmpty())
            QVERIFY2(!said.contains("the scan directory"), said.constData());
        else
            QVERIFY2(said.contains(agentSays), said.constData());
    }
};

QTEST_GUILESS_MAIN(TestShare)
#include "tst_share.moc"
