// The agent's lists of accounts ("LIST <kind>") on the in-memory fake and the
// store (tst_agentlists_ldap: on a real slapd), each holding the demo tree: which accounts each kind lists, operators
// of different reach, the protection mark, the cut at the limit, bad requests,
// the audit record, and what the handler makes of a directory that fails.
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "HandlerTable.h"
#include "ListTable.h"
#include "RequestHandler.h"
#include "WorklistHandler.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

// What the handler itself decides, on the in-memory fake.
class ListHandling : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A list is a read: nothing in the answer or its audit changes the tree,
    // and the answer's bytes are the ones the program parses.
    void answerBytes()
    {
        QString why;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&why);
        QVERIFY2(fake, qPrintable(why));
        fake->account(kPpear)->fullName = u"Pat\tPear\r\nACCOUNT: X"_s; // no field breaks a line or a column
        const AgentConfig config = configFor(kHdesk);
        const FakeClock clock(kToday);
        RequestHandler handler(config, *fake, clock);
        const Served s = serve(handler, kHdesk, {u"ACME"_s, u"LIST LOCKED"_s});
        QCOMPARE(encodeResponse(s.handled.response),
                 QByteArray("ACCOUNT: PPEAR.ORCHARD.HQ.ACME\tPat Pear  ACCOUNT: X\t\t7\t10.1.20.77\t\r\n"
                            "LIST COMPLETE: TRUE\r\n"));
        QCOMPARE(s.handled.audit.target, u"ACME"_s);
        QCOMPARE(fake->calls(FakeDirectory::Call::ResetIntruderLockout), 0);
    }

    // A bulk reset's line 4 names its batch; the audit record keeps it. A
    // bad one is refused before the directory is asked anything.
    void batchLine_data()
    {
        QTest::addColumn<QStringList>("further");
        QTest::addColumn<QString>("batch");   // kept in the record
        QTest::addColumn<QString>("refusal"); // the answer when refused; empty when reset
        QTest::newRow("a single reset") << QStringList{} << QString() << QString();
        QTest::newRow("a bulk reset") << QStringList{u"BATCH:00C0FFEE12345678"_s} << u"00C0FFEE12345678"_s
                                      << QString();
        QTest::newRow("key in any case, spaces") << QStringList{u" batch : abc "_s} << u"abc"_s << QString();
        QTest::newRow("other lines passed over") << QStringList{u"NOTE: hi"_s, u"BATCH:1"_s} << u"1"_s << QString();
        const QString bad = u"KESTRA ERROR: bad request: the BATCH line must hold 1 to 32 hexadecimal digits"_s;
        QTest::newRow("not hex") << QStringList{u"BATCH:12G4"_s} << QString() << bad;
        QTest::newRow("empty") << QStringList{u"BATCH:"_s} << QString() << bad;
        QTest::newRow("too long") << QStringList{u"BATCH:"_s + QString(33, u'A')} << QString() << bad;
        QTest::newRow("two") << QStringList{u"BATCH:1"_s, u"BATCH:2"_s} << QString()
                             << u"KESTRA ERROR: bad request: more than one BATCH line"_s;
    }

    void batchLine()
    {
        QFETCH(QStringList, further);
        QFETCH(QString, batch);
        QFETCH(QString, refusal);
        QString why;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&why);
        QVERIFY2(fake, qPrintable(why));
        const AgentConfig config = configFor(kHdesk);
        const FakeClock clock(kToday);
        RequestHandler handler(config, *fake, clock);
        const Served s = serve(handler, kHdesk, QStringList{kPpear, u"IRESET"_s} + further);
        QCOMPARE(s.handled.audit.batch, batch);
        if (refusal.isEmpty()) {
            QCOMPARE(s.lines, QStringList{u"SUCCESSFUL"_s});
            QCOMPARE(fake->calls(FakeDirectory::Call::ResetIntruderLockout), 1);
        } else {
            QCOMPARE(s.lines, QStringList{refusal});
            QCOMPARE(s.handled.audit.outcome, u"BAD REQUEST"_s);
            QCOMPARE(fake->calls(FakeDirectory::Call::ResetIntruderLockout), 0);
        }
    }

    // What the handler makes of a directory that fails or has no lists.
    void directoryFaults_data()
    {
        QTest::addColumn<FakeDirectory::Call>("call");
        QTest::addColumn<DirectoryOutcome>("outcome");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("audit");

        using Call = FakeDirectory::Call;
        QTest::newRow("a directory without lists")
            << Call::ListAccounts << DirectoryOutcome::Unsupported
            << QStringList{u"KESTRA ERROR: lists are not supported by this directory"_s} << u"NOT SUPPORTED"_s;
        QTest::newRow("unavailable") << Call::ListAccounts << DirectoryOutcome::Unavailable
                                     << QStringList{u"KESTRA ERROR: the directory is not available: down"_s}
                                     << u"FAILED"_s;
        QTest::newRow("rights cannot be read")
            << Call::HelpdeskSubtrees << DirectoryOutcome::Failed
            << QStringList{u"KESTRA ERROR: the directory failed while reading helpdesk rights: down"_s} << u"FAILED"_s;
    }

    void directoryFaults()
    {
        QFETCH(FakeDirectory::Call, call);
        QFETCH(DirectoryOutcome, outcome);
        QFETCH(QStringList, answer);
        QFETCH(QString, audit);

        QString why;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&why);
        QVERIFY2(fake, qPrintable(why));
        const AgentConfig config = configFor(kHdesk);
        const FakeClock clock(kToday);
        RequestHandler handler(config, *fake, clock);
        fake->failNext(call, outcome, 1, u"down"_s);
        const Served s = serve(handler, kHdesk, {u"ACME"_s, u"LIST LOCKED"_s});
        QCOMPARE(s.lines, answer);
        QCOMPARE(s.handled.audit.outcome, audit);
    }

    // The part of the operator's reach a list covers.
    void scopes_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("reach");
        QTest::addColumn<QStringList>("scopes");

        QTest::newRow("inside the reach")
            << u"NORTH.SALES.ACME"_s << QStringList{u"SALES.ACME"_s} << QStringList{u"NORTH.SALES.ACME"_s};
        QTest::newRow("above the reach") << u"ACME"_s << QStringList{u"SALES.ACME"_s, u"HQ.ACME"_s}
                                         << QStringList{u"SALES.ACME"_s, u"HQ.ACME"_s};
        QTest::newRow("nested rights listed once")
            << u"acme"_s << QStringList{u"NORTH.SALES.ACME"_s, u"SALES.ACME"_s} << QStringList{u"SALES.ACME"_s};
        QTest::newRow("beside the reach") << u"HQ.ACME"_s << QStringList{u"SALES.ACME"_s} << QStringList{};
        QTest::newRow("a name that only ends alike") << u"ACME"_s << QStringList{u"XACME"_s} << QStringList{};
        QTest::newRow("no rights") << u"ACME"_s << QStringList{} << QStringList{};
    }

    void scopes()
    {
        QFETCH(QString, asked);
        QFETCH(QStringList, reach);
        QFETCH(QStringList, scopes);
        QCOMPARE(listScopes(asked, reach), scopes);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#ifdef KESTRA_LIST_BACKEND
    // The same table against a real server.
    ListTable table(directoryBackends({KESTRA_LIST_BACKEND}));
    return QTest::qExec(&table, argc, argv);
#else
    ListTable table(directoryBackends({"fake", "store"}));
    ListHandling handling;
    const int failed = QTest::qExec(&table, argc, argv);
    return failed + QTest::qExec(&handling, argc, argv);
#endif
}
#include "tst_agentlists.moc"
