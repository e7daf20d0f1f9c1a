/*
 * Sends requests through a real RequestHandler over each backend's directory and checks the answer
 * lines, the audit outcome and what changed in the directory. The handlertest functions take a
 * request through the same encoding and parsing as a file, and turn the response back into lines.
 * verbs() works from one table of rows, verbCases(), in which adOtherwise() replaces the
 * expectations for the backend named "ad". inquiryBytes() compares complete inquiry answers, with
 * the expected lines for "ldap" and "ad" made by editing the plain lists. In both tests the
 * directory comes first, then the configuration, then the handler, and any check of the directory
 * comes after the request.
 */
#include "HandlerTable.h"

#include "Derivation.h"
#include "FakeClock.h"
#include "RequestFile.h"
#include "ResponseFile.h"
#include "Vocabulary.h"
#include "Windows1252.h"

#include <QHash>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;
using namespace handlertest;
namespace key = protocol::key;

namespace handlertest {

// Works out the password the handler should set, from the same exchange name, seed and date that
// configFor() and serve() give it. The two lines must be passed just as the request writes them: a
// row that sends ".hdesk.it.hq.acme" must derive from that text, leading dot and lower case
// included. The result is lower-cased because that is the form the rows expect to find stored.
QString derived(const QString& operatorLine, const QString& objectLine)
{
    return deriveNewPassword(operatorLine, objectLine, kExchangeName, kSeed, kToday.month(), kToday.day()).toLower();
}

AgentConfig configFor(const QString& operatorName)
{
    AgentConfig c;
    c.seedNumber = kSeed;
    // Ties the one sender account that serve() uses to the operator under test. Whatever is not
    // set here keeps its default until a row's settings function changes it.
    c.accounts = {{kSender.account, operatorName}};
    return c;
}

Served serve(RequestHandler& handler, const QString& operatorName, const QStringList& lines)
{
    Served s;
    const EncodedRequest bytes = encodeRequest(QStringList{operatorName} + lines);
    const RequestParse parsed = parseRequest(bytes.bytes);
    // A request that cannot be encoded or parsed is a mistake in the test, not an answer. It is
    // recorded as a failure, and the caller gets a Served without lines, so its own comparisons
    // still run.
    if (!bytes.ok() || parsed.status != RequestParse::Status::Ok) {
        QTest::qFail("the test's request cannot be written", __FILE__, __LINE__);
        return s;
    }
    s.handled = handler.handle(parsed.request, kExchangeName, kSender, kToday);
    // The response is encoded and decoded again, so the tests see what survives Windows-1252 and
    // the CRLF line ends. Empty pieces are dropped, such as the one after a final CRLF.
    s.lines = fromWindows1252(encodeResponse(s.handled.response)).split(u"\r\n"_s, Qt::SkipEmptyParts);
    return s;
}

} // namespace handlertest

