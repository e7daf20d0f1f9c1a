/*
 * Runs FIND requests against the directory of each backend handed to the constructor and checks
 * whom the answer names. The _data slots cross the cases with the backends; a row carries a
 * backend's index, so its directory is made only when the row runs. The test slots then take the
 * same steps: makeBackend() for the directory with two extra values, configFor() for the operator,
 * a handler on top of both, and serve() for the request. The first pair compares just the lines
 * whoLines() picks; the second compares whole answers with an inquiry's.
 */
#include "FindTable.h"

#include "FakeClock.h"
#include "HandlerTable.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

namespace {

// The values the demo tree lacks, added to each backend before a case.
bool addCallerValues(DirectoryBackend& b)
{
    // Rows ask for these values in another case, such as e-1001 for E-1001, so they pass only if
    // the search ignores case. If the first value cannot be set, the second is not tried.
    return b.setValues(kJquinton, u"mail"_s, {u"Julia.Quinton@acme.example"_s})
        && b.setValues(kJquince, u"employeeNumber"_s, {u"E-1001"_s});
}

// The lines that say who was found.
QStringList whoLines(const QStringList& lines)
{
    // Refusals and errors are kept beside the names, so an unexpected one shows up in the
    // comparison instead of as an empty list. The order of the answer is kept, since it tells the
    // shown user from the further matches.
    QStringList who;
    for (const QString& line : lines) {
        if (line.startsWith(u"NETWORK NAME:"_s) || line.startsWith(u"KESTRA DUPLICATE NAME:"_s)
            || line.startsWith(u"NOT FOUND"_s) || line.startsWith(u"ACCESS DENIED"_s)
            || line.startsWith(u"KESTRA ERROR"_s))
            who.append(line);
    }
    return who;
}

} // namespace

FindTable::FindTable(QList<BackendMaker> backends, QObject* parent)
    : QObject(parent)
    , m_backends(std::move(backends))
{}

std::unique_ptr<DirectoryBackend> FindTable::makeBackend(int index)
{
    QString why;
    std::unique_ptr<DirectoryBackend> b = m_backends.at(index).make(&why);
    // qFail() records the failure but does not leave the function, so a null pointer still reaches
    // the caller, which must check it before use.
    if (!b)
        QTest::qFail(qPrintable(u"no %1 directory: %2"_s.arg(QLatin1StringView(m_backends.at(index).name), why)),
                     __FILE__, __LINE__);
    else if (!addCallerValues(*b))
        QTest::qFail("the test's mail and employee number cannot be set", __FILE__, __LINE__);
    return b;
}

void FindTable::finds_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("operatorName");
    QTest::addColumn<QStringList>("request"); // line 2 and on
    QTest::addColumn<QStringList>("answer");  // whoLines()

    const QString jquince = u"NETWORK NAME: "_s + kJquince;
    const QString jquinton = u"NETWORK NAME: "_s + kJquinton;
    struct Case
    {
        const char* name;
        QString operatorName;
        QStringList request;
        QStringList answer;
    };
    const QList<Case> cases{
        {"telephone as stored", kHdesk, {u"+44 1233 555 0101"_s, u"FIND TELEPHONE"_s}, {jquince}},
        {"telephone run together", kHdesk, {u"+4412335550101"_s, u"FIND TELEPHONE"_s}, {jquince}},
        {"telephone, last digits", kHdesk, {u"*555-0142"_s, u"FIND TELEPHONE"_s}, {jquinton}},
        {"mail in another case", kHdesk, {u"julia.quinton@ACME.EXAMPLE"_s, u"FIND MAIL"_s}, {jquinton}},
        {"employee number", kHdesk, {u"e-1001"_s, u"FIND EMPLOYEEID"_s}, {jquince}},
        {"full name", kHdesk, {u"jonathan quince"_s, u"FIND FULLNAME"_s}, {jquince}},
        // Further matches first, as the chooser reads them; the first in name order is shown.
        {"several full names",
         kHdesk,
         {u"J* Quin*"_s, u"FIND FULLNAME"_s},
         {u"KESTRA DUPLICATE NAME: "_s + kJquinton, jquince}},
        {"several full names, first only", kHdesk, {u"J* Quin*"_s, u"FIND FULLNAME"_s, u"FIRSTONLY"_s}, {jquince}},
        // An operator of the sales office finds only the users there.
        {"narrow reach, several names", kSdesk, {u"J* Quin*"_s, u"FIND FULLNAME"_s}, {jquinton}},
        {"narrow reach, number outside it", kSdesk, {u"+44 1233 555 0101"_s, u"FIND TELEPHONE"_s}, {u"NOT FOUND"_s}},
        {"no such mail", kHdesk, {u"nobody@acme.example"_s, u"FIND MAIL"_s}, {u"NOT FOUND"_s}},
    };
    // The backend's name goes in front of the case's, which keeps row names apart when several
    // backends run the same case.
    for (int b = 0; b < m_backends.size(); ++b) {
        for (const Case& c : cases)
            QTest::addRow("%s: %s", m_backends.at(b).name, c.name) << b << c.operatorName << c.request << c.answer;
    }
}

void FindTable::finds()
{
    QFETCH(int, backend);
    QFETCH(QString, operatorName);
    QFETCH(QStringList, request);
    QFETCH(QStringList, answer);
    std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
    QVERIFY(b);
    FakeClock clock;
    const AgentConfig config = configFor(operatorName);
    // The directory, the configuration and the clock are declared before the handler, so they are
    // destroyed after it.
    RequestHandler handler(config, b->directory(), clock);
    const Served served = serve(handler, operatorName, request);
    QCOMPARE(whoLines(served.lines), answer);
    // The audit names the verb alone: FIND TELEPHONE and FIND MAIL are both recorded as FIND.
    QCOMPARE(served.handled.audit.verb, u"FIND"_s);
}

void FindTable::answerIsAnInquirys_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QStringList>("request");
    QTest::addColumn<QString>("user");
    for (int b = 0; b < m_backends.size(); ++b) {
        const char* name = m_backends.at(b).name;
        QTest::addRow("%s: telephone", name)
            << b << QStringList{u"+44 1233 555 0101"_s, u"FIND TELEPHONE"_s} << kJquince;
        QTest::addRow("%s: mail", name) << b << QStringList{u"julia.quinton@acme.example"_s, u"FIND MAIL"_s}
                                        << kJquinton;
    }
}

void FindTable::answerIsAnInquirys()
{
    QFETCH(int, backend);
    QFETCH(QStringList, request);
    QFETCH(QString, user);
    std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
    QVERIFY(b);
    FakeClock clock;
    const AgentConfig config = configFor(kHdesk);
    RequestHandler handler(config, b->directory(), clock);
    const Served found = serve(handler, kHdesk, request);
    const Served inquired = serve(handler, kHdesk, {user, u"INQUIRE"_s});
    QCOMPARE(found.lines, inquired.lines);
    // Two equal refusals would pass the comparison above; this line makes sure the user was really
    // found.
    QVERIFY(found.lines.contains(u"NETWORK NAME: "_s + user));
}
