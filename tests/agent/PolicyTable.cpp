#include "PolicyTable.h"

#include "FakeClock.h"
#include "HandlerTable.h"
#include "PasswordPolicy.h"
#include "Vocabulary.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;
namespace key = protocol::key;

namespace {

// The lines of the user's password rules, in the order they were written.
QStringList policyLinesOf(const QStringList& lines)
{
    static const QList<QLatin1StringView> kKeys{key::PasswordMinimumLength, key::PasswordHistory,
                                                key::PasswordMaximumAge, key::PasswordComplexity,
                                                key::MustChangeChoice};
    QStringList found;
    for (const QString& line : lines) {
        if (kKeys.contains(line.section(u':', 0, 0)))
            found.append(line);
    }
    return found;
}

bool holds(const QStringList& lines, const QString& line)
{
    return lines.contains(line);
}

} // namespace

PolicyTable::PolicyTable(QList<BackendMaker> backends, QObject* parent)
    : QObject(parent)
    , m_backends(std::move(backends))
{}

std::unique_ptr<DirectoryBackend> PolicyTable::makeBackend(int index)
{
    QString why;
    std::unique_ptr<DirectoryBackend> b = m_backends.at(index).make(&why);
    if (!b)
        QTest::qFail(qPrintable(u"no %1 directory: %2"_s.arg(QLatin1StringView(m_backends.at(index).name), why)),
                     __FILE__, __LINE__);
    return b;
}

void PolicyTable::policyLines_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<bool>("report");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");

    const int operatorChoice = int(MustChangeMode::Operator);
    const int always = int(MustChangeMode::Always);
    for (int b = 0; b < m_backends.size(); ++b) {
        const QByteArray name = m_backends.at(b).name;
        // JQUINTON is under the stricter policy: 8 characters (the store's
        // own minimum; LDAP's minlength8 with no history and 90 days; the
        // domain's fine-grained MIN8 with a history of 5).
        QStringList strict{u"PASSWORD MINIMUM LENGTH: 8"_s};
        if (name == "ldap")
            strict += {u"PASSWORD HISTORY: 0"_s, u"PASSWORD MAXIMUM AGE: 90"_s};
        if (name == "ad")
            strict += {u"PASSWORD HISTORY: 5"_s, u"PASSWORD MAXIMUM AGE: 90"_s, u"PASSWORD COMPLEXITY: FALSE"_s};
        QTest::addRow("%s: rules and the operator's choice", name.constData())
            << b << true << operatorChoice << (strict + QStringList{u"MUST-CHANGE CHOICE: TRUE"_s});
        QTest::addRow("%s: rules, no choice", name.constData()) << b << true << always << strict;
        // The agent's defaults: an answer as an older agent wrote it.
        QTest::addRow("%s: defaults", name.constData()) << b << false << always << QStringList();
    }
}

void PolicyTable::policyLines()
{
    QFETCH(int, backend);
    QFETCH(bool, report);
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    const std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
    QVERIFY(b);
    AgentConfig config = configFor(kHdesk);
    config.reportPolicy = report;
    config.mustChange = MustChangeMode(mode);
    FakeClock clock;
    RequestHandler handler(config, b->directory(), clock);
    const QStringList lines = serve(handler, kHdesk, {kJquinton, u"INQUIRE"_s}).lines;
    QVERIFY(holds(lines, u"NETWORK NAME: "_s + kJquinton));
    QCOMPARE(policyLinesOf(lines), expected);
    // After every line an older program reads.
    QCOMPARE(lines.mid(lines.size() - expected.size()), expected);
}

void PolicyTable::mustChange_data()
{
    QTest::addColumn<int>("backend");
    for (int b = 0; b < m_backends.size(); ++b)
        QTest::newRow(m_backends.at(b).name) << b;
}