namespace {

// The lines that say what happened: every line but the account's attributes.
QStringList answerLines(const QStringList& lines)
{
    // An answer line whose key is missing from this list is filtered out before the comparison, so
    // a row could not notice it. A new kind of answer has to be added here before a row can expect
    // it.
    static const QList<QLatin1StringView> kAnswerKeys{
        key::AccessDenied,     key::NotFound,          key::Successful,        key::SuccessfulFile,
        key::SuccessfulId,     key::SuccessfulDefault, key::SpecifySuccessful, key::SpecifyNotAllowed,
        key::PasswordTooShort, key::KestraError,       key::DuplicateName,     key::NetworkName,
    };
    QStringList answer;
    for (const QString& line : lines) {
        // Takes the text before the first colon, or the whole line when there is none. "NETWORK
        // NAME: X" gives NETWORK NAME and a bare "SUCCESSFUL" gives itself, and since the whole
        // key must match, "SUCCESSFUL ID" is not taken for "SUCCESSFUL".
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
    // The sizes must agree before the loop indexes both lists with the same i. Lines are compared
    // place by place, so the order counts.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString& e = expected.at(i);
        // Only the asterisk is cut off, so "KESTRA ERROR: *" becomes the prefix "KESTRA ERROR: "
        // with its space, and any text may follow it.
        const bool matches = e.endsWith(": *"_L1) ? actual.at(i).startsWith(e.chopped(1)) : actual.at(i) == e;
        if (!matches)
            return false;
    }
    return true;
}

DirectoryAccount accountOf(DirectoryBackend& b, const QString& dotted)
{
    const DirectoryResult<DirectoryAccount> a = b.directory().readAccount(dotted);
    // A failed read is recorded against the running row, with the directory's own detail, but the
    // function still returns the value it holds. The caller's comparison then runs on that value,
    // so the first message is the one to read.
    if (!a.ok())
        QTest::qFail(qPrintable(u"%1 cannot be read: %2"_s.arg(dotted, a.detail)), __FILE__, __LINE__);
    return a.value;
}

// Sorts its own copy, so group lists can be compared whatever order a directory returns them in.
// Only the ordering ignores case; the comparison that follows does not.
QStringList sorted(QStringList list)
{
    list.sort(Qt::CaseInsensitive);
    return list;
}

// One row of the verb table: a request, its answer, its audit outcome, and
// what it did to the directory.
struct VerbCase
{
    // Also the key by which adOtherwise() finds the row, so the two must be renamed together.
    // verbs_data() stops the run if a key there matches no row.
    const char* name;
    QString operatorName;
    QStringList lines;  // line 2 and on
    QStringList answer; // see answerLines() and sameAnswer()
    QString audit;
    // Runs after the request, on the same directory. A row that leaves it empty checks only the
    // answer and the audit.
    std::function<void(DirectoryBackend&)> effect = {};
    // Changes the configuration before the handler is built from it, for example to allow SPECIFY.
    std::function<void(AgentConfig&)> settings = {};
    // Changes the directory before the request is served. It returns false when that fails, which
    // ends the row.
    std::function<bool(DirectoryBackend&)> setup = {};
    // Whether the handler says its answer is to be written. The answer lines are compared even
    // when this is false, as in the group-change rows.
    bool respond = true;
};

// The table is built on the first call and kept, so references to its rows stay valid and a row
// number means the same row in verbs_data() and verbs(). The helpers below return functions that
// capture by value, because these are called long after the strings they were given are gone.
const QList<VerbCase>& verbCases()
{
    using B = DirectoryBackend;
    auto locked = [](const QString& dotted, bool expected) {
        return [=](B& b) {
            const DirectoryAccount a = accountOf(b, dotted);
            QCOMPARE(a.lockedByIntruder, std::optional<bool>(expected));
            // An unlocked account must also have its count of failed attempts back at zero; for a
            // locked one the count is not looked at.
            if (!expected)
                QCOMPARE(a.intruderAttempts, std::optional<int>(0));
        };
    };
    // Expects the number left after the request. JQUINCE starts with 2 of 6, so a successful RESET
    // must leave 3, while JQUINTON has all 6 left, is refused and must stay at 6.
    auto grace = [](const QString& dotted, int remaining) {
        return [=](B& b) { QCOMPARE(accountOf(b, dotted).graceRemaining, remaining); };
    };
    // Expects the limit after the request. KCHERRY starts at 3, so ALOGIN must leave 4 and SLOGIN
    // 2, and a refused or unknown request must leave 3.
    auto logins = [](const QString& dotted, int limit) {
        return [=](B& b) { QCOMPARE(accountOf(b, dotted).maxConcurrentLogins, std::optional<int>(limit)); };
    };
    // With set false, it checks that the password is not the given one. Refused rows use this to
    // show that the password they asked for did not get into the directory.
    auto password = [](const QString& dotted, const QString& expected, bool set = true) {
        return [=](B& b) { QCOMPARE(b.hasPassword(dotted, expected), set); };
    };
    // Expects the complete membership, not just the group named in the request, so a group added
    // or lost by mistake fails the row too.
    auto groups = [](const QString& dotted, const QStringList& expected) {
        return [=](B& b) { QCOMPARE(sorted(accountOf(b, dotted).memberOf), sorted(expected)); };
    };
    auto specifyAllowed = [](AgentConfig& c) { c.specifyAllowed = true; };
    // Makes BPLUM's rights wider than those of SDESK, who reaches only the sales office. The same
    // request for BPLUM must then be refused to SDESK but granted to HDESK, whose own rights cover
    // them.
    auto bplumOverEverything = [](B& b) { return b.grantHelpdeskRights(kBplum, u"ACME"_s); };
    // JQUINCE's groups before any request. Rows that must change nothing expect exactly this list,
    // and the row that joins REMOTE expects it with that one group added.
    const QStringList jquinceGroups{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"PRINTERS.ACME"_s, u"STAFF.ACME"_s};

    // The fields follow the order of VerbCase: name, operator, request, answer, audit, effect,
    // settings, setup, respond. A row stops at the last field it needs and writes {} for one it
    // skips. Answer and audit are separate expectations and may differ: the row with two groups
    // the agent will not add answers SUCCESSFUL but is audited as PARTLY REFUSED, and its effect
    // shows that the other two changes were made. Rows do not build on each other; each states its
    // result from the directory's starting content.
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
    // Takes the place of the row's answer, audit and effect only. The request, the settings, the
    // setup and the respond flag still come from the row.
    QStringList answer;
    QString audit;
    // When empty, nothing is checked in the directory; the row's own effect is not used instead.
    // It therefore has to be given again here even when only the answer differs.
    std::function<void(DirectoryBackend&)> effect;
};

const QHash<QString, Otherwise>& adOtherwise()
{
    using B = DirectoryBackend;
    // The expected refusals are matched to the letter, as they do not end in the asterisk that
    // sameAnswer() takes as a wildcard.
    const QStringList noGrace{u"KESTRA ERROR: adding a grace login is not supported by this directory"_s};
    const QStringList noLimit{
        u"KESTRA ERROR: changing the concurrent-login limit is not supported by this directory"_s};
    auto noGraceLogins = [](const QString& dotted) {
        return [=](B& b) {
            const DirectoryAccount a = accountOf(b, dotted);
            // Expects no value at all: an account showing a limit of 0 would fail, because a set
            // optional never equals an empty one.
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
    // Some entries repeat the row's answer and audit because only the effect differs. An unknown
    // verb, for instance, is refused in the same words, but KCHERRY has no login limit to compare
    // with 3. The two group entries add HELPDESK, the membership that gives HDESK, and BPLUM after
    // the setup, their reach.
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

HandlerTable::HandlerTable(QList<BackendMaker> backends, QObject* parent)
    : QObject(parent)
    , m_backends(std::move(backends))
{}

std::unique_ptr<DirectoryBackend> HandlerTable::makeBackend(int index)
{
    QString why;
    std::unique_ptr<DirectoryBackend> b = m_backends.at(index).make(&why);
    // The failure carries the backend's own reason. The null pointer is still returned, and the
    // test slots check it with QVERIFY before they build a handler.
    if (!b)
        QTest::qFail(
            qPrintable(u"the %1 directory cannot be had: %2"_s.arg(QLatin1StringView(m_backends.at(index).name), why)),
            __FILE__, __LINE__);
    return b;
}

void HandlerTable::verbs_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<int>("row");
    // A key with a typing error would otherwise go unnoticed: its row would be held to the
    // ordinary expectations and fail for no visible reason. qFatal() ends the whole run, since the
    // table itself is wrong and not a single row.
    for (const QString& name : adOtherwise().keys()) {
        if (std::none_of(verbCases().cbegin(), verbCases().cend(),
                         [&](const VerbCase& c) { return name == QLatin1StringView(c.name); }))
            qFatal("adOtherwise() names no row of the verb table: %s", qPrintable(name));
    }
    const QList<BackendMaker>& backends = m_backends;
    for (int b = 0; b < backends.size(); ++b) {
        // The row holds two indices, which verbs() turns back into a backend and a table row. The
        // name joins both, as in "ad: add a login", so one case can be run by itself on one
        // backend.
        for (int r = 0; r < verbCases().size(); ++r)
            QTest::addRow("%s: %s", backends.at(b).name, verbCases().at(r).name) << b << r;
    }
}

void HandlerTable::verbs()
{
    QFETCH(int, backend);
    QFETCH(int, row);
    const VerbCase& c = verbCases().at(row);
    const std::unique_ptr<DirectoryBackend> b = makeBackend(backend);
    QVERIFY(b);
    // The setup has to come before the request, since the rights it grants decide whether the
    // request is allowed.
    if (c.setup)
        QVERIFY(c.setup(*b));
    AgentConfig config = configFor(c.operatorName);
    // Works on this row's own copy of the configuration, and before the handler is given it.
    if (c.settings)
        c.settings(config);
    FakeClock clock;
    RequestHandler handler(config, b->directory(), clock);

    const Served s = serve(handler, c.operatorName, c.lines);
    const QStringList answer = answerLines(s.lines);
    // Compares the text of the names; == on two char pointers would compare addresses.
    const bool ad = qstrcmp(m_backends.at(backend).name, "ad") == 0;
    const auto otherwise = adOtherwise().constFind(QString::fromLatin1(c.name));
    // The replacement counts only if the backend is "ad" and the row has an entry. Below,
    // otherwise is read only when this is true, because it may be the end iterator.
    const bool differs = ad && otherwise != adOtherwise().cend();
    const QStringList expected = differs ? otherwise->answer : c.answer;
    // sameAnswer() tells only yes or no, so the lines received are put into the failure message,
    // joined by bars.
    QVERIFY2(sameAnswer(answer, expected), qPrintable(answer.join(u" | "_s)));
    QCOMPARE(s.handled.respond, c.respond);
    QCOMPARE(s.handled.audit.outcome, differs ? otherwise->audit : c.audit);
    // Comes last because the comparisons inside an effect return from the effect alone and not
    // from this function. Nothing follows that would run on after a failure.
    const auto& effect = differs ? otherwise->effect : c.effect;
    if (effect)
        effect(*b);
}

// Builds the complete expected answer for two users: JQUINCE, with nearly every attribute filled
// in, and HDESK, with few. The plain lists hold for a backend that is neither "ldap" nor "ad"; the
// other two are copies, edited only where such a directory differs. A change to a plain list
// therefore reaches the copies, but the edits look for exact text and do nothing when they no
// longer find it.
void HandlerTable::inquiryBytes_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("lines");

    // The order is part of the expectation, as sameAnswer() compares line by line. Groups appear
    // twice: one line for each, YES for a member and NO for a group that can be joined, and then
    // the memberships together on one line.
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
    // removeAll() takes out a line only when the whole text is equal, so the value here must be
    // kept the same as in the list above.
    ldapJquince.removeAll(u"LAST LOGIN TIME: 2026-11-30 07:58:12"_s);
    // Replaces just the time within its line and leaves the key in front of it. On a machine one
    // hour ahead of UTC, 08:15 is expected as 09:15.
    ldapJquince.replaceInStrings(u"2026-12-01 08:15:00"_s,
                                 local(QDateTime(QDate(2026, 12, 1), QTime(8, 15), Qt::UTC)));
    // On a machine one hour ahead of UTC this gives 23:59:59 on 30 June. The domain's time further
    // down is an hour later in UTC, and the same machine shows it as 00:59:59 on 1 July.
    ldapJquince.replaceInStrings(u"2027-06-30 23:59:59"_s,
                                 local(QDateTime(QDate(2027, 6, 30), QTime(22, 59, 59), Qt::UTC)));
    ldapJquince.replaceInStrings(u"2027-01-15 08:00:00"_s,
                                 local(QDateTime(QDate(2027, 1, 15), QTime(8, 0), Qt::UTC)));
    QStringList ldapHdesk = hdesk;
    ldapHdesk.replaceInStrings(u"PASSWORD UNIQUE REQUIRED: FALSE"_s, u"PASSWORD UNIQUE REQUIRED: TRUE"_s);
    // Found once and used for both insertions. The second goes in at the same place and pushes the
    // first down, so they are written in reverse: with the lockout line at 10, the limit goes to
    // 10, then the remaining count takes 10, the limit moves to 11 and the lockout line to 12.
    const qsizetype lockout = ldapHdesk.indexOf(u"ACCOUNT LOCKOUT: FALSE"_s);
    ldapHdesk.insert(lockout, u"LOGIN GRACE LIMIT: 6"_s);
    ldapHdesk.insert(lockout, u"LOGIN GRACE REMAINING: 6"_s);

    // A domain keeps no message server, no login before the last one and
    // no grace logins or login limit; nobody has logged in on a fresh copy;
    // a password expires 90 days after it was set, when the domain was
    // made ("*": checked to the second by tst_adagent); HDESK's reach
    // comes from the protected group HELPDESK.
    QStringList adJquince = jquince;
    // These are whole lines, values included. If one of them changes in the plain list, it has to
    // change here too, or the line stays in the expected answer.
    for (const QString& gone : {u"MESSAGE SERVER: FS1.HQ.ACME"_s, u"LOGIN TIME: 2026-12-01 08:15:00"_s,
                                u"LAST LOGIN TIME: 2026-11-30 07:58:12"_s, u"LOGIN MAXIMUM SIMULTANEOUS: 1"_s,
                                u"LOGIN GRACE REMAINING: 2"_s, u"LOGIN GRACE LIMIT: 6"_s})
        adJquince.removeAll(gone);
    adJquince.replaceInStrings(u"2027-06-30 23:59:59"_s,
                               local(QDateTime(QDate(2027, 6, 30), QTime(23, 59, 59), Qt::UTC)));
    // The line now ends in ": *", which sameAnswer() reads as any value, so the line must be there
    // but its time is not checked.
    adJquince.replaceInStrings(u"PASSWORD EXPIRATION TIME: 2027-01-15 08:00:00"_s,
                               u"PASSWORD EXPIRATION TIME: *"_s);
    // Starts from the LDAP list, not the plain one, and so keeps its TRUE for unique passwords.
    // The two grace lines added to that list have to come out again.
    QStringList adHdesk = ldapHdesk;
    for (const QString& gone :
         {u"LOGIN MAXIMUM SIMULTANEOUS: 2"_s, u"LOGIN GRACE REMAINING: 6"_s, u"LOGIN GRACE LIMIT: 6"_s})
        adHdesk.removeAll(gone);
    // Placed by looking up the line that must follow it, which keeps the same order as in
    // JQUINCE's list: unique, expiration, required.
    adHdesk.insert(adHdesk.indexOf(u"PASSWORD REQUIRED: TRUE"_s), u"PASSWORD EXPIRATION TIME: *"_s);
    // HELPDESK goes between ADMINS and STAFF, in name order, and carries the mark of a protected
    // group. The joined membership line below names it without the mark.
    adHdesk.insert(adHdesk.indexOf(u"YES-GROUP: STAFF.ACME"_s), u"YES-GROUP: =*= HELPDESK.IT.HQ.ACME"_s);
    adHdesk.replaceInStrings(u"GROUP MEMBERSHIP: ADMINS.IT.HQ.ACME, STAFF.ACME"_s,
                             u"GROUP MEMBERSHIP: ADMINS.IT.HQ.ACME, HELPDESK.IT.HQ.ACME, STAFF.ACME"_s);

    const QList<BackendMaker>& backends = m_backends;
    for (int b = 0; b < backends.size(); ++b) {
        // Held as a QByteArray so that == compares the text with "ldap" and "ad" and not two
        // addresses.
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

// Compares the full answer, without the filter that verbs() applies, so a missing, extra or
// misplaced attribute line fails. HDESK asks in both rows, once about JQUINCE and once about their
// own account.
void HandlerTable::inquiryBytes()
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
    // QCOMPARE alone would take an expected "*" literally and fail the domain's password line. It
    // is reached only when sameAnswer() has found a difference, and then it is certain to fail and
    // report it.
    if (!sameAnswer(served, lines))
        QCOMPARE(served, lines); // shows where they part
}
