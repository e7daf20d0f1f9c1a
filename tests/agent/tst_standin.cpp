// Two agents on one scan directory, one standing in for the other: kestrad
// processes A and B, each with a name of its own, serve one store. A burst of
// changes is written, A is killed (SIGKILL) while it is in the middle of one,
// and B serves the rest: every request is answered, none is left claimed, and
// no change is made twice (the concurrent-login limits count every "ALOGIN"
// that took effect).
#include "DirectoryStore.h"
#include "LdifImport.h"
#include "Process.h"
#include "ResponseFile.h"
#include "TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
// Users with a concurrent-login limit: each "ALOGIN" that takes effect raises it by one.
const QStringList kCounted = {u"JQUINCE.ORCHARD.HQ.ACME"_s, u"JQUINTON.SALES.ACME"_s, u"KCHERRY.HQ.ACME"_s};
const QStringList kChanged = {u"PPEAR.ORCHARD.HQ.ACME"_s, u"BPLUM.NORTH.SALES.ACME"_s, u"MQUINCE.WAREHOUSE.ACME"_s};
constexpr int kBurst = 150;
constexpr int kWaitMs = 30000;

QStringList namesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden);
}

// A running kestrad with what it said on standard error.
class RunningAgent
{
public:
    bool start(const QString& configPath)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + u"/kestrad"_s);
        m_process.setArguments({u"--allow-root"_s, u"--config"_s, configPath});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        return m_process.waitForStarted();
    }
    QString err()
    {
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }
    bool isServing() { return err().contains(u"serving "_s); }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    ~RunningAgent()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                kill();
        }
    }

private:
    QProcess m_process;
    QString m_err;
};

} // namespace

