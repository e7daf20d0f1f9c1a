// The request handler: every verb from one table, run against each directory
// backend holding the demo tree; the handler's decisions on what a directory
// answers (faults injected into the fake); the list of groups kept for two
// seconds; the rights rules and the password choice as plain functions.
#include "Derivation.h"
#include "DirectoryBackend.h"
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "RequestHandler.h"
#include "Windows1252.h"

#include <QTest>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;
namespace key = protocol::key;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kTrainee = u"TRAINEE.IT.HQ.ACME"_s;
const QString kSdesk = u"SDESK.SALES.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
const QString kJquinton = u"JQUINTON.SALES.ACME"_s;
const QString kPpear = u"PPEAR.ORCHARD.HQ.ACME"_s;
const QString kKcherry = u"KCHERRY.HQ.ACME"_s;
const QString kBplum = u"BPLUM.NORTH.SALES.ACME"_s;

const QString kExchangeName = u"H1A2B3C4"_s;
const QDate kToday{2026, 12, 1};
constexpr int kSeed = 17;
const RequestSender kSender{u"ops"_s, u"1000"_s};

// The password the program shows for a "CHANGE" answered by "SUCCESSFUL".
QString derived(const QString& operatorLine, const QString& objectLine)
{
    return deriveNewPassword(operatorLine, objectLine, kExchangeName, kSeed, kToday.month(), kToday.day()).toLower();
}

AgentConfig configFor(const QString& operatorName)
{
    AgentConfig c;
    c.seedNumber = kSeed;
    c.accounts = {{kSender.account, operatorName}};
    return c;
}

// One request through the handler, from the bytes the program writes. The
// answer comes back as the lines of the response file.
struct Served
{
    HandledRequest handled;
    QStringList lines;
};

Served serve(RequestHandler& handler, const QString& operatorName, const QStringList& lines)
{
    Served s;
    const EncodedRequest bytes = encodeRequest(QStringList{operatorName} + lines);
    const RequestParse parsed = parseRequest(bytes.bytes);
    if (!bytes.ok() || parsed.status != RequestParse::Status::Ok) {
        QTest::qFail("the test's request cannot be written", __FILE__, __LINE__);
        return s;
    }
    s.handled = handler.handle(parsed.request, kExchangeName, kSender, kToday);
    s.lines = fromWindows1252(encodeResponse(s.handled.response)).split(u"\r\n"_s, Qt::SkipEmptyParts);
    return s;
}

// The lines that say what happened: every line but the account's attributes.
QStringList answerLines(const QStringList& lines)
{
    static const QList<QLatin1StringView> kAnswerKeys{
        key::AccessDenied,     key::NotFound,          key::Successful,        key::SuccessfulFile,
        key::SuccessfulId,     key::SuccessfulDefault, key::SpecifySuccessful, key::SpecifyNotAllowed,
        key::PasswordTooShort, key::KestraError,       key::DuplicateName,     key::NetworkName,
    };
    QStringList answer;
    for (const QString& line : lines) {
        const QString k = line.section(u':', 0, 0);
        if (kAnswerKeys.contains(k))
            answer.append(line);
    }
    return answer;
}

// Expected lines match exactly, except that "KEY: *" takes any value (a
// directory's own words for why a change does not apply).
bool sameAnswer(const QStringList& actual, const QStringList& expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString& e = expected.at(i);
        const bool matches = e.endsWith(": *"_L1) ? actual.at(i).startsWith(e.chopped(1)) : actual.at(i) == e;
        if (!matches)
            return false;
    }
    return true;
}

DirectoryAccount accountOf(DirectoryBackend& b, const QString& dotted)
{
    const DirectoryResult<DirectoryAccount> a = b.directory().readAccount(dotted);
    if (!a.ok())
        QTest::qFail(qPrintable(u"%1 cannot be read: %2"_s.arg(dotted, a.detail)), __FILE__, __LINE__);
    return a.value;
}

QStringList sorted(QStringList list)
{
    list.sort(Qt::CaseInsensitive);
    return list;
}

// One row of the verb table: a request, its answer, its audit outcome, and
// what it did to the directory.
struct VerbCase
{
    const char* name;
    QString operatorName;
    QStringList lines;  // line 2 and on
    QStringList answer; // see answerLines() and sameAnswer()
    QString audit;
    std::function<void(DirectoryBackend&)> effect = {};
    std::function<void(AgentConfig&)> settings = {};
    std::function<bool(DirectoryBackend&)> setup = {};
    bool respond = true;
};

