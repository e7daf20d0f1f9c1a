// The request handler without any server: the verb table and an inquiry's
// bytes on the in-memory fake and the store (HandlerTable; the same table runs
// against a slapd and a Samba domain controller in tst_requesthandler_ldap and
// tst_requesthandler_ad); the handler's decisions on what a directory answers
// (faults injected into the fake); the list of groups kept for two seconds;
// the rights rules and the password choice as plain functions.
#include "FakeClock.h"
#include "FakeDirectory.h"
#include "HandlerTable.h"
#include "RequestHandler.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace handlertest;

// Checks how requests are turned into answers, audit outcomes and directory calls, with an
// in-memory directory in place of a server. The data-driven tests pair a _data slot, which lists
// cases row by row, with a slot of the same name that fetches one row and compares results. Tests
// of the handler build a fresh demo directory, a settable clock and a handler, so faults and call
// counts do not carry over between rows. The rights, password and verb tests call plain or static
// functions and need no directory.
class TestRequestHandler : public HandlerTable
{
    Q_OBJECT

public:
    // The two backends go to the base class for its own table. The tests declared below do not use
    // them: they build their directory with demoFake() or need none.
    TestRequestHandler()
        : HandlerTable(directoryBackends({"fake", "store"}))
    {}

private:
    // The fake directory holding the demo tree, for the handler's own decisions.
    std::unique_ptr<FakeDirectory> demoFake()
    {
        // Returns null when the demo tree cannot be built. QVERIFY does a bare return and so
        // cannot be used in a function that returns a value; qFail records the failure but lets
        // the code run on. Callers therefore have to check the pointer before using it.
        QString why;
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(&why);
        if (!fake)
            QTest::qFail(qPrintable(u"no demo tree: "_s + why), __FILE__, __LINE__);
        return fake;
    }

private Q_SLOTS:
    // What the handler makes of each outcome a directory can give.
    void directoryOutcomes_data()
    {
        using Call = FakeDirectory::Call;
        QTest::addColumn<Call>("call");
        QTest::addColumn<DirectoryOutcome>("outcome");
        // How many calls in a row get the fault. After that the fake works normally, so a second
        // attempt can succeed.
        QTest::addColumn<int>("times");
        QTest::addColumn<QStringList>("request"); // line 2 and on, from HDESK
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("audit");
        // The count includes calls that failed, so it shows retries: 1 means the handler gave up
        // after the first fault, 2 that it tried again.
        QTest::addColumn<int>("calls"); // of `call`

        // Has to stay equal to the text directoryOutcomes() hands to failNext(), because several
        // expected answers are built from it.
        const QString why = u"the server went away"_s; // the fault's detail
        // For an unsupported operation the answer names the operation in fixed words and leaves
        // out the fault's detail, which then shows up in the audit detail alone.
        QTest::newRow("no grace logins in this directory")
            << Call::AddGraceLogin << DirectoryOutcome::Unsupported << 1 << QStringList{kJquince, u"RESET"_s}
            << QStringList{u"KESTRA ERROR: adding a grace login is not supported by this directory"_s}
            << u"NOT SUPPORTED"_s << 1;
        QTest::newRow("no concurrent-login limit in this directory")
            << Call::ChangeConcurrentLogins << DirectoryOutcome::Unsupported << 1 << QStringList{kKcherry, u"SLOGIN"_s}
            << QStringList{u"KESTRA ERROR: changing the concurrent-login limit is not supported by this directory"_s}
            << u"NOT SUPPORTED"_s << 1;
        // A failed inquiry answers with two lines, NOT FOUND first and the error after it. The
        // failed changes further down answer with the error line alone.
        QTest::newRow("unavailable while checking the operator")
            << Call::UserExists << DirectoryOutcome::Unavailable << 1 << QStringList{kJquince, u"INQUIRE"_s}
            << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: the directory is not available: "_s + why} << u"FAILED"_s
            << 1;
        QTest::newRow("unavailable while searching")
            << Call::SearchUsers << DirectoryOutcome::Unavailable << 1 << QStringList{kJquince, u"INQUIRE"_s}
            << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: the directory is not available: "_s + why} << u"FAILED"_s
            << 1;
        // Failed passes the detail on as it is, while Unavailable puts "the directory is not
        // available: " in front of it.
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
        // This refusal gets an answer of its own, without the KESTRA ERROR prefix, and the same
        // words serve as the audit outcome. Other refusals of a password, as in the next row, are
        // reported as errors with the directory's detail.
        QTest::newRow("the directory's own policy finds the password too short")
            << Call::SetPassword << DirectoryOutcome::TooShort << 1 << QStringList{kPpear, u"CHANGE"_s}
            << QStringList{u"PASSWORD TOO SHORT"_s} << u"PASSWORD TOO SHORT"_s << 1;
        QTest::newRow("the directory refuses the password")
            << Call::SetPassword << DirectoryOutcome::Refused << 1 << QStringList{kPpear, u"CHANGE"_s}
            << QStringList{u"KESTRA ERROR: "_s + why} << u"FAILED"_s << 1;
        // With one fault queued, the first call meets the conflict and the second goes through:
        // SUCCESSFUL after two calls.
        QTest::newRow("a lost compare-and-swap is tried once more")
            << Call::ChangeConcurrentLogins << DirectoryOutcome::Conflict << 1 << QStringList{kKcherry, u"ALOGIN"_s}
            << QStringList{u"SUCCESSFUL"_s} << u"SUCCESSFUL"_s << 2;
        // Two faults use up both attempts. The count of 2 shows there is no third try, and the
        // answer can say that nothing was changed.
        QTest::newRow("lost twice")
            << Call::ChangeConcurrentLogins << DirectoryOutcome::Conflict << 2 << QStringList{kKcherry, u"ALOGIN"_s}
            << QStringList{u"KESTRA ERROR: the value was being changed by someone else; nothing was changed"_s}
            << u"FAILED"_s << 2;
        // Two groups are asked for but ChangeMembership is called once: when the directory is
        // gone, the handler stops at the first change and does not try the second.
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
        // The fault has to be queued before the request is served. It hits the next calls of this
        // one kind; other calls behave normally, which lets a row reach a late step such as
        // SetPassword.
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

    // What the agent's loop asks the verb table: whether a request is
    // recorded before it is carried out, whether one change can be looked for
    // afterwards, and whether anyone reads its answer.
    void verbFacts_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("changes");
        // Differs from "changes" for GROUPMODIFY alone, since such a request can carry several
        // group lines and so has no single change to look for.
        QTest::addColumn<bool>("oneChange");
        QTest::addColumn<bool>("answered");
        QTest::newRow("inquiry") << u"INQUIRE"_s << false << false << true;
        QTest::newRow("lockout") << u"IRESET"_s << true << true << true;
        QTest::newRow("concurrent logins") << u"SLOGIN"_s << true << true << true;
        QTest::newRow("picked password") << u"CHANGE"_s << true << true << true;
        QTest::newRow("specified password") << u"SPECIFY"_s << true << true << true;
        QTest::newRow("groups") << u"GROUPMODIFY"_s << true << false << false;
        // Verbs are matched with case. A lower-case or unknown verb changes nothing, yet it still
        // counts as answered, so the sender hears back.
        QTest::newRow("lower case is no verb") << u"inquire"_s << false << false << true;
        QTest::newRow("no verb") << u"FROBNICATE"_s << false << false << true;
    }

