// The server agent: every verb's answer and its effect on a store imported from
// the demo tree, rights and protected groups, the sender check, bad request
// files, the configuration file, and kestrad as a process.
#include "Agent.h"
#include "AgentConfig.h"
#include "AgentFiles.h"
#include "AuditLog.h"
#include "Derivation.h"
#include "DirectoryStore.h"
#include "FakeClock.h"
#include "KestraVersion.h"
#include "LdifImport.h"
#include "Process.h"
#include "StoreDirectory.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using directory::DirectoryStore;
using namespace testsupport;

namespace {

// Operators come first, then the usual target. HDESK reaches users all over the tree, TRAINEE
// exists but holds no rights, and SDESK reaches no further than SALES.ACME, so JQUINCE lies
// outside its subtree. The names are in upper case because they are compared directly with what
// the agent answers.
const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kTrainee = u"TRAINEE.IT.HQ.ACME"_s;
const QString kSdesk = u"SDESK.SALES.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;

} // namespace

// Tests the agent inside this process, against a real store in a temporary directory. A test sets
// m_config, sends a request through ask(), then compares the response pairs, the store and the
// audit log. Settings are changed after init() has built the agent, so the tests depend on the
// agent seeing the current m_config and not the one it was built with. kestradProcess is the
// exception: it runs the kestrad executable on the same kind of store.
class TestAgent : public QObject
{
    Q_OBJECT

private:
    // One directory lasts for the whole run, so the store and audit names made in it carry a
    // number to keep the tests apart.
    QTemporaryDir m_tmp;
    QString m_scan;
    QString m_storePath;
    // Members are destroyed from the last to the first, so the agent goes before the files, log,
    // directory and store it was built on. Keep this order when adding a member.
    std::optional<DirectoryStore> m_store;
    std::unique_ptr<StoreDirectory> m_directory;
    AgentConfig m_config;
    std::unique_ptr<AuditLog> m_audit;
    QString m_auditPath;
    // The derived password depends on the month and day, so the date is fixed. passwordChange()
    // reads the same clock to work out what it expects.
    FakeClock m_clock{QDate(2026, 12, 1)};
    std::unique_ptr<AgentFiles> m_files;
    std::unique_ptr<Agent> m_agent;
    // Shared by the request, store and audit names and never set back, so no number is used twice
    // in a run.
    int m_counter = 0;

    // The request file's owner is this test's own account; mapping it to an
    // operator lets a test speak as that operator.
    void actAs(const QString& operatorName) { m_config.accounts = {{platform::currentAccountName(), operatorName}}; }

    // Pads the counter to seven digits, so 12 gives H0000012, an eight-character name. init()
    // takes numbers from the same counter, which leaves gaps between the request names.
    QString nextName() { return u"H%1"_s.arg(++m_counter, 7, 10, QChar(u'0')); }

    // Writes a request with line 1 = `operatorName`, serves it, and returns the
    // response's pairs (the response file is then removed).
    QList<ResponsePair> ask(const QString& operatorName, const QStringList& lines, QString* exchangeName = nullptr,
                            bool* answered = nullptr)
    {
        const QString name = nextName();
        if (exchangeName)
            *exchangeName = name;
        const QString request = m_scan + u'/' + name + u".1ST"_s;
        // Without the request on disk no later check means anything, so this ends the whole run
        // and not just the test.
        if (!writeFile(request, requestBytes(QStringList{operatorName} + lines)))
            qFatal("cannot write a request");
        // A request that is not served, or not removed, fails the test that sent it.
        const Agent::FileResult r = m_agent->serveFile(name + u".1ST"_s);
        // qFail() records the failure but does not leave the function. The QFAIL macro returns
        // without a value, which does not fit a function that returns a list.
        if (r != Agent::FileResult::Served)
            QTest::qFail(qPrintable(u"request %1 was not served"_s.arg(name)), __FILE__, __LINE__);
        if (QFile::exists(request))
            QTest::qFail(qPrintable(u"request %1 was not removed"_s.arg(name)), __FILE__, __LINE__);
        const QString response = m_scan + u'/' + name + u".2ND"_s;
        // Has to be noted before the response is removed below. An empty list alone would not tell
        // an empty response from no response.
        if (answered)
            *answered = QFile::exists(response);
        // When there is no response file the list is empty, which groupModify() counts on.
        const QList<ResponsePair> pairs = parseResponse(readFile(response));
        QFile::remove(response);
        return pairs;
    }

    // A name that does not resolve and a state that cannot be read both give a default
    // AccountState. accountActions() and passwordChange() therefore look the name up themselves
    // before they rely on the values.
    directory::AccountState stateOf(const QString& dotted)
    {
        const auto e = m_store->findByDotted(dotted);
        if (!e.ok())
            return {};
        return m_store->accountState(e.value->id).value.value_or(directory::AccountState{});
    }

    // The names come in the order the store gives them, so a caller that compares the whole list
    // sorts it first.
    QStringList groupsOf(const QString& dotted)
    {
        QStringList names;
        const auto e = m_store->findByDotted(dotted);
        for (const directory::Entry& g : m_store->groupsOf(e.value->id).value.value_or(QList<directory::Entry>{}))
            names.append(g.dotted);
        return names;
    }