const QList<VerbCase>& verbCases()
{
    using B = DirectoryBackend;
    auto locked = [](const QString& dotted, bool expected) {
        return [=](B& b) {
            const DirectoryAccount a = accountOf(b, dotted);
            QCOMPARE(a.lockedByIntruder, std::optional<bool>(expected));
            if (!expected)
                QCOMPARE(a.intruderAttempts, std::optional<int>(0));
        };
    };
    auto grace = [](const QString& dotted, int remaining) {
        return [=](B& b) { QCOMPARE(accountOf(b, dotted).graceRemaining, remaining); };
    };
    auto logins = [](const QString& dotted, int limit) {
        return [=](B& b) { QCOMPARE(accountOf(b, dotted).maxConcurrentLogins, std::optional<int>(limit)); };
    };
    auto password = [](const QString& dotted, const QString& expected, bool set = true) {
        return [=](B& b) { QCOMPARE(b.hasPassword(dotted, expected), set); };
    };
    auto groups = [](const QString& dotted, const QStringList& expected) {
        return [=](B& b) { QCOMPARE(sorted(accountOf(b, dotted).memberOf), sorted(expected)); };
    };
    auto specifyAllowed = [](AgentConfig& c) { c.specifyAllowed = true; };
    auto bplumOverEverything = [](B& b) { return b.grantHelpdeskRights(kBplum, u"ACME"_s); };
    const QStringList jquinceGroups{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"PRINTERS.ACME"_s, u"STAFF.ACME"_s};

    static const QList<VerbCase> cases{
        // ---- Inquiries: the names listed, duplicates first and the shown user last.
        {"inquire: short name",
         kHdesk,
         {u"JQUINCE"_s, u"INQUIRE"_s},
         {u"NETWORK NAME: "_s + kJquince},
         u"SUCCESSFUL"_s},
        {"inquire: dotted name, leading dot, lower case",
         kHdesk,
         {u".jquinton.sales.acme"_s, u"INQUIRE"_s},
         {u"NETWORK NAME: "_s + kJquinton},
         u"SUCCESSFUL"_s},
        {"inquire: short name of two users",
         kHdesk,
         {u"JSMITH"_s, u"INQUIRE"_s},
         {u"KESTRA DUPLICATE NAME: JSMITH.WAREHOUSE.ACME"_s, u"NETWORK NAME: JSMITH.SALES.ACME"_s},
         u"SUCCESSFUL"_s},
        {"inquire: wildcard first",
         kHdesk,
         {u"*QUINCE"_s, u"INQUIRE"_s},
         {u"KESTRA DUPLICATE NAME: MQUINCE.WAREHOUSE.ACME"_s, u"NETWORK NAME: "_s + kJquince},
         u"SUCCESSFUL"_s},
        {"inquire: wildcard in a dotted name, first only",
         kHdesk,
         {u"*.SALES.ACME"_s, u"INQUIRE"_s, u"FIRSTONLY"_s},
         {u"NETWORK NAME: "_s + kBplum},
         u"SUCCESSFUL"_s},
        {"inquire: first only in any case, with spaces",
         kHdesk,
         {u"jqui*"_s, u"INQUIRE"_s, u" firstonly "_s},
         {u"NETWORK NAME: "_s + kJquince},
         u"SUCCESSFUL"_s},
        {"inquire: nobody", kHdesk, {u"NOBODY"_s, u"INQUIRE"_s}, {u"NOT FOUND"_s}, u"NOT FOUND"_s},
        {"inquire: not a name", kHdesk, {u"JQ=UINCE,X"_s, u"INQUIRE"_s}, {u"NOT FOUND"_s}, u"NOT FOUND"_s},
        {"inquire: the operator's reach limits the list",
         kSdesk,
         {u"*QUIN*"_s, u"INQUIRE"_s},
         {u"NETWORK NAME: "_s + kJquinton},
         u"SUCCESSFUL"_s},
        {"inquire: matches outside the reach only",
         kSdesk,
         {u"JQUINCE"_s, u"INQUIRE"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s},
        {"inquire: operator without rights",
         kTrainee,
         {u"JQUINCE"_s, u"INQUIRE"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s},
        {"inquire: operator not in the directory",
         u"GHOST.IT.HQ.ACME"_s,
         {u"JQUINCE"_s, u"INQUIRE"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s},

        // ---- Lockout, grace and concurrent logins.
        {"reset a lockout", kHdesk, {kPpear, u"IRESET"_s}, {u"SUCCESSFUL"_s}, u"SUCCESSFUL"_s, locked(kPpear, false)},
        {"reset a lockout by short name in lower case",
         kHdesk,
         {u"ppear"_s, u"IRESET"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         locked(kPpear, false)},
        {"add a grace login", kHdesk, {kJquince, u"RESET"_s}, {u"SUCCESSFUL"_s}, u"SUCCESSFUL"_s, grace(kJquince, 3)},
        {"add a grace login when none is used",
         kHdesk,
         {kJquinton, u"RESET"_s},
         {u"KESTRA ERROR: *"_s},
         u"FAILED"_s,
         grace(kJquinton, 6)},
        {"add a login", kHdesk, {kKcherry, u"ALOGIN"_s}, {u"SUCCESSFUL"_s}, u"SUCCESSFUL"_s, logins(kKcherry, 4)},
        {"subtract a login", kHdesk, {kKcherry, u"SLOGIN"_s}, {u"SUCCESSFUL"_s}, u"SUCCESSFUL"_s, logins(kKcherry, 2)},
        {"subtract below one",
         kHdesk,
         {kJquince, u"SLOGIN"_s},
         {u"KESTRA ERROR: *"_s},
         u"FAILED"_s,
         logins(kJquince, 1)},
        {"add a login without a limit",
         kHdesk,
         {u"OLDTEMP.WAREHOUSE.ACME"_s, u"ALOGIN"_s},
         {u"KESTRA ERROR: *"_s},
         u"FAILED"_s},
        {"a verb the agent does not know changes nothing",
         kHdesk,
         {kKcherry, u"DESTROY"_s},
         {u"KESTRA ERROR: unknown request"_s},
         u"BAD REQUEST"_s,
         logins(kKcherry, 3)},
        {"short name of two users", kHdesk, {u"JSMITH"_s, u"SLOGIN"_s}, {u"NOT FOUND"_s}, u"NOT FOUND"_s},
        {"no such user", kHdesk, {u"NOBODY.HQ.ACME"_s, u"IRESET"_s}, {u"NOT FOUND"_s}, u"NOT FOUND"_s},
        {"a pattern never acts",
         kHdesk,
         {u"PPEAR*"_s, u"IRESET"_s},
         {u"NOT FOUND"_s, u"KESTRA ERROR: line 2 must name one user"_s},
         u"NOT FOUND"_s,
         locked(kPpear, true)},
        {"operator without rights",
         kTrainee,
         {kPpear, u"IRESET"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s,
         locked(kPpear, true)},
        {"target outside the operator's reach",
         kSdesk,
         {kKcherry, u"ALOGIN"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s,
         logins(kKcherry, 3)},

        // ---- Passwords.
        {"change: derived",
         kHdesk,
         {kPpear, u"CHANGE"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         password(kPpear, derived(kHdesk, kPpear))},
        {"change: derived from the lines as written",
         u".hdesk.it.hq.acme"_s,
         {u"bplum.north.sales.acme"_s, u"CHANGE"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         password(kBplum, derived(u".hdesk.it.hq.acme"_s, u"bplum.north.sales.acme"_s))},
        {"change: shorter than the user's minimum",
         kHdesk,
         {kJquinton, u"CHANGE"_s},
         {u"PASSWORD TOO SHORT"_s},
         u"PASSWORD TOO SHORT"_s,
         password(kJquinton, derived(kHdesk, kJquinton), false)},
        {"change: the short name",
         kHdesk,
         {kJquince, u"CHANGE"_s},
         {u"SUCCESSFUL ID"_s},
         u"SUCCESSFUL ID"_s,
         password(kJquince, u"JQUINCE"_s),
         [](AgentConfig& c) { c.passwordMode = PasswordMode::Id; }},
        {"specify",
         kHdesk,
         {kJquince, u"SPECIFY APPLES99"_s},
         {u"SPECIFY SUCCESSFUL"_s, u"SUCCESSFUL"_s},
         u"SPECIFY SUCCESSFUL"_s,
         password(kJquince, u"apples99"_s),
         specifyAllowed},
        {"specify: one character short",
         kHdesk,
         {kJquinton, u"SPECIFY APPLE12"_s},
         {u"PASSWORD TOO SHORT"_s},
         u"PASSWORD TOO SHORT"_s,
         password(kJquinton, u"apple12"_s, false),
         specifyAllowed},
        // Refused by the agent before any directory sees it, whatever that
        // directory would make of it.
        {"specify: longer than the longest password",
         kHdesk,
         {kJquince, u"SPECIFY "_s + QString(60000, u'A')},
         {u"KESTRA ERROR: the password is longer than 256 bytes; nothing was changed"_s},
         u"PASSWORD TOO LONG"_s,
         password(kJquince, QString(60000, u'a'), false),
         specifyAllowed},
        {"specify: not allowed, the agent picks one",
         kHdesk,
         {kPpear, u"SPECIFY APPLES99"_s},
         {u"SPECIFY PASSWORD IS NOT ALLOWED"_s, u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         password(kPpear, derived(kHdesk, kPpear))},
        {"specify: operator without rights",
         kTrainee,
         {kJquince, u"SPECIFY APPLES99"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s,
         password(kJquince, u"apples99"_s, false),
         specifyAllowed},

        // ---- The wider-rights rule: BPLUM, within SDESK's reach, holds rights over the whole tree.
        {"a user with wider rights than the operator's",
         kSdesk,
         {kBplum, u"CHANGE"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s,
         password(kBplum, derived(kSdesk, kBplum), false),
         {},
         bplumOverEverything},
        {"a user with wider rights, group change",
         kSdesk,
         {kBplum, u"GROUPMODIFY"_s, u"Del-Group:SALES-TEAM.SALES.ACME"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s,
         groups(kBplum, {u"SALES-TEAM.SALES.ACME"_s, u"STAFF.ACME"_s}),
         {},
         bplumOverEverything,
         false},
        {"an operator whose rights cover the user's",
         kHdesk,
         {kBplum, u"CHANGE"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         password(kBplum, derived(kHdesk, kBplum)),
         {},
         bplumOverEverything},
        {"an operator acting on their own account",
         kSdesk,
         {kSdesk, u"IRESET"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         {},
         {},
         bplumOverEverything},
        {"a user without rights of their own",
         kSdesk,
         {kJquinton, u"IRESET"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         {},
         {},
         bplumOverEverything},

        // ---- Group changes: nobody reads an answer, so none is written.
        {"groups: applied, protected and unknown",
         kHdesk,
         {kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE.ACME"_s, u"Del-Group:PRINTERS.ACME"_s,
          u"Add-Group:ADMINS.IT.HQ.ACME"_s, u"Add-Group:NOSUCH.ACME"_s},
         {u"SUCCESSFUL"_s},
         u"PARTLY REFUSED"_s,
         groups(kJquince, {u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"REMOTE.ACME"_s, u"STAFF.ACME"_s}),
         {},
         {},
         false},
        {"groups: by short name, in any case",
         kHdesk,
         {kJquince, u"GROUPMODIFY"_s, u"add-group: remote"_s},
         {u"SUCCESSFUL"_s},
         u"SUCCESSFUL"_s,
         groups(kJquince, jquinceGroups + QStringList{u"REMOTE.ACME"_s}),
         {},
         {},
         false},
        {"groups: a protected membership stays",
         kHdesk,
         {kHdesk, u"GROUPMODIFY"_s, u"Del-Group:ADMINS.IT.HQ.ACME"_s},
         {u"SUCCESSFUL"_s},
         u"PARTLY REFUSED"_s,
         groups(kHdesk, {u"ADMINS.IT.HQ.ACME"_s, u"STAFF.ACME"_s}),
         {},
         {},
         false},
        {"groups: no group lines",
         kHdesk,
         {kJquince, u"GROUPMODIFY"_s, u"Join:REMOTE.ACME"_s},
         {},
         u"NO CHANGE"_s,
         groups(kJquince, jquinceGroups),
         {},
         {},
         false},
        {"groups: operator without rights",
         kTrainee,
         {kJquince, u"GROUPMODIFY"_s, u"Del-Group:STAFF.ACME"_s},
         {u"ACCESS DENIED"_s},
         u"ACCESS DENIED"_s,
         groups(kJquince, jquinceGroups),
         {},
         {},
         false},
    };
    return cases;
}

// Where an Active Directory domain answers a row otherwise: it has no grace
// logins and no concurrent-login limit (the handler says so and the fields
// stay empty), and its helpdesk reach comes from groups the operator is a
// member of (HELPDESK for HDESK, and for BPLUM once given the whole tree).
struct Otherwise
{
    QStringList answer;
    QString audit;
    std::function<void(DirectoryBackend&)> effect;
};

const QHash<QString, Otherwise>& adOtherwise()
{
    using B = DirectoryBackend;
    const QStringList noGrace{u"KESTRA ERROR: adding a grace login is not supported by this directory"_s};
    const QStringList noLimit{
        u"KESTRA ERROR: changing the concurrent-login limit is not supported by this directory"_s};
    auto noGraceLogins = [](const QString& dotted) {
        return [=](B& b) {
            const DirectoryAccount a = accountOf(b, dotted);
            QCOMPARE(a.graceLimit, std::optional<int>());
        };
    };
    auto noLoginLimit = [](const QString& dotted) {
        return [=](B& b) { QCOMPARE(accountOf(b, dotted).maxConcurrentLogins, std::optional<int>()); };
    };
    auto groups = [](const QString& dotted, const QStringList& expected) {
        return [=](B& b) { QCOMPARE(sorted(accountOf(b, dotted).memberOf), sorted(expected)); };
    };
    const QString unsupported = u"NOT SUPPORTED"_s;
    static const QHash<QString, Otherwise> rows{
        {u"add a grace login"_s, {noGrace, unsupported, noGraceLogins(kJquince)}},
        {u"add a grace login when none is used"_s, {noGrace, unsupported, noGraceLogins(kJquinton)}},
        {u"add a login"_s, {noLimit, unsupported, noLoginLimit(kKcherry)}},
        {u"subtract a login"_s, {noLimit, unsupported, noLoginLimit(kKcherry)}},
        {u"subtract below one"_s, {noLimit, unsupported, noLoginLimit(kJquince)}},
        {u"add a login without a limit"_s, {noLimit, unsupported, {}}},
        {u"a verb the agent does not know changes nothing"_s,
         {{u"KESTRA ERROR: unknown request"_s}, u"BAD REQUEST"_s, noLoginLimit(kKcherry)}},
        {u"target outside the operator's reach"_s, {{u"ACCESS DENIED"_s}, u"ACCESS DENIED"_s, noLoginLimit(kKcherry)}},
        {u"groups: a protected membership stays"_s,
         {{u"SUCCESSFUL"_s},
          u"PARTLY REFUSED"_s,
          groups(kHdesk, {u"ADMINS.IT.HQ.ACME"_s, u"HELPDESK.IT.HQ.ACME"_s, u"STAFF.ACME"_s})}},
        {u"a user with wider rights, group change"_s,
         {{u"ACCESS DENIED"_s},
          u"ACCESS DENIED"_s,
          groups(kBplum, {u"HELPDESK.IT.HQ.ACME"_s, u"SALES-TEAM.SALES.ACME"_s, u"STAFF.ACME"_s})}},
    };
    return rows;
}

} // namespace

class TestRequestHandler : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DirectoryBackend> makeBackend(int index)
    {
        QString why;
        std::unique_ptr<DirectoryBackend> b = directoryBackends().at(index).make(&why);
        if (!b)
            QTest::qFail(qPrintable(u"the %1 directory cannot be had: %2"_s.arg(
                             QLatin1StringView(directoryBackends().at(index).name), why)),
                         __FILE__, __LINE__);
        return b;
    }

    // The fake directory holding the demo tree, for the handler's own decisions.
    std::unique_ptr<FakeDirectory> demoFake()
    {
        QString why;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&why);
        if (!fake)
            QTest::qFail(qPrintable(u"no demo tree: "_s + why), __FILE__, __LINE__);
        return fake;
    }

private Q_SLOTS:
    void verbs_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<int>("row");
        for (const QString& name : adOtherwise().keys()) {
            if (std::none_of(verbCases().cbegin(), verbCases().cend(),
                             [&](const VerbCase& c) { return name == QLatin1StringView(c.name); }))
                qFatal("adOtherwise() names no row of the verb table: %s", qPrintable(name));
        }
        const QList<BackendMaker> backends = directoryBackends();
        for (int b = 0; b < backends.size(); ++b) {
            for (int r = 0; r < verbCases().size(); ++r)
                QTest::addRow("%s: %s", backends.at(b).name, verbCases().at(r).name) << b << r;
        }
    }

    void verbs()
    {
        QFETCH(int, backend);
        QFETCH(int, row);
        const VerbCase& c = verbCases().at(row);
        const std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
        QVERIFY(b);
        if (c.setup)
            QVERIFY(c.setup(*b));
        AgentConfig config = configFor(c.operatorName);
        if (c.settings)
            c.settings(config);
        FakeClock clock;
        RequestHandler handler(config, b->directory(), clock);

        const Served s = serve(handler, c.operatorName, c.lines);
        const QStringList answer = answerLines(s.lines);
        const bool ad = qstrcmp(directoryBackends().at(backend).name, "ad") == 0;
        const auto otherwise = adOtherwise().constFind(QString::fromLatin1(c.name));
        const bool differs = ad && otherwise != adOtherwise().cend();
        const QStringList expected = differs ? otherwise->answer : c.answer;
        QVERIFY2(sameAnswer(answer, expected), qPrintable(answer.join(u" | "_s)));
        QCOMPARE(s.handled.respond, c.respond);
        QCOMPARE(s.handled.audit.outcome, differs ? otherwise->audit : c.audit);
        const auto& effect = differs ? otherwise->effect : c.effect;
        if (effect)
            effect(*b);
    }

    // Every byte of an inquiry's answer, from each directory.
    void inquiryBytes_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("lines");

        const QStringList jquince{
            u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s,
            u"FULL NAME: Jonathan Quince"_s,
            u"CN: JQUINCE"_s,
            u"DESCRIPTION: Orchard manager. Plans planting; pruning and harvest, orders trees and tools, and keeps the cider press rota for the autumn season"_s,
            u"TITLE: Orchard Manager"_s,
            u"L: Ashford"_s,
            u"OU: Orchard Operations"_s,
            u"TELEPHONE NUMBER: +44 1233 555 0101"_s,
            u"MESSAGE SERVER: FS1.HQ.ACME"_s,
            u"NETWORK ADDRESS: 00-1A-2B-3C-4D-5E, 00-1A-2B-3C-4D-5F"_s,
            u"LOGIN TIME: 2026-12-01 08:15:00"_s,
            u"LAST LOGIN TIME: 2026-11-30 07:58:12"_s,
            u"LOGIN DISABLED: FALSE"_s,
            u"LOGIN EXPIRATION TIME: 2027-06-30 23:59:59"_s,
            u"LOGIN MAXIMUM SIMULTANEOUS: 1"_s,
            u"PASSWORD UNIQUE REQUIRED: TRUE"_s,
            u"PASSWORD EXPIRATION TIME: 2027-01-15 08:00:00"_s,
            u"PASSWORD REQUIRED: TRUE"_s,
            u"LOGIN GRACE REMAINING: 2"_s,
            u"LOGIN GRACE LIMIT: 6"_s,
            u"ACCOUNT LOCKOUT: FALSE"_s,
            u"LOGIN INTRUDER ATTEMPTS: 0"_s,
            u"SA: 12 Orchard Lane"_s,
            u"POSTAL OFFICE BOX: PO Box 41"_s,
            u"PHYSICAL DELIVERY OFFICE NAME: Ashford"_s,
            u"S: Kent"_s,
            u"POSTAL CODE: TN24 8AB"_s,
            u"YES-GROUP: ORCHARD-CREW.ORCHARD.HQ.ACME"_s,
            u"YES-GROUP: PRINTERS.ACME"_s,
            u"YES-GROUP: STAFF.ACME"_s,
            u"NO-GROUP: REMOTE.ACME"_s,
            u"NO-GROUP: SALES-TEAM.SALES.ACME"_s,
            u"GROUP MEMBERSHIP: ORCHARD-CREW.ORCHARD.HQ.ACME, PRINTERS.ACME, STAFF.ACME"_s,
        };
        // Absent values get no line; a protected member group carries the mark;
        // protected groups are not offered for joining.
        const QStringList hdesk{
            u"NETWORK NAME: HDESK.IT.HQ.ACME"_s,
            u"FULL NAME: Helpdesk Operator"_s,
            u"CN: HDESK"_s,
            u"TITLE: Helpdesk"_s,
            u"OU: IT"_s,
            u"TELEPHONE NUMBER: +44 1233 555 0199"_s,
            u"LOGIN DISABLED: FALSE"_s,
            u"LOGIN MAXIMUM SIMULTANEOUS: 2"_s,
            u"PASSWORD UNIQUE REQUIRED: FALSE"_s,
            u"PASSWORD REQUIRED: TRUE"_s,
            u"ACCOUNT LOCKOUT: FALSE"_s,
            u"LOGIN INTRUDER ATTEMPTS: 0"_s,
            u"YES-GROUP: =*= ADMINS.IT.HQ.ACME"_s,
            u"YES-GROUP: STAFF.ACME"_s,
            u"NO-GROUP: ORCHARD-CREW.ORCHARD.HQ.ACME"_s,
            u"NO-GROUP: PRINTERS.ACME"_s,
            u"NO-GROUP: REMOTE.ACME"_s,
            u"NO-GROUP: SALES-TEAM.SALES.ACME"_s,
            u"GROUP MEMBERSHIP: ADMINS.IT.HQ.ACME, STAFF.ACME"_s,
        };
        // An LDAP server keeps times in UTC (shown in this machine's zone) and
        // no login before the last one; unique passwords and grace logins come
        // from the user's password policy.
        const auto local = [](const QDateTime& utc) { return utc.toLocalTime().toString(u"yyyy-MM-dd hh:mm:ss"_s); };
        QStringList ldapJquince = jquince;
        ldapJquince.removeAll(u"LAST LOGIN TIME: 2026-11-30 07:58:12"_s);
        ldapJquince.replaceInStrings(u"2026-12-01 08:15:00"_s,
                                     local(QDateTime(QDate(2026, 12, 1), QTime(8, 15), Qt::UTC)));
        ldapJquince.replaceInStrings(u"2027-06-30 23:59:59"_s,
                                     local(QDateTime(QDate(2027, 6, 30), QTime(22, 59, 59), Qt::UTC)));
        ldapJquince.replaceInStrings(u"2027-01-15 08:00:00"_s,
                                     local(QDateTime(QDate(2027, 1, 15), QTime(8, 0), Qt::UTC)));
        QStringList ldapHdesk = hdesk;
        ldapHdesk.replaceInStrings(u"PASSWORD UNIQUE REQUIRED: FALSE"_s, u"PASSWORD UNIQUE REQUIRED: TRUE"_s);
        const qsizetype lockout = ldapHdesk.indexOf(u"ACCOUNT LOCKOUT: FALSE"_s);
        ldapHdesk.insert(lockout, u"LOGIN GRACE LIMIT: 6"_s);
        ldapHdesk.insert(lockout, u"LOGIN GRACE REMAINING: 6"_s);

        // A domain keeps no message server, no login before the last one and
        // no grace logins or login limit; nobody has logged in on a fresh copy;
        // a password expires 90 days after it was set, when the domain was
        // made ("*": checked to the second by tst_adagent); HDESK's reach
        // comes from the protected group HELPDESK.
        QStringList adJquince = jquince;
        for (const QString& gone : {u"MESSAGE SERVER: FS1.HQ.ACME"_s, u"LOGIN TIME: 2026-12-01 08:15:00"_s,
                                    u"LAST LOGIN TIME: 2026-11-30 07:58:12"_s, u"LOGIN MAXIMUM SIMULTANEOUS: 1"_s,
                                    u"LOGIN GRACE REMAINING: 2"_s, u"LOGIN GRACE LIMIT: 6"_s})
            adJquince.removeAll(gone);
        adJquince.replaceInStrings(u"2027-06-30 23:59:59"_s,
                                   local(QDateTime(QDate(2027, 6, 30), QTime(23, 59, 59), Qt::UTC)));
        adJquince.replaceInStrings(u"PASSWORD EXPIRATION TIME: 2027-01-15 08:00:00"_s,
                                   u"PASSWORD EXPIRATION TIME: *"_s);
        QStringList adHdesk = ldapHdesk;
        for (const QString& gone :
             {u"LOGIN MAXIMUM SIMULTANEOUS: 2"_s, u"LOGIN GRACE REMAINING: 6"_s, u"LOGIN GRACE LIMIT: 6"_s})
            adHdesk.removeAll(gone);
        adHdesk.insert(adHdesk.indexOf(u"PASSWORD REQUIRED: TRUE"_s), u"PASSWORD EXPIRATION TIME: *"_s);
        adHdesk.insert(adHdesk.indexOf(u"YES-GROUP: STAFF.ACME"_s), u"YES-GROUP: =*= HELPDESK.IT.HQ.ACME"_s);
        adHdesk.replaceInStrings(u"GROUP MEMBERSHIP: ADMINS.IT.HQ.ACME, STAFF.ACME"_s,
                                 u"GROUP MEMBERSHIP: ADMINS.IT.HQ.ACME, HELPDESK.IT.HQ.ACME, STAFF.ACME"_s);

        const QList<BackendMaker> backends = directoryBackends();
        for (int b = 0; b < backends.size(); ++b) {
            const QByteArray name = backends.at(b).name;
            const bool ldap = name == "ldap";
            const bool ad = name == "ad";
            QTest::addRow("%s: JQUINCE", name.constData()) << b << kJquince
                                                           << (ad         ? adJquince
                                                                   : ldap ? ldapJquince
                                                                          : jquince);
            QTest::addRow("%s: HDESK", name.constData()) << b << kHdesk << (ad ? adHdesk : ldap ? ldapHdesk : hdesk);
        }
    }

    void inquiryBytes()
    {
        QFETCH(int, backend);
        QFETCH(QString, user);
        QFETCH(QStringList, lines);
        const std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
        QVERIFY(b);
        const AgentConfig config = configFor(kHdesk);
        FakeClock clock;
        RequestHandler handler(config, b->directory(), clock);
        const QStringList served = serve(handler, kHdesk, {user, u"INQUIRE"_s}).lines;
        if (!sameAnswer(served, lines))
            QCOMPARE(served, lines); // shows where they part
    }

    // What the handler makes of each outcome a directory can give.
    void directoryOutcomes_data()
    {
        using Call = FakeDirectory::Call;
        QTest::addColumn<Call>("call");
        QTest::addColumn<DirectoryOutcome>("outcome");
        QTest::addColumn<int>("times");
        QTest::addColumn<QStringList>("request"); // line 2 and on, from HDESK
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("audit");
        QTest::addColumn<int>("calls"); // of `call`

        const QString why = u"the server went away"_s; // the fault's detail
        QTest::newRow("no grace logins in this directory")
            << Call::AddGraceLogin << DirectoryOutcome::Unsupported << 1 << QStringList{kJquince, u"RESET"_s}
            << QStringList{u"KESTRA ERROR: adding a grace login is not supported by this directory"_s}
            << u"NOT SUPPORTED"_s << 1;
        QTest::newRow("no concurrent-login limit in this directory")
            << Call::ChangeConcurrentLogins << DirectoryOutcome::Unsupported << 1 << QStringList{kKcherry, u"SLOGIN"_s}
            << QStringList{u"KESTRA ERROR: changing the concurrent-login limit is not supported by this directory"_s}
            << u"NOT SUPPORTED"_s << 1;
        QTest::newRow("unavailable while checking the operator")
            << Call::UserExists << DirectoryOutcome::Unavailable << 1 << QStringList{kJquince, u"INQUIRE"_s}
            << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: the directory is not available: "_s + why} << u"FAILED"_s
            << 1;
        QTest::newRow("unavailable while searching")
            << Call::SearchUsers << DirectoryOutcome::Unavailable << 1 << QStringList{kJquince, u"INQUIRE"_s}
            << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: the directory is not available: "_s + why} << u"FAILED"_s
            << 1;
        QTest::newRow("the account cannot be read")
            << Call::ReadAccount << DirectoryOutcome::Failed << 1 << QStringList{kJquince, u"INQUIRE"_s}
            << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: "_s + why} << u"FAILED"_s << 1;
        QTest::newRow("the groups cannot be listed")
            << Call::ListGroups << DirectoryOutcome::Unavailable << 1 << QStringList{kJquince, u"INQUIRE"_s}
            << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: the directory is not available: "_s + why} << u"FAILED"_s
            << 1;
        QTest::newRow("rights cannot be read")
            << Call::HelpdeskSubtrees << DirectoryOutcome::Failed << 1 << QStringList{kPpear, u"IRESET"_s}
            << QStringList{u"KESTRA ERROR: "_s + why} << u"FAILED"_s << 1;
        QTest::newRow("the directory's own policy finds the password too short")
            << Call::SetPassword << DirectoryOutcome::TooShort << 1 << QStringList{kPpear, u"CHANGE"_s}
            << QStringList{u"PASSWORD TOO SHORT"_s} << u"PASSWORD TOO SHORT"_s << 1;
        QTest::newRow("the directory refuses the password")
            << Call::SetPassword << DirectoryOutcome::Refused << 1 << QStringList{kPpear, u"CHANGE"_s}
            << QStringList{u"KESTRA ERROR: "_s + why} << u"FAILED"_s << 1;
        QTest::newRow("a lost compare-and-swap is tried once more")
            << Call::ChangeConcurrentLogins << DirectoryOutcome::Conflict << 1 << QStringList{kKcherry, u"ALOGIN"_s}
            << QStringList{u"SUCCESSFUL"_s} << u"SUCCESSFUL"_s << 2;
        QTest::newRow("lost twice")
            << Call::ChangeConcurrentLogins << DirectoryOutcome::Conflict << 2 << QStringList{kKcherry, u"ALOGIN"_s}
            << QStringList{u"KESTRA ERROR: the value was being changed by someone else; nothing was changed"_s}
            << u"FAILED"_s << 2;
        QTest::newRow("a group change with the directory gone")
            << Call::ChangeMembership << DirectoryOutcome::Unavailable << 1
            << QStringList{kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE.ACME"_s, u"Add-Group:SALES-TEAM.SALES.ACME"_s}
            << QStringList{u"KESTRA ERROR: not every group change was made"_s} << u"FAILED"_s << 1;
    }

    void directoryOutcomes()
    {
        using Call = FakeDirectory::Call;
        QFETCH(Call, call);
        QFETCH(DirectoryOutcome, outcome);
        QFETCH(int, times);
        QFETCH(QStringList, request);
        QFETCH(QStringList, answer);
        QFETCH(QString, audit);
        QFETCH(int, calls);

        const std::unique_ptr<FakeDirectory> fake = demoFake();
        QVERIFY(fake);
        fake->failNext(call, outcome, times, u"the server went away"_s);
        const AgentConfig config = configFor(kHdesk);
        FakeClock clock;
        RequestHandler handler(config, *fake, clock);
        const Served s = serve(handler, kHdesk, request);
        QCOMPARE(s.lines, answer);
        QCOMPARE(s.handled.audit.outcome, audit);
        QCOMPARE(fake->calls(call), calls);
        // The directory's words reach the audit log, whatever the answer says.
        if (audit != "SUCCESSFUL"_L1)
            QVERIFY2(s.handled.audit.detail.contains(u"the server went away"_s), qPrintable(s.handled.audit.detail));
    }

    void groupListIsKeptTwoSeconds()
    {
        const std::unique_ptr<FakeDirectory> fake = demoFake();
        QVERIFY(fake);
        const AgentConfig config = configFor(kHdesk);
        FakeClock clock;
        RequestHandler handler(config, *fake, clock);
        const QStringList inquiry{kJquince, u"INQUIRE"_s};
        const QString newGroup = u"NO-GROUP: CIDER.ACME"_s;

        QVERIFY(!serve(handler, kHdesk, inquiry).lines.contains(newGroup));
        fake->addGroup({u"CIDER.ACME"_s, false});
        clock.setMonotonicMs(RequestHandler::kGroupListMs - 1);
        QVERIFY(!serve(handler, kHdesk, inquiry).lines.contains(newGroup));
        QCOMPARE(fake->calls(FakeDirectory::Call::ListGroups), 1);
        clock.setMonotonicMs(RequestHandler::kGroupListMs);
        QVERIFY(serve(handler, kHdesk, inquiry).lines.contains(newGroup));
        QCOMPARE(fake->calls(FakeDirectory::Call::ListGroups), 2);

        // A change asks afresh: a group protected meanwhile is refused at once.
        fake->addGroup({u"REMOTE.ACME"_s, true});
        const Served changed = serve(handler, kHdesk, {kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE.ACME"_s});
        QCOMPARE(changed.handled.audit.outcome, u"PARTLY REFUSED"_s);
        QVERIFY(!fake->account(kJquince)->memberOf.contains(u"REMOTE.ACME"_s));
    }

    void rights_data()
    {
        QTest::addColumn<QStringList>("operatorSubtrees");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("targetSubtrees");
        QTest::addColumn<bool>("allowed");

        const QStringList sales{u"SALES.ACME"_s};
        QTest::newRow("within") << sales << kJquinton << QStringList{} << true;
        QTest::newRow("below, several levels") << sales << kBplum << QStringList{} << true;
        QTest::newRow("outside") << sales << kJquince << QStringList{} << false;
        QTest::newRow("a name that only ends alike") << sales << u"X.PRESALES.ACME"_s << QStringList{} << false;
        QTest::newRow("names compare without case")
            << QStringList{u"sales.acme"_s} << kJquinton << QStringList{} << true;
        QTest::newRow("no rights at all") << QStringList{} << kJquinton << QStringList{} << false;
        QTest::newRow("the user's rights within the operator's") << QStringList{u"ACME"_s} << kBplum << sales << true;
        QTest::newRow("the user's rights wider") << sales << kBplum << QStringList{u"ACME"_s} << false;
        QTest::newRow("one of the user's subtrees outside")
            << QStringList{u"SALES.ACME"_s, u"HQ.ACME"_s} << kBplum << QStringList{u"SALES.ACME"_s, u"WAREHOUSE.ACME"_s}
            << false;
        QTest::newRow("covered by two of the operator's subtrees")
            << QStringList{u"SALES.ACME"_s, u"HQ.ACME"_s} << kBplum
            << QStringList{u"NORTH.SALES.ACME"_s, u"IT.HQ.ACME"_s} << true;
        QTest::newRow("the operator's own account") << sales << kSdesk << sales << true;
    }

    void rights()
    {
        QFETCH(QStringList, operatorSubtrees);
        QFETCH(QString, target);
        QFETCH(QStringList, targetSubtrees);
        QFETCH(bool, allowed);
        QCOMPARE(mayActOn(operatorSubtrees, target, targetSubtrees), allowed);
    }

    void passwordChoice_data()
    {
        using Source = PasswordChoice::Source;
        QTest::addColumn<PasswordMode>("mode");
        QTest::addColumn<bool>("specifyAllowed");
        QTest::addColumn<QString>("verbLine"); // "CHANGE" or "SPECIFY <proposal>"
        QTest::addColumn<QString>("user");     // dotted; the short name is its first part
        QTest::addColumn<int>("minimum");
        QTest::addColumn<QString>("defaultPassword");
        QTest::addColumn<Source>("source");
        QTest::addColumn<QString>("password"); // "derived": the shared derivation in lower case
        QTest::addColumn<bool>("specifyRefused");
        QTest::addColumn<bool>("tooShort");

        const QString mquince = u"MQUINCE.WAREHOUSE.ACME"_s;
        const QString change = u"CHANGE"_s;
        const QString cider = u"Cider-Press-77"_s;
        // Six characters, nine UTF-16 units: three of them lie beyond the basic plane.
        const QString wide = u"\u00e4\u00f6\u00fc\U0001F34E\U0001F350\U0001F352"_s;
        QTest::newRow("derived") << PasswordMode::Derive << false << change << kJquince << 0 << cider << Source::Derived
                                 << u"derived"_s << false << false;
        QTest::newRow("derived, below the minimum") << PasswordMode::Derive << false << change << kJquince << 6 << cider
                                                    << Source::Derived << u"derived"_s << false << true;
        QTest::newRow("short name") << PasswordMode::Id << false << change << kJquince << 0 << cider
                                    << Source::ShortName << u"JQUINCE"_s << false << false;
        QTest::newRow("default") << PasswordMode::Default << false << change << kJquince << 0 << cider
                                 << Source::Default << cider << false << false;
        QTest::newRow("file, by dotted name") << PasswordMode::File << false << change << kJquince << 0 << cider
                                              << Source::File << u"Bramley!2026"_s << false << false;
        QTest::newRow("file, by short name") << PasswordMode::File << false << change << mquince << 0 << cider
                                             << Source::File << u"Russet-1"_s << false << false;
        QTest::newRow("file without the user") << PasswordMode::File << false << change << kPpear << 0 << cider
                                               << Source::Derived << u"derived"_s << false << false;
        QTest::newRow("specified, in lower case") << PasswordMode::Id << true << u"SPECIFY APPLES99"_s << kJquince << 8
                                                  << cider << Source::Specified << u"apples99"_s << false << false;
        QTest::newRow("specified, below the minimum") << PasswordMode::Derive << true << u"SPECIFY ABC12"_s << kJquince
                                                      << 6 << cider << Source::Specified << u"abc12"_s << false << true;
        QTest::newRow("specified, empty") << PasswordMode::Derive << true << u"SPECIFY"_s << kJquince << 0 << cider
                                          << Source::Specified << QString() << false << true;
        QTest::newRow("specify not allowed") << PasswordMode::Derive << false << u"SPECIFY APPLES99"_s << kJquince << 0
                                             << cider << Source::Derived << u"derived"_s << true << false;
        QTest::newRow("specify not allowed, short name")
            << PasswordMode::Id << false << u"SPECIFY APPLES99"_s << kJquince << 0 << cider << Source::ShortName
            << u"JQUINCE"_s << true << false;
        QTest::newRow("length in characters, enough") << PasswordMode::Default << false << change << kJquince << 6
                                                      << wide << Source::Default << wide << false << false;
        QTest::newRow("length in characters, one short") << PasswordMode::Default << false << change << kJquince << 7
                                                         << wide << Source::Default << wide << false << true;
    }

    void passwordChoice()
    {
        QFETCH(PasswordMode, mode);
        QFETCH(bool, specifyAllowed);
        QFETCH(QString, verbLine);
        QFETCH(QString, user);
        QFETCH(int, minimum);
        QFETCH(QString, defaultPassword);
        QFETCH(PasswordChoice::Source, source);
        QFETCH(QString, password);
        QFETCH(bool, specifyRefused);
        QFETCH(bool, tooShort);

        AgentConfig config = configFor(kHdesk);
        config.passwordMode = mode;
        config.specifyAllowed = specifyAllowed;
        config.defaultPassword = defaultPassword;
        config.passwordFile = {{kJquince, u"Bramley!2026"_s}, {u"MQUINCE"_s, u"Russet-1"_s}};

        PasswordRequest request;
        request.specify = verbLine.startsWith("SPECIFY"_L1);
        request.proposal = verbLine.section(u' ', 1);
        request.operatorLine = kHdesk;
        request.objectLine = user.toLower();
        request.exchangeName = kExchangeName;
        request.today = kToday;
        request.dotted = user;
        request.shortName = user.section(u'.', 0, 0);
        request.minimumLength = minimum;

        const PasswordChoice c = choosePassword(config, request);
        QCOMPARE(c.source, source);
        QCOMPARE(c.password, password == "derived"_L1 ? derived(kHdesk, user.toLower()) : password);
        QCOMPARE(c.specifyRefused, specifyRefused);
        QCOMPARE(c.tooShort, tooShort);
    }
};

QTEST_GUILESS_MAIN(TestRequestHandler)
#include "tst_requesthandler.moc"