    void verbFacts()
    {
        QFETCH(QString, verb);
        QFETCH(bool, changes);
        QFETCH(bool, oneChange);
        QFETCH(bool, answered);
        QCOMPARE(RequestHandler::changesDirectory(verb), changes);
        QCOMPARE(RequestHandler::makesOneChange(verb), oneChange);
        QCOMPARE(RequestHandler::isAnswered(verb), answered);
        // Builds the result for a request that is turned away without being run. It takes two
        // texts: "not now" goes to the sender as the response value, "the reason" goes to the
        // audit detail.
        const HandledRequest refused = RequestHandler::notCarriedOut(
            AgentRequest{u"HDESK.IT.HQ.ACME"_s, u"JQUINCE"_s, verb, {}, {}}, u"H0000001"_s, {u"ops"_s, u"1000"_s},
            u"not now"_s, u"the reason"_s);
        // For GROUPMODIFY respond is false, yet the response still holds its one line. Whoever
        // writes answers has to look at respond, not at whether the response is empty.
        QCOMPARE(refused.respond, answered);
        QCOMPARE(refused.audit.outcome, u"FAILED"_s);
        QCOMPARE(refused.audit.sender, u"ops"_s);
        QCOMPARE(refused.audit.detail, u"the reason"_s);
        QCOMPARE(refused.response.size(), 1);
        QCOMPARE(refused.response.first().value, u"not now"_s);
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
        // The limit is exclusive: one millisecond before kGroupListMs the old list still serves
        // and the new group stays unseen; at exactly kGroupListMs the list is read again. The call
        // counts of 1 and 2 confirm it.
        clock.setMonotonicMs(RequestHandler::kGroupListMs - 1);
        QVERIFY(!serve(handler, kHdesk, inquiry).lines.contains(newGroup));
        QCOMPARE(fake->calls(FakeDirectory::Call::ListGroups), 1);
        clock.setMonotonicMs(RequestHandler::kGroupListMs);
        QVERIFY(serve(handler, kHdesk, inquiry).lines.contains(newGroup));
        QCOMPARE(fake->calls(FakeDirectory::Call::ListGroups), 2);

        // A change asks afresh: a group protected meanwhile is refused at once.
        fake->addGroup({u"REMOTE.ACME"_s, true});
        // The clock has not moved since the last read, so the kept list would still be valid here.
        // The refusal shows that a group change does not rely on it.
        const Served changed = serve(handler, kHdesk, {kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE.ACME"_s});
        // The outcome is PARTLY REFUSED even though the request's one group line was refused.
        QCOMPARE(changed.handled.audit.outcome, u"PARTLY REFUSED"_s);
        QVERIFY(!fake->account(kJquince)->memberOf.contains(u"REMOTE.ACME"_s));
    }

    void rights_data()
    {
        // Two conditions must both hold: the target lies under one of the operator's subtrees, and
        // so does every subtree the target has rights over. The second keeps an operator from
        // acting on someone with wider rights.
        QTest::addColumn<QStringList>("operatorSubtrees");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("targetSubtrees");
        QTest::addColumn<bool>("allowed");

        const QStringList sales{u"SALES.ACME"_s};
        QTest::newRow("within") << sales << kJquinton << QStringList{} << true;
        QTest::newRow("below, several levels") << sales << kBplum << QStringList{} << true;
        QTest::newRow("outside") << sales << kJquince << QStringList{} << false;
        // X.PRESALES.ACME ends with the characters SALES.ACME, so a bare suffix comparison would
        // let it through. The match has to begin at a dot.
        QTest::newRow("a name that only ends alike") << sales << u"X.PRESALES.ACME"_s << QStringList{} << false;
        QTest::newRow("names compare without case")
            << QStringList{u"sales.acme"_s} << kJquinton << QStringList{} << true;
        QTest::newRow("no rights at all") << QStringList{} << kJquinton << QStringList{} << false;
        QTest::newRow("the user's rights within the operator's") << QStringList{u"ACME"_s} << kBplum << sales << true;
        QTest::newRow("the user's rights wider") << sales << kBplum << QStringList{u"ACME"_s} << false;
        // SALES.ACME is covered but WAREHOUSE.ACME is not, and one uncovered subtree is enough to
        // refuse.
        QTest::newRow("one of the user's subtrees outside")
            << QStringList{u"SALES.ACME"_s, u"HQ.ACME"_s} << kBplum << QStringList{u"SALES.ACME"_s, u"WAREHOUSE.ACME"_s}
            << false;
        // The operator's subtrees count together: NORTH.SALES.ACME falls under SALES.ACME and
        // IT.HQ.ACME under HQ.ACME.
        QTest::newRow("covered by two of the operator's subtrees")
            << QStringList{u"SALES.ACME"_s, u"HQ.ACME"_s} << kBplum
            << QStringList{u"NORTH.SALES.ACME"_s, u"IT.HQ.ACME"_s} << true;
        // Equal subtrees count as within, so holding the same rights as the target is enough.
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
        // A password that is too short is still returned with its source; tooShort is a flag
        // beside it, and the caller has to check it before using the password.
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
        // A user missing from the file gets the derived password, not the configured default.
        QTest::newRow("file without the user") << PasswordMode::File << false << change << kPpear << 0 << cider
                                               << Source::Derived << u"derived"_s << false << false;
        // An allowed proposal wins over the configured mode, here Id. It is put into lower case,
        // and apples99 has exactly the required 8 characters, so it passes.
        QTest::newRow("specified, in lower case") << PasswordMode::Id << true << u"SPECIFY APPLES99"_s << kJquince << 8
                                                  << cider << Source::Specified << u"apples99"_s << false << false;
        QTest::newRow("specified, below the minimum") << PasswordMode::Derive << true << u"SPECIFY ABC12"_s << kJquince
                                                      << 6 << cider << Source::Specified << u"abc12"_s << false << true;
        // An empty proposal is too short even with a minimum of 0.
        QTest::newRow("specified, empty") << PasswordMode::Derive << true << u"SPECIFY"_s << kJquince << 0 << cider
                                          << Source::Specified << QString() << false << true;
        // A proposal that is not allowed does not end the choice: the password comes from the
        // configured mode and specifyRefused records that the proposal was passed over.
        QTest::newRow("specify not allowed") << PasswordMode::Derive << false << u"SPECIFY APPLES99"_s << kJquince << 0
                                             << cider << Source::Derived << u"derived"_s << true << false;
        QTest::newRow("specify not allowed, short name")
            << PasswordMode::Id << false << u"SPECIFY APPLES99"_s << kJquince << 0 << cider << Source::ShortName
            << u"JQUINCE"_s << true << false;
        QTest::newRow("length in characters, enough") << PasswordMode::Default << false << change << kJquince << 6
                                                      << wide << Source::Default << wide << false << false;
        // Tells the two ways of counting apart: the six characters miss a minimum of 7, while the
        // nine UTF-16 units given by QString::size() would pass it.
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
        // One key is a full dotted name, the other a short name, so that both ways of finding a
        // user in the file are tried.
        config.passwordFile = {{kJquince, u"Bramley!2026"_s}, {u"MQUINCE"_s, u"Russet-1"_s}};

        PasswordRequest request;
        request.specify = verbLine.startsWith("SPECIFY"_L1);
        // Takes everything after the first space: "SPECIFY APPLES99" gives APPLES99, and a bare
        // "SPECIFY" gives an empty proposal.
        request.proposal = verbLine.section(u' ', 1);
        request.operatorLine = kHdesk;
        // The derivation depends on this line as sent, so the expected value below is computed
        // from the same lower-case name.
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
