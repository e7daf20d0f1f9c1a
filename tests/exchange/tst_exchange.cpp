// The request/response exchange: exchange names, the request file,
// the wait and the response reader, against a fake agent in a temporary scan
// directory.
#include "Exchange.h"
#include "ExchangeName.h"
#include "FakeAgent.h"
#include "FakeClock.h"
#include "FakeRandom.h"
#include "MainCode.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

// Six draws that give the name "J" + "A1B2C3D".
const QList<double> kNameDraws = {0xA1 / 255.0 + 1e-9, 0xB2 / 255.0 + 1e-9, 0xC3 / 255.0 + 1e-9,
                                  0xD4 / 255.0 + 1e-9, 0xE5 / 255.0 + 1e-9, 0xF6 / 255.0 + 1e-9};

} // namespace

// QtTest runs each private slot as a test, once per row where a matching _data slot exists. The
// tests share one temporary directory, state record, clock and random source, so they depend on
// init() to undo what the previous one left.
class TestExchange : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // An Exchange built from this record works on its ExchangePath itself: after SendRequest the
    // new path can be read here, and tests that skip sending set the path here first.
    MainCode m_state;
    FakeClock m_clock;
    FakeRandom m_random;
    QString scanDir() const { return m_dir.path(); }

private Q_SLOTS:
    // Runs before each test function and before each data row, so files and state from one row
    // don't reach the next.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The directory lives as long as the test object. A leftover .1ST or .2ND file would make
        // a scripted name count as taken, or upset the checks on the directory listing.
        QVERIFY(emptyFolder(scanDir()));
        m_state = MainCode();
        m_state.ScanDirectory = scanDir();
        m_state.UserObjectName = u"JQUINCE"_s;
        // A fresh clock also drops any automatic advance that an earlier test set, which would
        // otherwise shorten the next test's waits.
        m_clock = FakeClock();
        // With an empty script the draws come from a real generator. Tests that need a known name
        // set their own script afterwards.
        m_random.setScript({}, FakeRandom::After::Real);
    }

    // A name is the upper-cased first letter or, as the jquince case shows, the letter as given,
    // followed by six draws scaled to 0..254 and written in hex without padding, all cut to eight
    // characters.
    void exchangeNames()
    {
        // "NoBody" with the real generator: N and seven upper-case hex digits
        // (rarely six, see below).
        SeededRandom real;
        // The fixed seed makes the 200 names the same on every run, so a failure can be repeated.
        real.seed(43210.5);
        for (int i = 0; i < 200; ++i) {
            const QString name = MakeExchangeName(u"NoBody"_s, real);
            QVERIFY2(name.size() == 8 || name.size() == 7, qPrintable(name));
            QVERIFY(name.startsWith(u'N'));
            for (QChar c : name.mid(1))
                QVERIFY2((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'), qPrintable(name));
        }

        // The draws give A1 B2 C3 D4 E5 F6. After the one-letter prefix only seven digits fit, so
        // D4 is cut to D and the last two draws don't show.
        FakeRandom script(kNameDraws);
        QCOMPARE(MakeExchangeName(u"jquince"_s, script), u"jA1B2C3D"_s);
        // All six draws below 16: one digit each, seven characters.
        FakeRandom small({0.0, 15.0 / 255 + 1e-9, 3.0 / 255 + 1e-9, 0.01, 0.05, 0.06});
        QCOMPARE(MakeExchangeName(u"NoBody"_s, small), u"N0F32CF"_s);
        // Draws at the edges stay within 0..254.
        FakeRandom edges({0.99999999, 1.0, -0.5, 0.0, 0.0, 0.0});
        QCOMPARE(MakeExchangeName(QString(), edges), u"FEFE0000"_s);
    }

    // A name whose request or response file is already there is drawn again.
    void takenNamesAreDrawnAgain()
    {
        // Script: first name taken by a request, second by a leftover response.
        QList<double> draws(6, 1.0 / 255 + 1e-9);    // J111111
        draws += QList<double>(6, 2.0 / 255 + 1e-9); // J222222
        draws += kNameDraws;                         // JA1B2C3D
        m_random.setScript(draws);
        QVERIFY(writeFile(scanDir() + u"/J111111.1ST"_s, "old request\r\n"));
        QVERIFY(writeFile(scanDir() + u"/J222222.2ND"_s, "SUCCESSFUL\r\n"));

        // Both names in the script are taken, one by each kind of file, so the send has to use up
        // twelve draws before it reaches the free name.
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        const SendStatus sent = exchange.SendRequest({u"JSMITH"_s, u"IRESET"_s}, RequestStyle::Plain);
        QVERIFY2(sent.ok, qPrintable(sent.reason));
        QCOMPARE(m_state.ExchangePath, scanDir() + u"/JA1B2C3D"_s);
        QCOMPARE(readFile(scanDir() + u"/J111111.1ST"_s), QByteArray("old request\r\n"));
        QVERIFY(QFile::exists(scanDir() + u"/J222222.2ND"_s));

        // The request itself is never written over an existing file.
        const FileOutcome again = FileOps::system().createNew(exchange.requestPath(), "other\r\n", true);
        // Creating a file over an existing one has to fail with its own status, and the check
        // below shows that the first request kept its bytes.
        QCOMPARE(again.status, FileStatus::Exists);
        QCOMPARE(readFile(exchange.requestPath()), QByteArray("JQUINCE\r\nJSMITH\r\nIRESET\r\n"));
    }

    void fullExchange_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("plain") << int(RequestStyle::Plain);
        QTest::newRow("exclusive") << int(RequestStyle::Exclusive);
    }
    // Follows one request from sending through waiting to reading, once for each request style.
    // The style must not change the bytes, the file mode or the outcome.
    void fullExchange()
    {
        QFETCH(int, style);
        m_random.setScript(kNameDraws);
        FakeAgent agent(scanDir());
        // The padding, the lower case and the space before the colon are deliberate: the reader
        // has to trim and upper-case keys, while values keep their case.
        agent.respond({u"  successful  "_s, u"NETWORK NAME: JSMITH.SALES.ACME"_s, u"FULL NAME : Jürgen Müller €"_s});
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);

        const SendStatus sent = exchange.SendRequest({u"Jürgen €"_s, u"IRESET"_s}, static_cast<RequestStyle>(style));
        QVERIFY2(sent.ok, qPrintable(sent.reason));
        const QString request = scanDir() + u"/JA1B2C3D.1ST"_s;
        QCOMPARE(exchange.requestPath(), request);
        // The operator's name comes first, then the given lines, each ended by CR LF. Text is
        // written in the single-byte code page, where ü is FC and € is 80, not as UTF-8.
        QCOMPARE(readFile(request), QByteArray("JQUINCE\r\nJ\xFCrgen \x80\r\nIRESET\r\n"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(request).constData(), &st), 0);
        // The scan directory is the sender's own here: nobody else reads the request.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        // Nothing but the request is left behind by the writer.
        QCOMPARE(QDir(scanDir()).entryList(QDir::Files | QDir::Hidden), QStringList{u"JA1B2C3D.1ST"_s});

        QCOMPARE(exchange.AwaitResponse(Exchange::kFixedWait), WaitResult::Ready);
        QCOMPARE(agent.requests().size(), 1);
        QCOMPARE(agent.requests().first().lines, (QStringList{u"JQUINCE"_s, u"Jürgen €"_s, u"IRESET"_s}));

        const ReadResult read = exchange.ReadResponse();
        QVERIFY2(read.ok, qPrintable(read.reason));
        QCOMPARE(read.pairs.size(), 3);
        QCOMPARE(read.pairs[0].key, u"SUCCESSFUL"_s);
        // A line without a colon becomes a key with an empty value.
        QCOMPARE(read.pairs[0].value, QString());
        QCOMPARE(read.pairs[1].key, u"NETWORK NAME"_s);
        QCOMPARE(read.pairs[1].value, u"JSMITH.SALES.ACME"_s);
        QCOMPARE(read.pairs[2].value, u"Jürgen Müller €"_s);
        // A successful read removes the response but leaves the request in place.
        QVERIFY(!QFile::exists(exchange.responsePath()));
        QVERIFY(QFile::exists(request));
    }

    // Each row gives raw response bytes and the pairs expected from them. CR LF, a lone CR and a
    // lone LF each end one line, and only the first colon splits key from value.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected"); // "KEY=value" per pair
        QTest::newRow("empty file") << QByteArray() << QStringList();
        QTest::newRow("lower case with spaces") << QByteArray("  successful  \r\n") << QStringList{u"SUCCESSFUL="_s};
        QTest::newRow("spaced colon") << QByteArray("NOT FOUND : x\r\n") << QStringList{u"NOT FOUND=x"_s};
        QTest::newRow("further colons") << QByteArray("A:B:C\r\n") << QStringList{u"A=B:C"_s};
        QTest::newRow("value keeps case") << QByteArray("city: New York\r\n") << QStringList{u"CITY=New York"_s};
        // An empty line in the middle still counts and gives a pair with empty key and value, so
        // the positions of later pairs hold.
        QTest::newRow("empty line") << QByteArray("A\r\n\r\nB\r\n") << QStringList{u"A="_s, u"="_s, u"B="_s};
        QTest::newRow("CR only") << QByteArray("A:1\rB:2\r") << QStringList{u"A=1"_s, u"B=2"_s};
        QTest::newRow("LF only") << QByteArray("A:1\nB:2\n") << QStringList{u"A=1"_s, u"B=2"_s};
        QTest::newRow("LF CR is two ends") << QByteArray("A\n\rB") << QStringList{u"A="_s, u"="_s, u"B="_s};
        QTest::newRow("no final line end") << QByteArray("A:1\r\nB:2") << QStringList{u"A=1"_s, u"B=2"_s};
        // The length 14 is given because the bytes contain NUL, where the constructor would
        // otherwise stop. It must be changed along with the literal.
        QTest::newRow("NUL bytes") << QByteArray("A\0B:x\0y\r\nC:z\r\n", 14)
                                   << QStringList{u"A\u0000B=x\u0000y"_s, u"C=z"_s};
        QTest::newRow("code page") << QByteArray("NAME:M\xFCller \x80\x9F\r\n") << QStringList{u"NAME=Müller €Ÿ"_s};
        // The value is 4 MiB long, so the size limit tested in unreadableResponse has to stay
        // above that.
        QTest::newRow("long line") << (QByteArray("K:") + QByteArray(4 << 20, 'v'))
                                   << QStringList{u"K="_s + QString(4 << 20, u'v')};
    }
    void reader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        // The path is set by hand and no wait comes first: ReadResponse can also open the file by
        // itself.
        m_state.ExchangePath = scanDir() + u"/JREAD"_s;
        QVERIFY(writeFile(m_state.ExchangePath + u".2ND"_s, bytes));
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        const ReadResult read = exchange.ReadResponse();
        QVERIFY2(read.ok, qPrintable(read.reason));
        QStringList got;
        for (const ResponsePair& pair : read.pairs)
            got << pair.key + u'=' + pair.value;
        QCOMPARE(got, expected);
        QVERIFY(!QFile::exists(exchange.responsePath()));
    }

    // Too large, or not a file at all: an open failure, and the file stays.
    void unreadableResponse()
    {
        m_state.ExchangePath = scanDir() + u"/JBIG"_s;
        const QString big = m_state.ExchangePath + u".2ND"_s;
        {
            // The inner block closes the file before the reader looks at it.
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One byte over the limit is the smallest size that must be refused.
            QVERIFY(file.resize(Exchange::kMaxResponseBytes + 1)); // sparse: nothing is really written
        }
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        const ReadResult tooLarge = exchange.ReadResponse();
        QVERIFY(!tooLarge.ok);
        QVERIFY2(tooLarge.reason.contains(big), qPrintable(tooLarge.reason));
        QVERIFY(QFile::exists(big));

        // The agent's answer cannot be opened: the wait ends at once and the
        // read reports it.
        m_clock.setAutoAdvanceMs(1);
        FakeAgent agent(scanDir());
        agent.makeNextResponseUnreadable();
        agent.respond({u"SUCCESSFUL"_s});
        // Sending draws a new name, so the exchange moves on from JBIG and the oversized file no
        // longer matters.
        QVERIFY(exchange.SendRequest({u"JSMITH"_s, u"RESET"_s}, RequestStyle::Plain).ok);
        QCOMPARE(exchange.AwaitResponse(Exchange::kFixedWait), WaitResult::Ready);
        // The clock gains 1 ms per reading, so a small total means few readings and an early end.
        QVERIFY(m_clock.monotonicMs() < 15000);
        const ReadResult read = exchange.ReadResponse();
        QVERIFY(!read.ok);
        QVERIFY2(read.reason.contains(exchange.responsePath()), qPrintable(read.reason));
        // The fake agent's unreadable answer is a directory, which the failed read must leave in
        // place.
        QVERIFY(QFileInfo(exchange.responsePath()).isDir());
    }

    void timeOut()
    {
        FakeAgent agent(scanDir()); // never answers
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        QVERIFY(exchange.SendRequest({u"JSMITH"_s, u"INQUIRE"_s}, RequestStyle::Exclusive).ok);
        // This is one second short of 24 hours in milliseconds, so the wait runs across the point
        // where a time-of-day clock would return to zero.
        m_clock.setMonotonicMs(86'399'000); // the time of day plays no part
        m_clock.setAutoAdvanceMs(1000);
        QCOMPARE(exchange.AwaitResponse(Exchange::kFixedWait), WaitResult::TimeOut);
        QCOMPARE(agent.requests().size(), 1);
        QVERIFY(!QFile::exists(exchange.responsePath()));

        // The wait is 15 times the setting: 9999 gives 149985, and 32767 gives 491505, which would
        // not fit in 16 bits.
        QCOMPARE(Exchange::setBasedWait(9999), qint64(149985));
        QCOMPARE(Exchange::setBasedWait(32767), qint64(491505));
    }

    // The decision rests on the clock read after the last probe: a response
    // found just as the deadline passes is still a time-out, and it stays.
    void foundAtTheDeadlineIsTimeOut()
    {
        m_state.ExchangePath = scanDir() + u"/JLATE"_s;
        QVERIFY(writeFile(m_state.ExchangePath + u".2ND"_s, "SUCCESSFUL\r\n"));
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        m_clock.setAutoAdvanceMs(600); // start 0, probe at 600, final reading 1200
        QCOMPARE(exchange.AwaitResponse(1), WaitResult::TimeOut);
        QVERIFY(QFile::exists(exchange.responsePath()));
        m_clock.setAutoAdvanceMs(0);
        // With the clock standing still the same file is accepted, which shows that the lateness
        // alone caused the time-out.
        QCOMPARE(exchange.AwaitResponse(1), WaitResult::Ready);
    }

    // An agent that keeps its response locked is waited for.
    void lockedResponseIsNotReady()
    {
        m_state.ExchangePath = scanDir() + u"/JLOCK"_s;
        const QString response = m_state.ExchangePath + u".2ND"_s;
        QVERIFY(writeFile(response, "SUCCESSFUL\r\n"));
        const int fd = ::open(QFile::encodeName(response).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        // A flock lock belongs to the open file description, so it also blocks another open made
        // by this same process. That lets the test play the agent without a second process.
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        // Time has to move on with each reading, or the wait on the locked file would not reach
        // its deadline.
        m_clock.setAutoAdvanceMs(500);
        QCOMPARE(exchange.AwaitResponse(3), WaitResult::TimeOut);
        ::close(fd);
        // Closing the only descriptor released the lock, so the unchanged file is now ready.
        QCOMPARE(exchange.AwaitResponse(3), WaitResult::Ready);
    }

    void unwritableScanDirectory()
    {
        // The subdirectory is not created, so making the request file fails with ENOENT.
        m_state.ScanDirectory = scanDir() + u"/missing"_s;
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        const SendStatus sent = exchange.SendRequest({u"JSMITH"_s, u"IRESET"_s}, RequestStyle::Plain);
        QVERIFY(!sent.ok);
        QVERIFY2(sent.reason.contains(exchange.requestPath()), qPrintable(sent.reason));
        // The system's own reason follows the path, in whatever language the system speaks.
        QVERIFY2(sent.reason.contains(qt_error_string(ENOENT)), qPrintable(sent.reason));
        const QString message = sendFailureMessage(u"the Reset Intruder Lockout request"_s, sent);
        // The message separates its parts with a bare CR, so both checks include it.
        QVERIFY(message.startsWith(u"Unable to send the Reset Intruder Lockout request.\r"_s));
        QVERIFY(message.endsWith(u"\rNotify the Network Adminstrator."_s));
    }

    void refusedLines_data()
    {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason");
        QTest::newRow("CR LF in a line") << u"JQUINCE"_s << QStringList{u"JSMITH\r\nGROUPMODIFY"_s, u"CHANGE"_s}
                                         << u"Line 2"_s;
        QTest::newRow("LF") << u"JQUINCE"_s << QStringList{u"JSMITH"_s, u"SPECIFY pass\nword"_s} << u"Line 3"_s;
        QTest::newRow("CR in the operator") << u"JQ\rUINCE"_s << QStringList{u"JSMITH"_s, u"RESET"_s} << u"Line 1"_s;
        // The reason names the first character that the code page lacks, as a code point with
        // lower-case hex digits.
        QTest::newRow("outside the code page")
            << u"JQUINCE"_s << QStringList{u"JSMITH"_s, u"SPECIFY 密码"_s} << u"U+5bc6"_s;
    }
    void refusedLines()
    {
        QFETCH(QString, operatorName);
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        m_state.UserObjectName = operatorName;
        Exchange exchange({m_state.ScanDirectory, m_state.UserObjectName, m_state.ExchangePath}, m_clock, m_random);
        const SendStatus sent = exchange.SendRequest(lines, RequestStyle::Exclusive);
        QVERIFY(!sent.ok);
        QVERIFY2(sent.reason.contains(reason), qPrintable(sent.reason));
        // A refused request must leave no file at all, not even a partial or hidden one, since an
        // embedded line end would otherwise reach the agent as an extra line.
        QVERIFY(QDir(scanDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
