// Finding a caller without any server: the table of keys on the store
// (FindTable; the same table runs against a slapd in tst_findhandler_ldap),
// and the requests the handler refuses before any search.
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "FindTable.h"
#include "HandlerTable.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

class TestFindHandler : public FindTable
{
    Q_OBJECT

public:
    TestFindHandler()
        : FindTable(directoryBackends({"store"}))
    {}

private Q_SLOTS:
    // Bad input gets a reason and never reaches the directory: the fake
    // directory cannot search by any key, so a search would be answered with
    // "not supported" instead.
    void refusedBeforeAnySearch_data()
    {
        QTest::addColumn<QStringList>("request"); // line 2 and on
        QTest::addColumn<QString>("why");
        const QString onlyWildcards = u"a value of only \"*\" would list every user; give part of it"_s;
        QTest::newRow("empty value") << QStringList{u""_s, u"FIND MAIL"_s} << u"line 2 holds nothing to search for"_s;
        QTest::newRow("spaces only") << QStringList{u"   "_s, u"FIND FULLNAME"_s}
                                     << u"line 2 holds nothing to search for"_s;
        QTest::newRow("only a wildcard") << QStringList{u"*"_s, u"FIND FULLNAME"_s} << onlyWildcards;
        QTest::newRow("wildcards and separators") << QStringList{u"* - (*)"_s, u"FIND TELEPHONE"_s} << onlyWildcards;
        QTest::newRow("letters in a number")
            << QStringList{u"+44 1233 ext 12"_s, u"FIND TELEPHONE"_s}
            << u"a telephone number holds only digits, \"+\", \"*\", spaces, dashes, dots, slashes and brackets"_s;
        QTest::newRow("a tab") << QStringList{u"j\tquince"_s, u"FIND FULLNAME"_s}
                               << u"the value on line 2 holds characters that cannot be searched for"_s;
        QTest::newRow("too long") << QStringList{QString(300, u'x'), u"FIND MAIL"_s}
                                  << u"the value on line 2 is longer than 256 characters"_s;
        QTest::newRow("unknown key")
            << QStringList{u"42"_s, u"FIND SHOESIZE"_s}
            << u"FIND cannot search by that key; it takes TELEPHONE, MAIL, FULLNAME or EMPLOYEEID"_s;
        QTest::newRow("no key") << QStringList{u"42"_s, u"FIND"_s}
                                << u"FIND needs a key: TELEPHONE, MAIL, FULLNAME or EMPLOYEEID"_s;
    }

    void refusedBeforeAnySearch()
    {
        QFETCH(QStringList, request);
        QFETCH(QString, why);
        QString noTree;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&noTree);
        QVERIFY2(fake, qPrintable(noTree));
        FakeClock clock;
        const AgentConfig config = configFor(kHdesk);
        RequestHandler handler(config, *fake, clock);
        const Served served = serve(handler, kHdesk, request);
        QCOMPARE(served.lines, (QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: "_s + why}));
        QCOMPARE(served.handled.audit.outcome, u"BAD REQUEST"_s);
    }

    // A directory that cannot search by a key says so; the program reads "not found".
    void directoryWithoutTheKey()
    {
        QString noTree;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&noTree);
        QVERIFY2(fake, qPrintable(noTree));
        FakeClock clock;
        const AgentConfig config = configFor(kHdesk);
        RequestHandler handler(config, *fake, clock);
        const Served served = serve(handler, kHdesk, {u"jq@acme.example"_s, u"FIND MAIL"_s});
        QCOMPARE(
            served.lines,
            (QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: searching by mail is not supported by this directory"_s}));
    }
};

QTEST_GUILESS_MAIN(TestFindHandler)
#include "tst_findhandler.moc"
