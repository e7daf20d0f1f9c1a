// The agent's lists of accounts ("LIST <kind>") on the in-memory fake and the
// store (tst_agentlists_ldap: on a real slapd), each holding the demo tree: which accounts each kind lists, operators
// of different reach, the protection mark, the cut at the limit, bad requests,
// the audit record, and what the handler makes of a directory that fails.
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "HandlerTable.h"
#include "RequestHandler.h"
#include "WorklistHandler.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

namespace {

const QString kOldtemp = u"OLDTEMP.WAREHOUSE.ACME"_s;

QString account(const QStringList& fields)
{
    return u"ACCOUNT: "_s + fields.join(u'\t');
}

} // namespace

// The table, on every backend this executable names.
class ListTable : public QObject
{
    Q_OBJECT

public:
    explicit ListTable(QList<BackendMaker> backends)
        : m_backends(std::move(backends))
    {}

private:
    QList<BackendMaker> m_backends;

private Q_SLOTS:
    void lists_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QStringList>("request"); // lines 2 and 3
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("bplumOverAcme"); // BPLUM is given rights over the whole tree first
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("audit"); // outcome, then the detail

        const QString complete = u"LIST COMPLETE: TRUE"_s;
        const QString bplum = account({kBplum, u"Bernard Plum"_s, u"2026-11-01 08:00:00"_s, {}, u"password"_s, {}});
        const QString oldtemp =
            account({kOldtemp, u"Seasonal Picker"_s, u"2025-10-31 18:00:00"_s, {}, u"account"_s, {}});
        for (int b = 0; b < m_backends.size(); ++b) {
            // An LDAP server keeps when the lockout began and each failure, not where it came from.
            const QString ppear = qstrcmp(m_backends.at(b).name, "ldap") == 0
                ? account({kPpear, u"Patricia Pear"_s, u"2026-11-27 07:01:10"_s, u"3"_s, {}, {}})
                : account({kPpear, u"Patricia Pear"_s, {}, u"7"_s, u"10.1.20.77"_s, {}});
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", m_backends.at(b).name, name) << b;
            };
            row("locked, whole tree") << kHdesk << QStringList{u"ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                                      << QStringList{ppear, complete} << u"SUCCESSFUL 1 account(s)"_s;
            row("expired: password and account")
                << kHdesk << QStringList{u".acme"_s, u"list expired"_s} << 1000 << false
                << QStringList{bplum, oldtemp, complete} << u"SUCCESSFUL 2 account(s)"_s;
            row("disabled") << kHdesk << QStringList{u"ACME"_s, u"LIST DISABLED"_s} << 1000 << false
                            << QStringList{account({kOldtemp, u"Seasonal Picker"_s, {}, {}, {}, {}}), complete}
                            << u"SUCCESSFUL 1 account(s)"_s;
            row("expiring within 60 days: the password")
                << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING 60"_s} << 1000 << false
                << QStringList{account(
                                   {kJquince, u"Jonathan Quince"_s, u"2027-01-15 08:00:00"_s, {}, u"password"_s, {}}),
                               complete}
                << u"SUCCESSFUL 1 account(s)"_s;
            row("expiring within 366 days: both, the first one shown")
                << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING 366"_s} << 1000 << false
                << QStringList{account({kJquince,
                                        u"Jonathan Quince"_s,
                                        u"2027-01-15 08:00:00"_s,
                                        {},
                                        u"password and account"_s,
                                        {}}),
                               complete}
                << u"SUCCESSFUL 1 account(s)"_s;
            row("one subtree") << kHdesk << QStringList{u"NORTH.SALES.ACME"_s, u"LIST EXPIRED"_s} << 1000 << false
                               << QStringList{bplum, complete} << u"SUCCESSFUL 1 account(s)"_s;
            row("narrower reach, whole tree asked")
                << kSdesk << QStringList{u"ACME"_s, u"LIST EXPIRED"_s} << 1000 << false << QStringList{bplum, complete}
                << u"SUCCESSFUL 1 account(s)"_s;
            row("narrower reach, nobody locked in it")
                << kSdesk << QStringList{u"ACME"_s, u"LIST LOCKED"_s} << 1000 << false << QStringList{complete}
                << u"SUCCESSFUL 0 account(s)"_s;
            row("a subtree out of reach")
                << kSdesk << QStringList{u"HQ.ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                << QStringList{u"ACCESS DENIED"_s} << u"ACCESS DENIED no helpdesk rights within the subtree"_s;
            row("an operator without rights")
                << kTrainee << QStringList{u"ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                << QStringList{u"ACCESS DENIED"_s} << u"ACCESS DENIED no helpdesk rights within the subtree"_s;
            row("no such subtree") << kHdesk << QStringList{u"NOWHERE.ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                                   << QStringList{u"NOT FOUND"_s} << u"NOT FOUND no such subtree"_s;
            row("a pattern for a subtree")
                << kHdesk << QStringList{u"*.ACME"_s, u"LIST LOCKED"_s} << 1000 << false
                << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: line 2 must name one subtree"_s}
                << u"NOT FOUND not a subtree's name"_s;
            row("cut at the limit") << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRED"_s} << 1 << false
                                    << QStringList{bplum, u"LIST COMPLETE: FALSE"_s}
                                    << u"SUCCESSFUL 1 account(s), cut at the limit of 1"_s;
            // Rights over the whole tree put BPLUM beyond the sales helpdesk: listed, marked.
            row("protected account marked") << kSdesk << QStringList{u"SALES.ACME"_s, u"LIST EXPIRED"_s} << 1000 << true
                                            << QStringList{account({kBplum,
                                                                    u"Bernard Plum"_s,
                                                                    u"2026-11-01 08:00:00"_s,
                                                                    {},
                                                                    u"password"_s,
                                                                    u"PROTECTED"_s}),
                                                           complete}
                                            << u"SUCCESSFUL 1 account(s)"_s;
            row("...but not to an operator whose reach covers it")
                << kHdesk << QStringList{u"SALES.ACME"_s, u"LIST EXPIRED"_s} << 1000 << true
                << QStringList{bplum, complete} << u"SUCCESSFUL 1 account(s)"_s;
            const QString usage =
                u"KESTRA ERROR: expected LIST LOCKED, LIST EXPIRED, LIST EXPIRING <days> or LIST DISABLED"_s;
            const QString days = u"KESTRA ERROR: LIST EXPIRING takes a number of days from 1 to 366"_s;
            const QString bad = u"BAD REQUEST "_s;
            row("no kind") << kHdesk << QStringList{u"ACME"_s, u"LIST"_s} << 1000 << false << QStringList{usage}
                           << bad + usage.mid(14);
            row("unknown kind") << kHdesk << QStringList{u"ACME"_s, u"LIST STUCK"_s} << 1000 << false
                                << QStringList{usage} << bad + usage.mid(14);
            row("a word after the kind") << kHdesk << QStringList{u"ACME"_s, u"LIST LOCKED NOW"_s} << 1000 << false
                                         << QStringList{usage} << bad + usage.mid(14);
            for (const char* d : {"0", "367", "-1", "7x", ""}) {
                row(qPrintable(u"expiring in \"%1\" days"_s.arg(QLatin1StringView(d))))
                    << kHdesk << QStringList{u"ACME"_s, u"LIST EXPIRING "_s + QLatin1StringView(d)} << 1000 << false
                    << QStringList{days} << bad + days.mid(14);
            }
        }
    }

    void lists()
    {
        QFETCH(int, backend);
        QFETCH(QString, operatorName);
        QFETCH(QStringList, request);
        QFETCH(int, limit);
        QFETCH(bool, bplumOverAcme);
        QFETCH(QStringList, answer);
        QFETCH(QString, audit);

        QString why;
        std::unique_ptr<DirectoryBackend> b = m_backends.at(backend).make(&why);
        QVERIFY2(b, qPrintable(why));
        if (bplumOverAcme)
            QVERIFY(b->grantHelpdeskRights(kBplum, u"ACME"_s));
        AgentConfig config = configFor(operatorName);
        config.listLimit = limit;
        const FakeClock clock(kToday);
        RequestHandler handler(config, b->directory(), clock);
        const Served s = serve(handler, operatorName, request);
        QCOMPARE(s.lines, answer);
        QCOMPARE(s.handled.audit.outcome + u' ' + s.handled.audit.detail, audit);
        if (!audit.startsWith(u"BAD REQUEST"_s)) {
            const QString kind = request.at(1).toUpper().simplified();
            QCOMPARE(s.handled.audit.verb, kind);
        }
    }
};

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
