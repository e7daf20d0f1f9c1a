// The program's wait and read against answers that are not the agent's: a
// file of another account, a link, a second name of another answer. None is
// ever read; the wait goes on until the agent's own answer comes. And an
// answer whose name goes away after the wait accepted it is read all the same.
// Cases that need another account chown files, which needs root (as in CI);
// without it they fail and say so.
#include "Exchange.h"
#include "FakeClock.h"
#include "FakeRandom.h"
#include "MainCode.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace testsupport;

class TestExchangeTrust : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    MainCode m_state;
    FakeClock m_clock;
    FakeRandom m_random;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(emptyFolder(m_dir.path()));
        m_state = MainCode();
        m_state.ScanDirectory = m_dir.path();
        m_state.UserObjectName = u"JQUINCE"_s;
        m_state.ExchangePath = m_dir.path() + u"/JA1B2C3D"_s;
        m_clock = FakeClock();
    }

    void forgedAnswerIsNeverShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another account's file") << u"foreign"_s;
        QTest::newRow("a link to another answer") << u"symlink"_s;
        QTest::newRow("a second name of another answer") << u"hardlink"_s;
    }
    void forgedAnswerIsNeverShown()
    {
        QFETCH(QString, kind);
        const QString answer = m_state.ExchangePath + u".2ND"_s;
        // An operator's earlier answer, which a forger may point at.
        const QString earlier = m_dir.path() + u"/JEARLIER.2ND"_s;
        QVERIFY(writeFile(earlier, "NETWORK NAME: ADMIN.IT.HQ.ACME\r\n"));
        if (kind == "foreign"_L1) {
            QVERIFY(writeFile(answer, "NETWORK NAME: FORGED.HQ.ACME\r\nSUCCESSFUL\r\n"));
            QVERIFY2(::lchown(QFile::encodeName(answer).constData(), 12345, gid_t(-1)) == 0,
                     "chown needs root: run this test as root");
        } else if (kind == "symlink"_L1) {
            QVERIFY(QFile::link(earlier, answer));
        } else {
            QVERIFY(::link(QFile::encodeName(earlier).constData(), QFile::encodeName(answer).constData()) == 0);
        }

        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        m_clock.setAutoAdvanceMs(500);
        QCOMPARE(exchange.AwaitResponse(3), WaitResult::TimeOut);
        const ReadResult forced = exchange.ReadResponse();
        QVERIFY(!forced.ok);
        QVERIFY(forced.pairs.isEmpty());
        QVERIFY(QFile::exists(answer) || QFileInfo(answer).isSymLink());

        // The agent replaces what stood in the way: that answer is taken.
        QVERIFY(QFile::remove(answer));
        QVERIFY(writeFile(answer, "SUCCESSFUL\r\n"));
        m_clock.setAutoAdvanceMs(0);
        QCOMPARE(exchange.AwaitResponse(3), WaitResult::Ready);
        const ReadResult read = exchange.ReadResponse();
        QVERIFY2(read.ok, qPrintable(read.reason));
        QCOMPARE(read.pairs.size(), 1);
        QCOMPARE(read.pairs.first().key, u"SUCCESSFUL"_s);
    }

    // An answer whose name goes once the wait has accepted it is still read.
    void acceptedAnswerThatVanishesIsRead()
    {
        const QString answer = m_state.ExchangePath + u".2ND"_s;
        QVERIFY(writeFile(answer, "SUCCESSFUL\r\n"));
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        QCOMPARE(exchange.AwaitResponse(3), WaitResult::Ready);
        QVERIFY(QFile::remove(answer));
        const ReadResult read = exchange.ReadResponse();
        QVERIFY2(read.ok, qPrintable(read.reason));
        QCOMPARE(read.pairs.size(), 1);
        QCOMPARE(read.pairs.first().key, u"SUCCESSFUL"_s);
    }
};

QTEST_GUILESS_MAIN(TestExchangeTrust)
#include "tst_exchangetrust.moc"