    // Reads the file again on each call, so a test sees the lines of the request it has just sent.
    // This needs the agent to have written them out by the time serveFile() returns.
    QString auditText() { return QString::fromUtf8(readFile(m_auditPath)); }

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row, so every row starts
    // from a newly imported demo tree and an empty audit log.
    void init()
    {
        QVERIFY(m_tmp.isValid());
        m_scan = m_tmp.path() + u"/scan"_s;
        // The set-aside directory lies inside the scan directory, so this clears what an earlier
        // test left there too.
        QDir(m_scan).removeRecursively();
        QVERIFY(QDir().mkpath(m_scan));
        // Users go before what they use: the agent first, then its files, log and directory, and
        // the store last.
        m_agent.reset();
        m_files.reset();
        m_audit.reset();
        m_directory.reset();
        m_store.reset();
        // A new number gives the import a path that does not exist yet. kestradProcess() passes
        // this path on to the executable.
        m_storePath = m_tmp.path() + u"/store-%1.kdir"_s.arg(++m_counter);
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), m_storePath);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        auto opened = DirectoryStore::open(m_storePath, DirectoryStore::Mode::ReadWrite);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        m_store.emplace(std::move(*opened.value));
        // The agent works on m_store itself, and the tests look at the outcome through the same
        // object, so no reopening is needed between a request and its check.
        m_directory = std::make_unique<StoreDirectory>(*m_store);

        // Starting from the defaults keeps a mode or limit set by one test from reaching the next.
        m_config = AgentConfig{};
        // passwordChange() passes the same 17 to deriveNewPassword(). Change both together or the
        // derived rows fail.
        m_config.seedNumber = 17;
        m_config.scanDirectory = m_scan;
        m_config.setAsideDirectory = m_scan + u"/bad"_s;
        actAs(kHdesk);
        QString message;
        m_audit = std::make_unique<AuditLog>();
        // The counter has not moved since the store was named, so the store and the log of one
        // test carry the same number.
        m_auditPath = m_tmp.path() + u"/audit-%1.log"_s.arg(m_counter);
        if (!m_audit->open(m_auditPath, &message))
            QFAIL(qPrintable(message));
        m_files = AgentFiles::create();
        // Built last, because it takes everything prepared above.
        m_agent = std::make_unique<Agent>(m_config, *m_directory, *m_audit, m_clock, *m_files);
    }

    // The rows cover how a search text is matched, in which order several matches are listed, and
    // how rights narrow the result. The expected order matters, since inquiry() compares the lists
    // without sorting.
    void inquiry_data()
    {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("firstOnly");
        QTest::addColumn<QString>("status");    // "" when a user is shown
        QTest::addColumn<QStringList>("names"); // duplicates, then the shown user

        QTest::newRow("short name") << kHdesk << u"JQUINCE"_s << false << QString() << QStringList{kJquince};
        QTest::newRow("dotted name, leading dot")
            << kHdesk << u".jquinton.sales.acme"_s << false << QString() << QStringList{u"JQUINTON.SALES.ACME"_s};
        // Two users share this short name. One becomes a duplicate line and the other is shown in
        // full, so an ambiguous name is no error for an inquiry, while accountActions_data()
        // expects NOT FOUND for the same name.
        QTest::newRow("short name of two users") << kHdesk << u"JSMITH"_s << false << QString()
                                                 << QStringList{u"JSMITH.WAREHOUSE.ACME"_s, u"JSMITH.SALES.ACME"_s};
        QTest::newRow("wildcard first") << kHdesk << u"*QUINCE"_s << false << QString()
                                        << QStringList{u"MQUINCE.WAREHOUSE.ACME"_s, kJquince};
        QTest::newRow("wildcard last") << kHdesk << u"JQUI*"_s << false << QString()
                                       << QStringList{u"JQUINTON.SALES.ACME"_s, kJquince};
        // The star also spans dots: BPLUM sits one level deeper, in NORTH.SALES.ACME, and is still
        // matched.
        QTest::newRow("wildcard in a dotted name")
            << kHdesk << u"*.SALES.ACME"_s << false << QString()
            << QStringList{u"JQUINTON.SALES.ACME"_s, u"JSMITH.SALES.ACME"_s, kSdesk, u"BPLUM.NORTH.SALES.ACME"_s};
        // The same search as the row above on JQUI*, which lists JQUINTON and then shows JQUINCE.
        // FIRSTONLY drops the duplicate line and keeps the same shown user.
        QTest::newRow("first only") << kHdesk << u"JQUI*"_s << true << QString() << QStringList{kJquince};
        QTest::newRow("no such user") << kHdesk << u"NOBODY"_s << false << u"NOT FOUND"_s << QStringList{};
        // Characters with a meaning of their own in directory names give the ordinary NOT FOUND,
        // not an error.
        QTest::newRow("not a name") << kHdesk << u"JQ=UINCE,X"_s << false << u"NOT FOUND"_s << QStringList{};
        QTest::newRow("operator without rights")
            << kTrainee << u"JQUINCE"_s << false << u"ACCESS DENIED"_s << QStringList{};
        // JQUINCE and MQUINCE match the pattern as well but lie outside SALES.ACME, so SDESK is
        // not told of them even as duplicates.
        QTest::newRow("rights limit the list")
            << kSdesk << u"*QUIN*"_s << false << QString() << QStringList{u"JQUINTON.SALES.ACME"_s};
        // Naming one user outside the subtree is answered with a denial, whereas a wildcard search
        // leaves such users out in silence.
        QTest::newRow("outside the operator's subtree")
            << kSdesk << u"JQUINCE"_s << false << u"ACCESS DENIED"_s << QStringList{};
        QTest::newRow("operator not in the directory")
            << u"GHOST.IT.HQ.ACME"_s << u"JQUINCE"_s << false << u"ACCESS DENIED"_s << QStringList{};
    }

    void inquiry()
    {
        QFETCH(QString, operatorName);
        QFETCH(QString, search);
        QFETCH(bool, firstOnly);
        QFETCH(QString, status);
        QFETCH(QStringList, names);

        actAs(operatorName);
        QStringList lines{search, u"INQUIRE"_s};
        if (firstOnly)
            lines.append(u"FIRSTONLY"_s);
        const QList<ResponsePair> pairs = ask(operatorName, lines);
        const QStringList keys = keysOf(pairs);
        if (!status.isEmpty()) {
            // The status has to be the sole key, so a refusal cannot carry any detail of the user
            // along with it.
            QCOMPARE(keys, QStringList{status});
            return;
        }
        // The duplicates come first, and the shown user is the last name listed.
        QStringList listed;
        // Collects both kinds of name in the order of the response, so a single comparison checks
        // the names and their order.
        for (const ResponsePair& p : pairs) {
            if (p.key == "KESTRA DUPLICATE NAME"_L1 || p.key == "NETWORK NAME"_L1)
                listed.append(p.value);
        }
        QCOMPARE(listed, names);
        QCOMPARE(valuesOf(pairs, u"NETWORK NAME"_s).size(), 1);
        // With no duplicates lastIndexOf() gives -1, which is below any real position. The check
        // above has already shown that NETWORK NAME is present, so indexOf() does not give -1
        // here.
        QVERIFY(keys.lastIndexOf(u"KESTRA DUPLICATE NAME"_s) < keys.indexOf(u"NETWORK NAME"_s));
        QVERIFY(!keys.contains(u"ACCESS DENIED"_s));
    }

    // JQUINCE has a value for each key in the list, so an attribute the agent stops reporting
    // fails here under its own name.
    void inquiryShowsEveryAttribute()
    {
        const QList<ResponsePair> pairs = ask(kHdesk, {kJquince, u"INQUIRE"_s});
        const QStringList keys = keysOf(pairs);
        for (const char* key : {"NETWORK NAME",
                                "FULL NAME",
                                "CN",
                                "DESCRIPTION",
                                "TITLE",
                                "L",
                                "OU",
                                "TELEPHONE NUMBER",
                                "MESSAGE SERVER",
                                "NETWORK ADDRESS",
                                "LOGIN TIME",
                                "LAST LOGIN TIME",
                                "LOGIN DISABLED",
                                "LOGIN EXPIRATION TIME",
                                "LOGIN MAXIMUM SIMULTANEOUS",
                                "PASSWORD UNIQUE REQUIRED",
                                "PASSWORD EXPIRATION TIME",
                                "PASSWORD REQUIRED",
                                "LOGIN GRACE REMAINING",
                                "LOGIN GRACE LIMIT",
                                "ACCOUNT LOCKOUT",
                                "LOGIN INTRUDER ATTEMPTS",
                                "SA",
                                "POSTAL OFFICE BOX",
                                "PHYSICAL DELIVERY OFFICE NAME",
                                "S",
                                "POSTAL CODE",
                                "YES-GROUP",
                                "NO-GROUP",
                                "GROUP MEMBERSHIP"})
            QVERIFY2(keys.contains(QLatin1StringView(key)), key);

        QCOMPARE(valuesOf(pairs, u"FULL NAME"_s), QStringList{u"Jonathan Quince"_s});
        // Two addresses arrive as one value joined by a comma and a space, not as two pairs.
        QCOMPARE(valuesOf(pairs, u"NETWORK ADDRESS"_s), QStringList{u"00-1A-2B-3C-4D-5E, 00-1A-2B-3C-4D-5F"_s});
        QCOMPARE(valuesOf(pairs, u"LOGIN GRACE REMAINING"_s), QStringList{u"2"_s});
        QCOMPARE(valuesOf(pairs, u"LOGIN GRACE LIMIT"_s), QStringList{u"6"_s});
        QCOMPARE(valuesOf(pairs, u"ACCOUNT LOCKOUT"_s), QStringList{u"FALSE"_s});
        QCOMPARE(valuesOf(pairs, u"LOGIN MAXIMUM SIMULTANEOUS"_s), QStringList{u"1"_s});
        QCOMPARE(valuesOf(pairs, u"POSTAL CODE"_s), QStringList{u"TN24 8AB"_s});
        // The description keeps its own punctuation; the program cuts it itself.
        QVERIFY(valuesOf(pairs, u"DESCRIPTION"_s).value(0).startsWith("Orchard manager. Plans planting;"_L1));

        // Sorted because the test fixes which groups are reported, not their order.
        QStringList yes = valuesOf(pairs, u"YES-GROUP"_s);
        yes.sort();
        QCOMPARE(yes, (QStringList{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"PRINTERS.ACME"_s, u"STAFF.ACME"_s}));
        // NO-GROUP holds groups the user could still be added to. The first two checks make sure
        // the list is filled, so that the two absences checked after them mean something.
        const QStringList no = valuesOf(pairs, u"NO-GROUP"_s);
        QVERIFY(no.contains(u"REMOTE.ACME"_s));
        QVERIFY(no.contains(u"SALES-TEAM.SALES.ACME"_s));
        // Protected groups are not offered for joining.
        QVERIFY(!no.contains(u"ADMINS.IT.HQ.ACME"_s));
        QVERIFY(!no.contains(u"PAYROLL.HQ.ACME"_s));

        // A locked user, and a protected member group.
        const QList<ResponsePair> locked = ask(kHdesk, {u"PPEAR.ORCHARD.HQ.ACME"_s, u"INQUIRE"_s});
        QCOMPARE(valuesOf(locked, u"ACCOUNT LOCKOUT"_s), QStringList{u"TRUE"_s});
        QCOMPARE(valuesOf(locked, u"LOGIN INTRUDER ADDRESS"_s), QStringList{u"10.1.20.77"_s});
        // A protected group the user already belongs to is listed, but behind the mark =*=, while
        // STAFF stands without one.
        const QList<ResponsePair> self = ask(kHdesk, {kHdesk, u"INQUIRE"_s});
        QVERIFY(valuesOf(self, u"YES-GROUP"_s).contains(u"=*= ADMINS.IT.HQ.ACME"_s));
        QVERIFY(valuesOf(self, u"YES-GROUP"_s).contains(u"STAFF.ACME"_s));
    }

    // Each row checks the answer and also the number left in the store, because a refusal that
    // still changed the account would pass on the answer alone.
    void accountActions_data()
    {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("key");     // the answer's first key
        QTest::addColumn<QString>("setting"); // which account setting to look at
        QTest::addColumn<int>("expected");    // its value afterwards

        const QString ppear = u"PPEAR.ORCHARD.HQ.ACME"_s;
        const QString kcherry = u"KCHERRY.HQ.ACME"_s;
        QTest::newRow("reset lockout") << kHdesk << u"IRESET"_s << ppear << u"SUCCESSFUL"_s << u"locked"_s << 0;
        // JQUINCE starts with 2 grace logins left, so one more gives 3.
        QTest::newRow("add a grace login") << kHdesk << u"RESET"_s << kJquince << u"SUCCESSFUL"_s << u"grace"_s << 3;
        // KCHERRY starts with a limit of 3 logins: this row expects 4, the next one 2, and the
        // refused rows 3.
        QTest::newRow("add a login") << kHdesk << u"ALOGIN"_s << kcherry << u"SUCCESSFUL"_s << u"logins"_s << 4;
        QTest::newRow("subtract a login") << kHdesk << u"SLOGIN"_s << kcherry << u"SUCCESSFUL"_s << u"logins"_s << 2;
        QTest::newRow("short name, lower case")
            << kHdesk << u"IRESET"_s << u"ppear"_s << u"SUCCESSFUL"_s << u"locked"_s << 0;
        // JQUINCE has a limit of 1. Taking one away would leave 0, so the agent answers with an
        // error and the limit stays at 1.
        QTest::newRow("subtract below one")
            << kHdesk << u"SLOGIN"_s << kJquince << u"KESTRA ERROR"_s << u"logins"_s << 1;
        QTest::newRow("trainee denied") << kTrainee << u"IRESET"_s << ppear << u"ACCESS DENIED"_s << u"locked"_s << 1;
        QTest::newRow("outside the subtree")
            << kSdesk << u"ALOGIN"_s << kcherry << u"ACCESS DENIED"_s << u"logins"_s << 3;
        QTest::newRow("no such user") << kHdesk << u"IRESET"_s << u"NOBODY.HQ.ACME"_s << u"NOT FOUND"_s << u"locked"_s
                                      << 1;
        // INQUIRE lists both users of this name, but a verb that changes an account must not pick
        // one of them. The value compared is KCHERRY's untouched 3.
        QTest::newRow("ambiguous short name")
            << kHdesk << u"SLOGIN"_s << u"JSMITH"_s << u"NOT FOUND"_s << u"logins"_s << 3;
        // INQUIRE accepts a pattern; a verb that changes an account does not.
        QTest::newRow("wildcard never acts")
            << kHdesk << u"IRESET"_s << u"PPEAR*"_s << u"NOT FOUND"_s << u"locked"_s << 1;
    }

    void accountActions()
    {
        QFETCH(QString, operatorName);
        QFETCH(QString, verb);
        QFETCH(QString, target);
        QFETCH(QString, key);
        QFETCH(QString, setting);
        QFETCH(int, expected);

        actAs(operatorName);
        const QList<ResponsePair> pairs = ask(operatorName, {target, verb});
        QVERIFY(!pairs.isEmpty());
        QCOMPARE(pairs.first().key, key);
        // A refusal must not be followed by a success line further down, which the check on the
        // first key would not notice.
        QVERIFY(!keysOf(pairs).contains(u"SUCCESSFUL"_s) || key == "SUCCESSFUL"_L1);

        // The setting of the user the row is about (the default targets when the name does not resolve).
        QString dotted = target.toUpper();
        // Gives short names and patterns a full name to look at: both ppear and PPEAR* become
        // PPEAR.ORCHARD.HQ.ACME.
        if (setting == "locked"_L1 && !dotted.contains(u'.'))
            dotted = u"PPEAR.ORCHARD.HQ.ACME"_s;
        // NOBODY.HQ.ACME falls back to PPEAR, and JSMITH to KCHERRY. The row then shows that a
        // request for a name that did not resolve left that account as it was.
        if (!m_store->findByDotted(dotted).ok())
            dotted = setting == "locked"_L1 ? u"PPEAR.ORCHARD.HQ.ACME"_s : u"KCHERRY.HQ.ACME"_s;
        const directory::AccountState s = stateOf(dotted);
        // The lock is a flag, compared as 0 or 1. An account without a login limit reads as -1, a
        // value no row expects.
        if (setting == "locked"_L1)
            QCOMPARE(int(s.lockedByIntruder), expected);
        else if (setting == "grace"_L1)
            QCOMPARE(s.graceRemaining, expected);
        else
            QCOMPARE(s.maxConcurrentLogins.value_or(-1), expected);
    }

    // The answer's key tells which source the password came from, so each row fixes both the keys
    // and the password that must then open the account.
    void passwordChange_data()
    {
        QTest::addColumn<PasswordMode>("mode");
        QTest::addColumn<bool>("specifyAllowed");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("verbLine");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("password"); // now set; "derived" for the shared derivation; "" unchanged

        const QString bplum = u"BPLUM.NORTH.SALES.ACME"_s;
        const QString ppear = u"PPEAR.ORCHARD.HQ.ACME"_s;
        QTest::newRow("derived") << PasswordMode::Derive << false << kHdesk << ppear << u"CHANGE"_s
                                 << QStringList{u"SUCCESSFUL"_s} << u"derived"_s;
        // The derivation uses the names exactly as they stand in the request. The leading dot and
        // the lower case must reach it unchanged, or the two sides arrive at different passwords.
        QTest::newRow("derived, names as typed")
            << PasswordMode::Derive << false << u".hdesk.it.hq.acme"_s << u"bplum.north.sales.acme"_s << u"CHANGE"_s
            << QStringList{u"SUCCESSFUL"_s} << u"derived"_s;
        QTest::newRow("short name") << PasswordMode::Id << false << kHdesk << kJquince << u"CHANGE"_s
                                    << QStringList{u"SUCCESSFUL ID"_s} << u"JQUINCE"_s;
        QTest::newRow("default") << PasswordMode::Default << false << kHdesk << kJquince << u"CHANGE"_s
                                 << QStringList{u"SUCCESSFUL DEFAULT"_s} << u"Cider-Press-77"_s;
        QTest::newRow("password file") << PasswordMode::File << false << kHdesk << kJquince << u"CHANGE"_s
                                       << QStringList{u"SUCCESSFUL FILE"_s} << u"Bramley!2026"_s;
        // The file has an entry for JQUINCE alone, so BPLUM gets a derived password, and the key
        // is the plain SUCCESSFUL without FILE.
        QTest::newRow("password file without the user") << PasswordMode::File << false << kHdesk << bplum << u"CHANGE"_s
                                                        << QStringList{u"SUCCESSFUL"_s} << u"derived"_s;
        // APPLES99 is set in lower case, as apples99.
        QTest::newRow("specified") << PasswordMode::Derive << true << kHdesk << kJquince << u"SPECIFY APPLES99"_s
                                   << QStringList{u"SPECIFY SUCCESSFUL"_s, u"SUCCESSFUL"_s} << u"apples99"_s;
        // ABC1234 has seven characters, fewer than JQUINTON's minimum. The empty password at the
        // end means the account must still have none.
        QTest::newRow("specified, too short")
            << PasswordMode::Derive << true << kHdesk << u"JQUINTON.SALES.ACME"_s << u"SPECIFY ABC1234"_s
            << QStringList{u"PASSWORD TOO SHORT"_s} << QString();
        // The request is not turned down as a whole. The typed password is ignored, the first key
        // says so, and a derived one is set instead.
        QTest::newRow("specify not allowed")
            << PasswordMode::Derive << false << kHdesk << ppear << u"SPECIFY APPLES99"_s
            << QStringList{u"SPECIFY PASSWORD IS NOT ALLOWED"_s, u"SUCCESSFUL"_s} << u"derived"_s;
        QTest::newRow("derived, as long as the minimum") << PasswordMode::Derive << false << kHdesk << kJquince
                                                         << u"CHANGE"_s << QStringList{u"SUCCESSFUL"_s} << u"derived"_s;
        // The minimum applies to derived passwords as well. JQUINTON's is too long for them, so
        // the change is refused and nothing is set.
        QTest::newRow("derived, shorter than the minimum")
            << PasswordMode::Derive << false << kHdesk << u"JQUINTON.SALES.ACME"_s << u"CHANGE"_s
            << QStringList{u"PASSWORD TOO SHORT"_s} << QString();
        // Specifying is allowed here, so the denial can only come from the operator's rights.
        QTest::newRow("trainee denied") << PasswordMode::Derive << true << kTrainee << kJquince << u"SPECIFY APPLES99"_s
                                        << QStringList{u"ACCESS DENIED"_s} << QString();
        QTest::newRow("no such user") << PasswordMode::Derive << false << kHdesk << u"NOBODY.HQ.ACME"_s << u"CHANGE"_s
                                      << QStringList{u"NOT FOUND"_s} << QString();
        // The verb and the password are parted by a space, so with a tab the line is not a known
        // verb. The audit checks in passwordChange() run on this row too: a line that is not
        // understood must not put its password in the log.
        QTest::newRow("password joined to the verb by a tab")
            << PasswordMode::Derive << true << kHdesk << kJquince << u"SPECIFY\tAPPLES99"_s
            << QStringList{u"KESTRA ERROR"_s} << QString();
    }

    void passwordChange()
    {
        QFETCH(PasswordMode, mode);
        QFETCH(bool, specifyAllowed);
        QFETCH(QString, operatorName);
        QFETCH(QString, target);
        QFETCH(QString, verbLine);
        QFETCH(QStringList, keys);
        QFETCH(QString, password);

        // The default password and the password file are filled in for each row, so the mode alone
        // decides which one is used.
        m_config.passwordMode = mode;
        m_config.specifyAllowed = specifyAllowed;
        m_config.defaultPassword = u"Cider-Press-77"_s;
        m_config.passwordFile = {{kJquince, u"Bramley!2026"_s}};
        actAs(operatorName);

        // The store is asked by the plain dotted name in upper case. Without a leading dot,
        // remove(0, 0) changes nothing.
        const QString dotted = target.toUpper().remove(0, target.startsWith(u'.') ? 1 : 0);
        // Looked up before the request, so the row with an unknown user skips the check on the
        // account further down.
        const auto before = m_store->findByDotted(dotted);
        QString exchangeName;
        const QList<ResponsePair> pairs = ask(operatorName, {target, verbLine}, &exchangeName);
        QCOMPARE(keysOf(pairs), keys);

        // The program knows the exchange by a path on a drive, the agent by a file name in its
        // scan directory. Both must come to the same password, so the expected one is worked out
        // from the program's form.
        if (password == "derived"_L1) {
            // What the program computes from the same lines, name, date and seed, shown in lower case.
            password = deriveNewPassword(operatorName, target, QString(u"H:\\kestra\\password\\"_s + exchangeName), 17,
                                         m_clock.today().month(), m_clock.today().day())
                           .toLower();
        }
        if (!password.isEmpty()) {
            const auto verified = m_store->verifyPassword(dotted, password);
            QVERIFY(verified.ok() && *verified.value);
        } else if (before.ok()) {
            // The demo accounts used by these rows start without a password, so having none
            // afterwards shows that the refused request set nothing.
            QVERIFY(!stateOf(dotted).hasPassword);
        }
        // No password ever reaches the audit log.
        const QString audit = auditText();
        // Proves first that this request was logged. Otherwise an empty log would pass the checks
        // that follow.
        QVERIFY(audit.contains(exchangeName));
        // Case is ignored because the password is typed as APPLES99 but set as apples99.
        QVERIFY(!audit.contains(u"APPLES99"_s, Qt::CaseInsensitive));
        QVERIFY(!audit.contains(u"Cider-Press"_s) && !audit.contains(u"Bramley"_s));
        // In Id mode the password is the user's short name, which the log may rightly hold as part
        // of the target's name.
        if (!password.isEmpty() && mode != PasswordMode::Id)
            QVERIFY(!audit.contains(password));
    }

    // Two permitted changes are mixed with a protected group and one that does not exist. The
    // permitted ones must go through whatever happens to the others.
    void groupModify()
    {
        // Starts as true so that the check below passes only if ask() has set it to false.
        bool answered = true;
        const QList<ResponsePair> pairs =
            ask(kHdesk,
                {kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE.ACME"_s, u"Del-Group:PRINTERS.ACME"_s,
                 u"Add-Group:ADMINS.IT.HQ.ACME"_s, u"Add-Group:NOSUCH.ACME"_s},
                nullptr, &answered);
        // Nobody reads an answer to a group change, so none is left behind.
        QVERIFY(!answered);
        QVERIFY(pairs.isEmpty());
        // JQUINCE started in ORCHARD-CREW, PRINTERS and STAFF. REMOTE has come in, PRINTERS has
        // gone, and ADMINS was not added.
        QStringList groups = groupsOf(kJquince);
        groups.sort();
        QCOMPARE(groups, (QStringList{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"REMOTE.ACME"_s, u"STAFF.ACME"_s}));
        // As no response is written, the audit log is where a refused group change can be seen.
        QVERIFY(auditText().contains(u"PARTLY REFUSED"_s));
        QVERIFY(auditText().contains(u"ADMINS.IT.HQ.ACME: protected"_s));

        // A protected membership cannot be dropped either.
        ask(kHdesk, {kHdesk, u"GROUPMODIFY"_s, u"Del-Group:ADMINS.IT.HQ.ACME"_s});
        QVERIFY(groupsOf(kHdesk).contains(u"ADMINS.IT.HQ.ACME"_s));

        // Without rights nothing changes.
        actAs(kTrainee);
        ask(kTrainee, {kJquince, u"GROUPMODIFY"_s, u"Del-Group:STAFF.ACME"_s});
        QVERIFY(groupsOf(kJquince).contains(u"STAFF.ACME"_s));
    }

    // Covering a user's place in the tree is not enough when that user holds rights too: the
    // operator's own rights must also cover the user's.
    void noChangeToAnOperatorWithWiderRights()
    {
        // BPLUM, inside SDESK's subtree, holds rights over the whole tree: a
        // password set by SDESK would hand SDESK those rights.
        const QString bplum = u"BPLUM.NORTH.SALES.ACME"_s;
        const auto top = m_store->findByDotted(u"ACME"_s);
        const auto user = m_store->findByDotted(bplum);
        QVERIFY(top.ok() && user.ok());
        // Granted at the top of the tree, above SALES.ACME, which is what makes BPLUM's rights
        // wider than SDESK's.
        QVERIFY(m_store->grantHelpdeskRights(user.value->id, top.value->id).ok());

        actAs(kSdesk);
        QCOMPARE(keysOf(ask(kSdesk, {bplum, u"CHANGE"_s})), QStringList{u"ACCESS DENIED"_s});
        QVERIFY(!stateOf(bplum).hasPassword);
        // A group change has no answer even when it is refused, so the empty key list proves
        // little. The membership checked next is what shows the refusal.
        QCOMPARE(keysOf(ask(kSdesk, {bplum, u"GROUPMODIFY"_s, u"Del-Group:SALES-TEAM.SALES.ACME"_s})), QStringList{});
        QVERIFY(groupsOf(bplum).contains(u"SALES-TEAM.SALES.ACME"_s));
        // An operator may still act on their own account and on users without rights.
        QCOMPARE(keysOf(ask(kSdesk, {kSdesk, u"IRESET"_s})), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(keysOf(ask(kSdesk, {u"JQUINTON.SALES.ACME"_s, u"IRESET"_s})), QStringList{u"SUCCESSFUL"_s});
        // An operator whose rights cover BPLUM's may.
        actAs(kHdesk);
        QCOMPARE(keysOf(ask(kHdesk, {bplum, u"CHANGE"_s})), QStringList{u"SUCCESSFUL"_s});
    }

    void senderMustBeTheOperator()
    {
        // The file's owner is mapped to HDESK, but line 1 names SDESK.
        actAs(kHdesk);
        QCOMPARE(keysOf(ask(kSdesk, {u"JQUINTON.SALES.ACME"_s, u"IRESET"_s})), QStringList{u"ACCESS DENIED"_s});
        // An account that is not mapped at all.
        m_config.accounts = {{u"someone-else"_s, kHdesk}};
        QCOMPARE(keysOf(ask(kHdesk, {kJquince, u"INQUIRE"_s})), QStringList{u"ACCESS DENIED"_s});
        // A refused sender sees the same ACCESS DENIED as an operator without rights; the log
        // keeps the two apart.
        QCOMPARE(auditText().count(u"REFUSED SENDER"_s), 2);
        // A request cannot forge audit lines or columns.
        QCOMPARE(keysOf(ask(u"EVIL\tNAME"_s, {u"X\tY"_s, u"IRESET"_s})), QStringList{u"ACCESS DENIED"_s});
        // Three requests must give three lines of ten columns, which is nine tabs each. A tab
        // copied as it stands from EVIL\tNAME or X\tY would raise the count.
        const QStringList auditLines = auditText().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(auditLines.size(), 3);
        for (const QString& line : auditLines)
            QCOMPARE(line.count(u'\t'), 9);
        // The numeric account id maps as well.
        m_config.accounts = {{QString::number(::geteuid()), kHdesk}};
        // The map now holds the account's number and not its name, so a full answer shows that the
        // lookup tries both.
        QCOMPARE(valuesOf(ask(kHdesk, {kJquince, u"INQUIRE"_s}), u"NETWORK NAME"_s), QStringList{kJquince});
    }

    // Puts one request of each bad kind beside a good one and makes a single pass. No bad entry
    // may stop the pass, stay in the scan directory or keep the good request from its answer.
    void badRequestsAreSetAside()
    {
        auto path = [&](const char* name) -> QString { return m_scan + u'/' + QLatin1StringView(name); };
        // The length is given because a zero byte follows the first line and would otherwise end
        // the text: 16 characters, the line end of 2 and 4 stray bytes make 22.
        QVERIFY(writeFile(path("GARBAGE1.1ST"), QByteArray("HDESK.IT.HQ.ACME\r\n\0\x01\x02\xff", 22)));
        // Begins as a valid request, so its size alone is what is wrong: the 70000 added bytes
        // exceed the limit of 65536 set below.
        QVERIFY(
            writeFile(path("HUGE0001.1ST"), requestBytes({kHdesk, kJquince, u"INQUIRE"_s}) + QByteArray(70000, 'x')));
        QVERIFY(QFile::link(path("GARBAGE1.1ST"), path("LINK0001.1ST")));
        QVERIFY(QDir().mkdir(path("DIR00001.1ST")));
        // A plain open of a FIFO for reading waits until someone opens it for writing. An agent
        // that did so would hang here, and this test with it.
        QVERIFY(::mkfifo(QFile::encodeName(path("FIFO0001.1ST")).constData(), 0600) == 0);
        // Two lines and no verb. It is answered with an error and also set aside.
        QVERIFY(writeFile(path("SHORT001.1ST"), requestBytes({kHdesk, kJquince})));
        // Complete in form but with an unknown verb, so it is answered with an error; the list of
        // files set aside does not ask for it.
        QVERIFY(writeFile(path("VERB0001.1ST"), requestBytes({kHdesk, kJquince, u"DESTROY"_s})));
        // A request still being written under its temporary name is left alone.
        QVERIFY(writeFile(path("TEMP0001.1ST.5f3a.tmp"), requestBytes({kHdesk})));
        QVERIFY(writeFile(path("GOOD0001.1ST"), requestBytes({kHdesk, kJquince, u"INQUIRE"_s})));

        m_config.maxRequestBytes = 64 * 1024;
        m_agent->serveOnce();

        QCOMPARE(valuesOf(parseResponse(readFile(path("GOOD0001.2ND"))), u"NETWORK NAME"_s), QStringList{kJquince});
        QVERIFY(keysOf(parseResponse(readFile(path("VERB0001.2ND")))).contains(u"KESTRA ERROR"_s));
        QVERIFY(keysOf(parseResponse(readFile(path("SHORT001.2ND")))).contains(u"KESTRA ERROR"_s));
        QVERIFY(QFile::exists(path("TEMP0001.1ST.5f3a.tmp")));
        QVERIFY(!QFile::exists(path("TEMP0001.2ND")));

        // QDir::System makes Qt list FIFOs and broken links too. LINK0001 may be broken by then,
        // because its target GARBAGE1.1ST is moved away in the same pass.
        const QStringList left = QDir(m_scan).entryList({u"*.1ST"_s}, QDir::AllEntries | QDir::System);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        const QStringList setAside =
            QDir(m_config.setAsideDirectory).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        // Only the start of the name is compared, so the agent is free to add to it when it moves
        // a file.
        for (const char* name : {"GARBAGE1", "HUGE0001", "LINK0001", "DIR00001", "FIFO0001", "SHORT001"}) {
            bool found = false;
            for (const QString& entry : setAside)
                found = found || entry.startsWith(QLatin1StringView(name));
            QVERIFY2(found, name);
        }
        // Six names are looked for above but five lines are counted, so one of the moved files is
        // logged under other words. SHORT001 is the one among them that also gets an answer.
        QCOMPARE(auditText().count(u"SET ASIDE"_s), 5);
        QVERIFY(auditText().contains(u"BAD REQUEST"_s));

        // And the agent goes on serving.
        QCOMPARE(valuesOf(ask(kHdesk, {u"JQUI*"_s, u"INQUIRE"_s, u"FIRSTONLY"_s}), u"NETWORK NAME"_s),
                 QStringList{kJquince});
    }

    void lockedRequestWaits()
    {
        // A writer that still holds its lock on the request has not finished it.
        const QString path = m_scan + u"/LOCK0001.1ST"_s;
        QVERIFY(writeFile(path, requestBytes({kHdesk, kJquince, u"INQUIRE"_s})));
        // A lock taken with flock() belongs to the open file, not to the process. The agent's own
        // open of the same path therefore meets this lock, and the test can play the writer
        // itself.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
        // Called directly because ask() counts anything but Served as a failure. The request must
        // stay in place, so that the same name can be served once the lock is gone.
        QCOMPARE(m_agent->serveFile(u"LOCK0001.1ST"_s), Agent::FileResult::NotReady);
        QVERIFY(QFile::exists(path));
        ::close(fd);
        QCOMPARE(m_agent->serveFile(u"LOCK0001.1ST"_s), Agent::FileResult::Served);
        QVERIFY(QFile::exists(m_scan + u"/LOCK0001.2ND"_s));
    }

    // Most rows add a line or two to a working base, so the error they expect comes from that
    // addition.
    void configuration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("error"); // "" when the file is accepted

        // The paths are relative, and configuration() expects them to be resolved against the
        // directory of the configuration file.
        const QString base =
            u"scan_directory = scan\nstore = store.kdir\naudit_log = audit.log\naccount.ops = HDESK.IT.HQ.ACME\n"_s;
        QTest::newRow("minimal") << base << 0644 << QString();
        // 300 is the highest seed accepted; a later row shows 301 refused.
        QTest::newRow("all settings") << base
                + u"seed = 300\npassword_mode = id\nspecify_allowed = yes\nrescan_seconds = 0.5\nmax_request_bytes = 4096\nmax_matches = 10\n# note\n"_s
                                      << 0644 << QString();
        // The capital letter in Operator shows that the choice is read without regard to case.
        QTest::newRow("must change, report policy")
            << base + u"must_change = Operator\nreport_policy = yes\n"_s << 0644 << QString();
        QTest::newRow("must change not a choice")
            << base + u"must_change = sometimes\n"_s << 0644 << u"one of always, operator, never"_s;
        QTest::newRow("report policy not a flag") << base + u"report_policy = maybe\n"_s << 0644 << u"yes or no"_s;
        QTest::newRow("unknown key") << base + u"sede = 3\n"_s << 0644 << u"unknown setting"_s;
        QTest::newRow("seed out of range") << base + u"seed = 301\n"_s << 0644 << u"0 to 300"_s;
        QTest::newRow("no key") << base + u"just words\n"_s << 0644 << u"key = value"_s;
        // Does without the base, because that already maps an account.
        QTest::newRow("no account") << u"scan_directory = scan\nstore = s\naudit_log = a\n"_s << 0644
                                    << u"no account"_s;
        // The base has already set scan_directory to one that exists. The error shows that a later
        // line for the same key replaces the earlier one.
        QTest::newRow("missing scan directory")
            << base + u"scan_directory = nowhere\n"_s << 0644 << u"does not exist"_s;
        // The same text is accepted two lines down with mode 0600, so the file's permissions alone
        // decide.
        QTest::newRow("default password readable by others")
            << base + u"password_mode = default\ndefault_password = x1\n"_s << 0644 << u"chmod 600"_s;
        QTest::newRow("default password, owner only")
            << base + u"password_mode = default\ndefault_password = x1\n"_s << 0600 << QString();
        QTest::newRow("default mode without a password")
            << base + u"password_mode = default\n"_s << 0600 << u"default_password is not set"_s;
        // The configuration file itself is private here; it is open.pw, with mode 0644, that is
        // refused.
        QTest::newRow("password file readable by others")
            << base + u"password_mode = file\npassword_file = open.pw\n"_s << 0600 << u"chmod 600"_s;
        QTest::newRow("password file, owner only")
            << base + u"password_mode = file\npassword_file = closed.pw\n"_s << 0600 << QString();
    }

    void configuration()
    {
        QFETCH(QString, text);
        QFETCH(int, permissions);
        QFETCH(QString, error);

        QTemporaryDir dir;
        // The scan directory has to exist for the base to load. The store and the audit log are
        // not made here, and the accepted rows show that loading does without them.
        QVERIFY(QDir(dir.path()).mkdir(u"scan"_s));
        const QString open = dir.path() + u"/open.pw"_s;
        const QString closed = dir.path() + u"/closed.pw"_s;
        // The entry in closed.pw has a leading dot and lower case, yet is looked up below as
        // JQUINCE.ORCHARD.HQ.ACME, so the loader must bring names to one form.
        QVERIFY(writeFile(open, "JQUINCE = a\n") && writeFile(closed, ".jquince.orchard.hq.acme = secret\n"));
        // Set explicitly because the permissions of a new file depend on the umask of whoever runs
        // the tests.
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0600) == 0);
        const QString path = dir.path() + u"/kestrad.conf"_s;
        QVERIFY(writeFile(path, text.toUtf8()));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)) == 0);

        const ConfigResult r = loadAgentConfig(path);
        if (error.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.message));
            QCOMPARE(r.config.scanDirectory, dir.path() + u"/scan"_s);
            // The base maps the account name ops and not the number 1000, so the name is what
            // finds the operator.
            QCOMPARE(operatorForAccount(r.config, u"ops"_s, u"1000"_s), kHdesk);
            if (r.config.passwordMode == PasswordMode::File)
                QCOMPARE(r.config.passwordFile.value(kJquince), u"secret"_s);
            // The defaults keep answers and changes as they were.
            const bool policyRow = text.contains(u"report_policy"_s);
            // One accepted row names report_policy, and it sets must_change as well, so a single
            // flag stands for both settings. The other accepted rows must show the defaults.
            QCOMPARE(r.config.reportPolicy, policyRow);
            QCOMPARE(r.config.mustChange, policyRow ? MustChangeMode::Operator : MustChangeMode::Always);
        } else {
            QVERIFY(!r.ok);
            QVERIFY2(r.message.contains(error), qPrintable(r.message));
        }
    }

    // Runs the built program through its life: one pass and exit, serving in the foreground, log
    // rotation, a clean stop, and the cases where it refuses to start. The steps build on each
    // other, since the record count checked after the rotation includes the --once run.
    void kestradProcess()
    {
        // The program is expected next to the test executable, so it has to be built first.
        const QString program = QCoreApplication::applicationDirPath() + u"/kestrad"_s;
        QVERIFY(QFile::exists(program));
        const QString configPath = m_tmp.path() + u"/kestrad.conf"_s;
        const QString auditPath = m_tmp.path() + u"/process-audit.log"_s;
        // arg() with several values fills the places in one go, so a percent sign inside a path is
        // not taken for another place.
        const QString config =
            u"seed = 17\nscan_directory = %1\nstore = %2\naudit_log = %3\nrescan_seconds = 0.2\naccount.%4 = %5\n"_s
                .arg(m_scan, m_storePath, auditPath, platform::currentAccountName(), kHdesk);
        QVERIFY(writeFile(configPath, config.toUtf8()));
        // From here on kestrad serves the scan directory. ask() cannot be used any more, because
        // it needs m_agent.
        m_agent.reset();
        // The tests may run as root (a CI machine); the agent then has to be told.
        const QStringList run{u"--allow-root"_s, u"--config"_s, configPath};

        // --once serves what is there and exits.
        QVERIFY(writeFile(m_scan + u"/ONCE0001.1ST"_s, requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s})));
        QProcess once;
        once.start(program, run + QStringList{u"--once"_s});
        QVERIFY(once.waitForFinished(30000));
        QCOMPARE(once.exitCode(), 0);
        QCOMPARE(valuesOf(parseResponse(readFile(m_scan + u"/ONCE0001.2ND"_s)), u"NETWORK NAME"_s),
                 QStringList{kJquince});
        // Nobody but the agent's account reads who asked for what.
        struct stat st = {};
        QVERIFY(::stat(QFile::encodeName(auditPath).constData(), &st) == 0);
        // The mask drops the file type and keeps the permission bits, so the mode must be exactly
        // 0600.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        // In the foreground it serves requests as they come and stops on SIGTERM.
        QProcess daemon;
        // readAll() below reads standard output. Merging lets it find the message about the log
        // whichever stream it is written to.
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(program, run);
        QVERIFY(daemon.waitForStarted());
        QVERIFY(writeFile(m_scan + u"/LIVE0001.1ST"_s, requestBytes({kHdesk, u"PPEAR"_s, u"IRESET"_s})));
        // Waiting for this answer also shows that the daemon is past its start. SIGHUP ends a
        // process that has not yet set up a handler for it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_scan + u"/LIVE0001.2ND"_s), 20000);

        // Log rotation moves the audit log away and sends SIGHUP: later lines go to a fresh file.
        QVERIFY(QFile::rename(auditPath, auditPath + u".1"_s));
        QVERIFY(::kill(pid_t(daemon.processId()), SIGHUP) == 0);
        QByteArray said;
        // The condition is tried again and again, and each readAll() empties the buffer. Adding to
        // what was read before finds the message even when it arrives in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((said += daemon.readAll()).contains("audit log reopened"), 20000);
        QVERIFY(writeFile(m_scan + u"/LIVE0002.1ST"_s, requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s})));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_scan + u"/LIVE0002.2ND"_s), 20000);
        // Waited for separately from the response, so the test does not depend on which of the two
        // is written first.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(auditPath).contains("LIVE0002"), 20000);
        QVERIFY(!readFile(auditPath).contains("LIVE0001"));
        QVERIFY(readFile(auditPath + u".1"_s).contains("LIVE0001"));
        // The chain goes on across the two files.
        const ProcessRun verified = runProcess(program, {u"--verify-audit"_s, auditPath + u".1"_s, auditPath});
        QVERIFY2(verified.exitCode == 0 && verified.out.contains(u"3 record(s), sequence 1 to 3, whole"_s),
                 qPrintable(verified.out + verified.err));

        // Sends SIGTERM. Had the signal itself ended the process, Qt would report a crash exit, so
        // NormalExit with code 0 shows that the daemon stopped on its own terms.
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(20000));
        QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
        QCOMPARE(daemon.exitCode(), 0);
        QCOMPARE(keysOf(parseResponse(readFile(m_scan + u"/LIVE0001.2ND"_s))), QStringList{u"SUCCESSFUL"_s});

        // A configuration it cannot use stops it at once with a message.
        QProcess bad;
        bad.start(program, {u"--allow-root"_s, u"--config"_s, m_tmp.path() + u"/missing.conf"_s});
        QVERIFY(bad.waitForFinished(20000));
        // The same code as the refusal to run as root below. The message on standard error tells
        // the two apart.
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAllStandardError().contains("missing.conf"));

        QProcess version;
        version.start(program, {u"--version"_s});
        QVERIFY(version.waitForFinished(20000));
        // The two literals are joined when compiled, so KESTRA_VERSION has to be a string literal.
        QCOMPARE(version.readAllStandardOutput().trimmed(), QByteArray("kestrad " KESTRA_VERSION));

        // Root is refused unless told otherwise; only a test run as root can see it.
        if (::geteuid() == 0) {
            QProcess asRoot;
            // Has a usable configuration and leaves out --allow-root, so running as root is the
            // only thing left to refuse.
            asRoot.start(program, {u"--config"_s, configPath, u"--once"_s});
            QVERIFY(asRoot.waitForFinished(20000));
            QCOMPARE(asRoot.exitCode(), 2);
            QVERIFY(asRoot.readAllStandardError().contains("refusing to run as root"));
        }
    }
};

// Makes a QCoreApplication, which applicationDirPath() needs, and does without a display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestAgent)
#include "tst_agent.moc"