void PolicyTable::mustChange()
{
    QFETCH(int, backend);
    const std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
    QVERIFY(b);
    struct Case
    {
        const char* name;
        MustChangeMode mode;
        QStringList lines; // after the SPECIFY line
        bool set;          // false: refused, nothing changed
        bool told;         // the user's next login is told to change the password
    };
    const QList<Case> cases{
        {"operator, false", MustChangeMode::Operator, {u"MUST-CHANGE:FALSE"_s}, true, false},
        {"operator, true", MustChangeMode::Operator, {u"MUST-CHANGE:TRUE"_s}, true, true},
        {"operator, no line", MustChangeMode::Operator, {}, true, true},
        {"operator, case and spaces", MustChangeMode::Operator, {u" must-change : false "_s}, true, false},
        {"never overrides true", MustChangeMode::Never, {u"MUST-CHANGE:TRUE"_s}, true, false},
        {"always overrides false", MustChangeMode::Always, {u"MUST-CHANGE:FALSE"_s}, true, true},
        {"a value that is no flag", MustChangeMode::Operator, {u"MUST-CHANGE:MAYBE"_s}, false, false},
        {"two lines that disagree", MustChangeMode::Operator, {u"MUST-CHANGE:TRUE"_s, u"MUST-CHANGE:FALSE"_s},
         false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new password each time: the directory may remember earlier ones.
        const QString password = u"mustchg%1"_s.arg(++n);
        AgentConfig config = configFor(kHdesk);
        config.specifyAllowed = true;
        config.mustChange = c.mode;
        FakeClock clock;
        RequestHandler handler(config, b->directory(), clock);
        const Served s = serve(handler, kHdesk, QStringList{kJquince, u"SPECIFY "_s + password.toUpper()} + c.lines);
        QVERIFY2(holds(s.lines, u"SUCCESSFUL"_s) == c.set, c.name);
        QVERIFY2(b->hasPassword(kJquince, password) == c.set, c.name);
        if (!c.set) {
            QVERIFY2(s.lines.constFirst().startsWith(u"KESTRA ERROR: "_s), c.name);
            QCOMPARE(s.handled.audit.outcome, u"BAD REQUEST"_s);
            continue;
        }
        QVERIFY2(s.handled.audit.detail.contains(u"need not be changed"_s) == !c.told, c.name);
        // Every backend but the fake can tell what a login is told.
        const std::optional<bool> told = b->toldToChange(kJquince, password);
        QVERIFY2(told || QByteArrayView(m_backends.at(backend).name) == "fake", c.name);
        if (told)
            QVERIFY2(*told == c.told, c.name);
    }
}

void PolicyTable::refusals_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("policy"); // "": as the demo tree has it
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("proposals"); // all but the last are set first
    QTest::addColumn<QString>("reason"); // "": the directory takes the last one
    for (int b = 0; b < m_backends.size(); ++b) {
        const QByteArray name = m_backends.at(b).name;
        if (name == "fake" || name == "store") {
            // A store remembers no earlier passwords: the same one again is taken.
            QTest::addRow("%s: no history kept", name.constData())
                << b << QString() << QString() << QString() << QStringList{u"REUSED12"_s, u"REUSED12"_s} << QString();
        }
        if (name == "ldap") {
            // JQUINCE's policy (the default one) remembers 5 passwords.
            QTest::addRow("ldap: in history")
                << b << QString() << QString() << QString() << QStringList{u"REUSED12"_s, u"REUSED12"_s}
                << u"IN HISTORY"_s;
        }
        if (name == "ad") {
            // A domain holds only the user's own change to the history, not a
            // reset: JQUINCE's policy remembers 3, and the same password is taken again.
            QTest::addRow("ad: a reset is not held to the history")
                << b << QString() << QString() << QString() << QStringList{u"REUSED12"_s, u"REUSED12"_s} << QString();
            QTest::addRow("ad: too simple")
                << b << QString() << u"pwdProperties"_s << u"1"_s << QStringList{u"SIMPLEPASS"_s} << u"TOO SIMPLE"_s;
        }
    }
}

void PolicyTable::refusals()
{
    QFETCH(int, backend);
    QFETCH(QString, policy);
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    QFETCH(QStringList, proposals);
    QFETCH(QString, reason);
    const std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
    QVERIFY(b);
    if (!attribute.isEmpty())
        QVERIFY(b->setPolicyValue(policy, attribute, value));
    AgentConfig config = configFor(kHdesk);
    config.specifyAllowed = true;
    FakeClock clock;
    RequestHandler handler(config, b->directory(), clock);
    for (qsizetype i = 0; i + 1 < proposals.size(); ++i)
        QVERIFY(holds(serve(handler, kHdesk, {kJquince, u"SPECIFY "_s + proposals.at(i)}).lines, u"SUCCESSFUL"_s));
    const QStringList lines = serve(handler, kHdesk, {kJquince, u"SPECIFY "_s + proposals.constLast()}).lines;
    if (reason.isEmpty()) {
        QVERIFY(holds(lines, u"SUCCESSFUL"_s));
        return;
    }
    // What an older program reads stays as it was (no outcome key: nothing
    // changed), and the reason follows in a line of its own.
    QVERIFY(!holds(lines, u"SUCCESSFUL"_s));
    QVERIFY(lines.constFirst().startsWith(u"KESTRA ERROR: "_s));
    QCOMPARE(lines.constLast(), u"PASSWORD REFUSED: "_s + reason);
}