class TestStandIn : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_scan;
    QString m_store;

    QString configFor(const QString& name)
    {
        const QString path = m_tmp.path() + u"/"_s + name + u".conf"_s;
        const QString text =
            u"seed = 17\nscan_directory = %1\nstore = %2\naudit_log = %3\naccount.%4 = %5\nagent_name = %6\n"
            "rescan_seconds = 0.5\nrequests_per_minute = 0\n"_s.arg(
                m_scan, m_store, m_tmp.path() + u"/audit-"_s + name + u".log"_s, platform::currentAccountName(),
                kHdesk, name);
        return writeFile(path, text.toUtf8()) ? path : QString();
    }

    int concurrentLogins(const QString& dotted)
    {
        auto store = directory::DirectoryStore::open(m_store, directory::DirectoryStore::Mode::ReadOnly);
        if (!store.ok())
            return -1;
        const auto e = store.value->findByDotted(dotted);
        if (!e.ok())
            return -1;
        return store.value->accountState(e.value->id)
            .value.value_or(directory::AccountState{})
            .maxConcurrentLogins.value_or(-1);
    }

    // Published as the program does: written under another name, then renamed into place.
    bool publish(const QString& exchange, const QStringList& lines)
    {
        const QString final = m_scan + u'/' + exchange + u".1ST"_s;
        return writeFile(final + u".0a.tmp"_s, requestBytes(lines)) && QFile::rename(final + u".0a.tmp"_s, final);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_scan = makeScanDirectory(m_tmp);
        QVERIFY(!m_scan.isEmpty());
        m_store = m_tmp.path() + u"/store.kdir"_s;
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), m_store);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
    }

    void killedMidBurst()
    {
        const QString configA = configFor(u"A"_s);
        const QString configB = configFor(u"B"_s);
        QVERIFY(!configA.isEmpty() && !configB.isEmpty());
        QHash<QString, int> before;
        for (const QString& user : kCounted)
            before[user] = concurrentLogins(user);

        RunningAgent a;
        RunningAgent b;
        QVERIFY(a.start(configA) && b.start(configB));
        QTRY_VERIFY_WITH_TIMEOUT(a.isServing() && b.isServing(), kWaitMs);

        // Each request its own exchange name. Mostly "ALOGIN", whose effect
        // counts; now and then a password change (slow: the store hashes it)
        // and a group change (which the program never waits for: no answer).
        QHash<QString, QString> countedUser; // exchange -> user whose limit it raises
        QSet<QString> unanswered;
        for (int i = 0; i < kBurst; ++i) {
            const QString exchange = u"H%1"_s.arg(i, 7, 10, QChar(u'0'));
            const QString changed = kChanged.at(i / 10 % kChanged.size());
            QStringList lines;
            switch (i % 10) {
            case 1: lines = {kHdesk, changed, u"CHANGE"_s}; break;
            case 2:
                unanswered.insert(exchange);
                lines = {kHdesk, changed, u"GROUPMODIFY"_s,
                         (i / 10 % 2 ? u"Del-Group:REMOTE.ACME"_s : u"Add-Group:REMOTE.ACME"_s)};
                break;
            default:
                countedUser.insert(exchange, kCounted.at(i % kCounted.size()));
                lines = {kHdesk, countedUser.value(exchange), u"ALOGIN"_s};
            }
            QVERIFY(publish(exchange, lines));
        }
        const int answered = kBurst - int(unanswered.size());

        // A is killed while a change of its own is under way (its journal is
        // there), once the burst is well begun.
        const QString claimedA = m_scan + u"/claimed/A"_s;
        QTRY_VERIFY_WITH_TIMEOUT(namesIn(m_scan, u"*.2ND"_s).size() >= answered / 5, kWaitMs);
        QElapsedTimer waited;
        waited.start();
        while (namesIn(claimedA, u"*.journal"_s).isEmpty() && waited.elapsed() < kWaitMs
               && !namesIn(m_scan, u"*.1ST"_s).isEmpty()) {}
        a.kill();
        const QStringList leftByA = namesIn(claimedA, u"*.1ST"_s);
        qInfo("A left %lld request(s) claimed: %s", qlonglong(leftByA.size()), qPrintable(leftByA.join(u' ')));

        QTRY_COMPARE_WITH_TIMEOUT(namesIn(m_scan, u"*.2ND"_s).size(), answered, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(namesIn(claimedA, u"*"_s).isEmpty(), kWaitMs);
        QCOMPARE(namesIn(m_scan, u"*.1ST"_s), QStringList{});
        QTRY_VERIFY_WITH_TIMEOUT(namesIn(m_scan + u"/claimed/B"_s, u"*"_s).isEmpty(), kWaitMs);
        if (!leftByA.isEmpty())
            QVERIFY2(b.err().contains(u"standing in for the agent A"_s), qPrintable(b.err()));

        // Answered once: each exchange has its answer (but a group change) and
        // at least one audit line (two only where a stop fell between writing
        // it and noting it).
        const QString audit = QString::fromUtf8(readFile(m_tmp.path() + u"/audit-A.log"_s))
            + QString::fromUtf8(readFile(m_tmp.path() + u"/audit-B.log"_s));
        QHash<QString, int> successful;
        QHash<QString, int> unsure; // answered that the agent stopped while carrying it out
        for (int i = 0; i < kBurst; ++i) {
            const QString exchange = u"H%1"_s.arg(i, 7, 10, QChar(u'0'));
            const qsizetype lines = audit.count(u'\t' + exchange + u'\t');
            QVERIFY2(lines == 1 || lines == 2, qPrintable(exchange));
            const QList<ResponsePair> answer = parseResponse(readFile(m_scan + u'/' + exchange + u".2ND"_s));
            QVERIFY2(answer.isEmpty() == unanswered.contains(exchange), qPrintable(exchange));
            if (!countedUser.contains(exchange))
                continue;
            const QString user = countedUser.value(exchange);
            if (keysOf(answer) == QStringList{u"SUCCESSFUL"_s})
                ++successful[user];
            else if (valuesOf(answer, u"KESTRA ERROR"_s).join(u' ').contains(u"agent stopped"_s))
                ++unsure[user];
            else
                QFAIL(qPrintable(exchange + u": "_s + keysOf(answer).join(u", "_s)));
        }
        // Nothing twice: a limit rose by exactly the changes answered as made,
        // and at most by those whose answer says the agent stopped on them.
        for (const QString& user : kCounted) {
            const int rise = concurrentLogins(user) - before.value(user);
            QVERIFY2(rise >= successful.value(user) && rise <= successful.value(user) + unsure.value(user),
                     qPrintable(u"%1 rose by %2; %3 answered as made, %4 not known"_s.arg(user).arg(rise).arg(
                         successful.value(user)).arg(unsure.value(user))));
        }
    }
};

QTEST_GUILESS_MAIN(TestStandIn)

#include "tst_standin.moc"
