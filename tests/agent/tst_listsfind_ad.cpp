// The lists of accounts (ListTable) and finding a caller (FindTable) against a
// Samba domain controller that the test serves on loopback with the demo tree,
// one server for both; then what only a domain has: passwords that run out
// by the domain's own reckoning, accounts that expire, and the user principal
// name and mobile number as keys.
#include "FindTable.h"
#include "HandlerTable.h"
#include "ListTable.h"

#include "FakeClock.h"
#include "LdapTime.h"
#include "RequestHandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

namespace {

const QString kJsmith = u"JSMITH.SALES.ACME"_s;

// A listed account's name and the field at `column` (1 full name, 2 when, 4 why).
QList<std::pair<QString, QString>> listed(const QStringList& lines, int column)
{
    QList<std::pair<QString, QString>> out;
    for (const QString& line : lines) {
        if (!line.startsWith(u"ACCOUNT: "_s))
            continue;
        const QStringList fields = line.mid(9).split(u'\t');
        out.append({fields.value(0), fields.value(column)});
    }
    return out;
}

// The clock at this moment: the domain reckons from the real time.
FakeClock clockNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return FakeClock(now.date(), now.time().msecsSinceStartOfDay() / 1000.0);
}

} // namespace

class AdOnly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Mail finds the user principal name as well as mail; a telephone number
    // is a mobile one as well; the operator's reach holds as ever.
    void findDomainKeys_data()
    {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QStringList>("request");
        QTest::addColumn<QString>("found");
        QTest::newRow("principal name") << kHdesk << QStringList{u"bplum@acme.TEST"_s, u"FIND MAIL"_s}
                                        << u"NETWORK NAME: "_s + kBplum;
        QTest::newRow("principal name out of reach")
            << kSdesk << QStringList{u"JQUINCE@ACME.TEST"_s, u"FIND MAIL"_s} << u"NOT FOUND"_s;
        QTest::newRow("mobile number") << kHdesk << QStringList{u"+447700900102"_s, u"FIND TELEPHONE"_s}
                                       << u"NETWORK NAME: "_s + kKcherry;
        QTest::newRow("name with runs of spaces")
            << kHdesk << QStringList{u"katherine   CHERRY"_s, u"FIND FULLNAME"_s} << u"NETWORK NAME: "_s + kKcherry;
    }

    void findDomainKeys()
    {
        QFETCH(QString, operatorName);
        QFETCH(QStringList, request);
        QFETCH(QString, found);
        QString why;
        std::unique_ptr<DirectoryBackend> b = directoryBackends({"ad"}).first().make(&why);
        QVERIFY2(b, qPrintable(why));
        FakeClock clock;
        const AgentConfig config = configFor(operatorName);
        RequestHandler handler(config, b->directory(), clock);
        const Served s = serve(handler, operatorName, request);
        QVERIFY2(s.lines.contains(found), qPrintable(s.lines.join(u" | "_s)));
    }

    // Every password of the demo domain was set when the domain was made (at
    // most a month ago, with a maximum age of 90 days): within 100 days they
    // all run out, within 30 days none does. An account that expires within
    // 30 days is listed for that, at its moment. Last, since it changes the
    // domain and the next backend would need a fresh copy.
    void expiring()
    {
        QString why;
        std::unique_ptr<DirectoryBackend> b = directoryBackends({"ad"}).first().make(&why);
        QVERIFY2(b, qPrintable(why));
        const FakeClock clock = clockNow();
        const AgentConfig config = configFor(kHdesk);
        RequestHandler handler(config, b->directory(), clock);

        const Served soon = serve(handler, kHdesk, {u"SALES.ACME"_s, u"LIST EXPIRING 100"_s});
        // BPLUM's password has expired already; KCHERRY's never does (not in SALES anyway).
        const QList<std::pair<QString, QString>> reasons = listed(soon.lines, 4);
        const QList<std::pair<QString, QString>> expected{
            {kJquinton, u"password"_s}, {kJsmith, u"password"_s}, {kSdesk, u"password"_s}};
        QCOMPARE(reasons, expected);
        const QDateTime now = QDateTime::currentDateTime();
        for (const auto& [name, when] : listed(soon.lines, 2)) {
            const QDateTime at = QDateTime::fromString(when, u"yyyy-MM-dd hh:mm:ss"_s);
            QVERIFY2(at > now.addDays(55) && at <= now.addDays(100), qPrintable(name + u": "_s + when));
        }
        QCOMPARE(soon.lines.constLast(), u"LIST COMPLETE: TRUE"_s);

        const QDateTime ends = QDateTime(now.date().addDays(10), QTime(17, 30));
        QVERIFY(b->setValues(kJsmith, u"accountExpires"_s, {QString::number(ldapclient::toFileTime(ends.toUTC()))}));
        const Served month = serve(handler, kHdesk, {u"ACME"_s, u"LIST EXPIRING 30"_s});
        QCOMPARE(month.lines,
                 QStringList({u"ACCOUNT: %1\tJohn Smith\t%2\t\taccount\t"_s.arg(
                                  kJsmith, ends.toString(u"yyyy-MM-dd hh:mm:ss"_s)),
                              u"LIST COMPLETE: TRUE"_s}));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FindTable find(directoryBackends({"ad"}));
    ListTable lists(directoryBackends({"ad"}));
    AdOnly adOnly;
    int failed = QTest::qExec(&find, argc, argv);
    failed += QTest::qExec(&lists, argc, argv);
    return failed + QTest::qExec(&adOnly, argc, argv);
}
#include "tst_listsfind_ad.moc"
