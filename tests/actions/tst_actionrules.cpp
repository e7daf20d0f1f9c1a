// The rules beside the action forms: outcome decisions and their texts, the
// proposal's character replacement, and the group editor's moves and changes.
#include "AccountActionRules.h"
#include "GroupEditorModel.h"
#include "PasswordChangeRules.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks plain rule functions and the group model without a window: response keys go in and an
// outcome comes out, an outcome goes in and a message comes out, and typed text or group entries
// are turned into what is sent. Most tests are tables, and the enums are declared as metatypes so
// that they can be table columns. The group tests instead run a sequence of moves on one model,
// where each index depends on the moves before it.
Q_DECLARE_METATYPE(AccountAction)
Q_DECLARE_METATYPE(AccountActionOutcome)
Q_DECLARE_METATYPE(PasswordOutcome)

class TestActionRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accountOutcome_data()
    {
        // The keys are given in the order they arrive, so a row can show that a key's rank decides
        // and not its position.
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<AccountActionOutcome>("expected");
        QTest::newRow("successful") << QStringList{u"SUCCESSFUL"_s} << AccountActionOutcome::Succeeded;
        // SUCCESSFUL wins although ACCESS DENIED comes first, and the unknown X between them is
        // passed over.
        QTest::newRow("both, denied first")
            << QStringList{u"ACCESS DENIED"_s, u"X"_s, u"SUCCESSFUL"_s} << AccountActionOutcome::Succeeded;
        QTest::newRow("denied") << QStringList{u"FOO"_s, u"ACCESS DENIED"_s} << AccountActionOutcome::AccessDenied;
        // A reset that some of the directory's servers did not take.
        QTest::newRow("partly") << QStringList{u"PARTLY"_s, u"PARTLY"_s} << AccountActionOutcome::Partly;
        QTest::newRow("not found") << QStringList{u"NOT FOUND"_s} << AccountActionOutcome::NotFound;
        // No keys at all counts as not found, the same result as keys that are not recognized.
        QTest::newRow("empty response") << QStringList{} << AccountActionOutcome::NotFound;
        // Keys match as a whole: "SUCCESSFUL FILE" means something for a password change but is no
        // success here, and an empty key is harmless.
        QTest::newRow("other keys only") << QStringList{u"SUCCESSFUL FILE"_s, QString()}
                                         << AccountActionOutcome::NotFound;
    }
    void accountOutcome()
    {
        QFETCH(QStringList, keys);
        QFETCH(AccountActionOutcome, expected);
        QCOMPARE(accountActionOutcome(keys), expected);
    }

    // The verb each action sends is the agent's word for it; the texts keep
    // the rules every such message follows, and one action's texts are
    // checked word for word.
    void accountTexts_data()
    {
        QTest::addColumn<AccountAction>("action");
        QTest::addColumn<QString>("verb");
        QTest::newRow("Reset") << AccountAction::ResetIntruderLockout << u"IRESET"_s;
        QTest::newRow("Add 1") << AccountAction::Add1GraceLogin << u"RESET"_s;
        QTest::newRow("Add") << AccountAction::AddLogin << u"ALOGIN"_s;
        QTest::newRow("Subtract") << AccountAction::SubtractLogin << u"SLOGIN"_s;
    }
    void accountTexts()
    {
        QFETCH(AccountAction, action);
        QFETCH(QString, verb);
        QCOMPARE(accountActionTexts(action).verb, verb);
        const QString notify = u"\rNotify the Network Adminstrator."_s;
        const QString timeout = accountActionTimeoutMessage(action);
        // Only the start and end are fixed for each action; the part between names the request.
        QVERIFY2(timeout.startsWith(u"No Response to "_s) && timeout.endsWith(notify), qPrintable(timeout));
        const QString openFailure = accountActionOpenFailureMessage(action);
        QVERIFY2(openFailure.startsWith(u"Unable to open "_s) && openFailure.endsWith(u" results."_s + notify),
                 qPrintable(openFailure));
        // The object name is put into the text as given, between single quotes.
        QVERIFY2(accountActionOutcomeMessage(action, AccountActionOutcome::NotFound, u"JDOE"_s)
                     .startsWith(u"Error: Object 'JDOE' was not found.\r"_s),
                 qPrintable(accountActionOutcomeMessage(action, AccountActionOutcome::NotFound, u"JDOE"_s)));
        // The success text differs by action, so the table asks only that there is one; the reset
        // wording is checked in full below.
        QVERIFY(!accountActionOutcomeMessage(action, AccountActionOutcome::Succeeded, u"JDOE"_s).isEmpty());
        // This text is the same for each action and does not mention the object.
        QCOMPARE(accountActionOutcomeMessage(action, AccountActionOutcome::AccessDenied, u"JDOE"_s),
                 u"Access Denied!\rYou do not have read access to this object.\rNotify the Network Adminstrator."_s);
    }
    void resetTextsWordForWord()
    {
        const AccountAction reset = AccountAction::ResetIntruderLockout;
        QCOMPARE(accountActionTimeoutMessage(reset),
                 u"No Response to Reset-Intruder-Lockout request.\rNotify the Network Adminstrator."_s);
        QCOMPARE(accountActionOpenFailureMessage(reset),
                 u"Unable to open Reset-Intruder-Lockout results.\rNotify the Network Adminstrator."_s);
        QCOMPARE(accountActionOutcomeMessage(reset, AccountActionOutcome::Succeeded, u"JDOE"_s),
                 u"Intruder Lockout has been reset.\rNotify the user to login with the correct password."_s);
        QCOMPARE(accountActionOutcomeMessage(reset, AccountActionOutcome::NotFound, u"JDOE"_s),
                 u"Error: Object 'JDOE' was not found.\rConfirm spelling and submit request again."_s);
    }

    // Several keys can arrive together and the strongest decides. Most rows put the weaker key
    // first, so code that simply took the first known key would fail them.
    void passwordOutcome_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<PasswordOutcome>("expected");
        // Kept apart from the outcome: it tells whether SPECIFY SUCCESSFUL was among the keys,
        // whatever else arrived.
        QTest::addColumn<bool>("specified");
        using P = PasswordOutcome;
        QTest::newRow("successful") << QStringList{u"SUCCESSFUL"_s} << P::Changed << false;
        QTest::newRow("specified") << QStringList{u"SPECIFY SUCCESSFUL"_s, u"SUCCESSFUL"_s} << P::Changed << true;
        // Plain SUCCESSFUL outranks SUCCESSFUL DEFAULT even when it comes later.
        QTest::newRow("1 before 4") << QStringList{u"SUCCESSFUL DEFAULT"_s, u"SUCCESSFUL"_s} << P::Changed << false;
        // SUCCESSFUL FILE outranks SUCCESSFUL ID in the same way.
        QTest::newRow("file") << QStringList{u"SUCCESSFUL ID"_s, u"SUCCESSFUL FILE"_s} << P::ChangedFromFile << false;
        QTest::newRow("id") << QStringList{u"ACCESS DENIED"_s, u"SUCCESSFUL ID"_s} << P::ChangedToShortName << false;
        // A change to the default value still counts as a change, although a key saying the
        // password was too short came with it.
        QTest::newRow("default") << QStringList{u"PASSWORD TOO SHORT"_s, u"SUCCESSFUL DEFAULT"_s} << P::ChangedToDefault
                                 << false;
        // Too short outranks access denied, so the message names the reason that the operator can
        // do something about.
        QTest::newRow("too short") << QStringList{u"ACCESS DENIED"_s, u"PASSWORD TOO SHORT"_s} << P::TooShort << false;
        QTest::newRow("denied") << QStringList{u"NOT FOUND"_s, u"ACCESS DENIED"_s} << P::AccessDenied << false;
        // The flag alone does not make a change: without one of the outcome keys the result falls
        // through to NotFound, while the flag stays set.
        QTest::newRow("specify alone") << QStringList{u"SPECIFY SUCCESSFUL"_s} << P::NotFound << true;
        // This key also begins with SPECIFY but must not set the flag.
        QTest::newRow("not allowed alone") << QStringList{u"SPECIFY PASSWORD IS NOT ALLOWED"_s} << P::NotFound << false;
        QTest::newRow("empty") << QStringList{} << P::NotFound << false;
    }
    void passwordOutcome()
    {
        QFETCH(QStringList, keys);
        const PasswordResponse response = passwordChangeResponse(keys);
        QTEST(response.outcome, "expected");
        QTEST(response.specifySuccessful, "specified");
    }

    void passwordTexts()
    {
        QCOMPARE(passwordChangeVerb(QString()), u"CHANGE"_s);
        // An empty proposal gives the bare CHANGE verb; a typed one is upper-cased and follows
        // SPECIFY after a space.
        QCOMPARE(passwordChangeVerb(u"abc0x"_s), u"SPECIFY ABC0X"_s);
        // The password is shown in lower case, 2D72D as 2d72d, although it is passed in upper
        // case.
        QCOMPARE(passwordChangeMessage(PasswordOutcome::Changed, u"2D72D"_s, u"JDOE"_s),
                 u"Successfull!\rUser password has been changed.\rThe new password is:  2d72d\r"
                 u"Remind user to change it as soon as possible."_s);
        // The X passed as password must not show up here, because the default value was set
        // instead of it.
        QCOMPARE(passwordChangeMessage(PasswordOutcome::ChangedToDefault, u"X"_s, u"JDOE"_s),
                 u"Successfull!\rUser password has been changed.\rThe new password has been set to default value.\r"
                 u"Remind user to change it as soon as possible.\rNote: Ask Admin if you don't know password."_s);
        QCOMPARE(passwordChangeMessage(PasswordOutcome::TooShort, u"X"_s, u"JDOE"_s),
                 u"New Password is too short!\rYou need to verify a longer password for this object.\r"
                 u"User's password has not been changed."_s);
        QCOMPARE(passwordChangeMessage(PasswordOutcome::NotFound, u"X"_s, u"JDOE"_s),
                 u"Error: Object 'JDOE' was not found.\rConfirm spelling and submit request again."_s);
        QCOMPARE(passwordtexts::timeout(),
                 u"No Response to change password request.\rNotify the Network Adminstrator."_s);
        QCOMPARE(passwordtexts::openFailure(),
                 u"Unable to open Change password results.\rNotify the Network Adminstrator."_s);
    }

    // The result keeps one character for each one typed. Characters from "!" to "z" pass, apart
    // from the dot, comma and slash; the others in these rows become 0.
    void replacement_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        // Spaces are not trimmed, so a field of three spaces is a proposal of three zeros and not
        // a blank one.
        QTest::newRow("spaces only") << u"   "_s << u"000"_s;
        QTest::newRow("untrimmed") << u" ab "_s << u"0ab0"_s;
        QTest::newRow("each in place") << u"a.b,c/d e"_s << u"a0b0c0d0e"_s;
        // The tilde lies above "z" and is replaced, while hyphen, underscore and exclamation mark
        // stay.
        QTest::newRow("case kept, printable pass") << u"AbZz-_!~"_s << u"AbZz-_!0"_s;
        QTest::newRow("above z") << u"{|}\u00e9x"_s << u"0000x"_s;
        // Tab and control characters lie below the space and are replaced like it.
        QTest::newRow("below space") << u"a\tb\u0001"_s << u"a0b0"_s;
        // This character takes two UTF-16 units in a QString. Replacing unit by unit would give
        // "a00b", so the pair has to be treated as one.
        QTest::newRow("outside basic plane once") << u"a\U0001F600b"_s << u"a0b"_s;
    }
    void replacement()
    {
        QFETCH(QString, typed);
        QTEST(replaceProposalCharacters(typed), "expected");
    }

    void groupName_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"STAFF.ACME"_s << u"STAFF.ACME"_s;
        // The name ends at the first " = ", so a description may hold the same separator again.
        QTest::newRow("cut at first") << u"STAFF = Staff = x"_s << u"STAFF"_s;
        QTest::newRow("modified marker dropped") << u"=M= STAFF = Staff"_s << u"STAFF"_s;
        // A separator at position 0 does not cut, since that would leave an empty name.
        QTest::newRow("only at start") << u" = STAFF"_s << u" = STAFF"_s;
        // The search goes on past the one at the start: the cut falls before " = B" and leaves " =
        // A".
        QTest::newRow("at start and later") << u" = A = B"_s << u" = A"_s;
        // Unlike =M=, the =*= marker belongs to the name and is sent with it.
        QTest::newRow("protected kept") << u"=*= ADMINS = x"_s << u"=*= ADMINS"_s;
        // The equals sign needs a space on both sides to count as a separator.
        QTest::newRow("no spaces around") << u"A=B"_s << u"A=B"_s;
    }
    void groupName()
    {
        QFETCH(QString, entry);
        QTEST(groupNameOf(entry), "name");
    }

    void groupMovesAndMarkers()
    {
        using L = GroupEditorModel::List;
        GroupEditorModel m;
        m.load({u"STAFF = Staff group"_s, u"=*= ADMINS"_s, u"SALES"_s}, {u"PRINT"_s, u"=*= OTHER"_s});

        QVERIFY(!m.move(L::Members, 1)); // protected member does not move
        // Three members were loaded, so the valid indexes are 0 to 2 and 3 is just past the end.
        QVERIFY(!m.move(L::Members, 3)); // no such entry
        QVERIFY(!m.move(L::NonMembers, -1));
        // A refused move must leave no trace, or it would be sent with the next save.
        QVERIFY(m.pendingChanges().isEmpty());

        QVERIFY(m.move(L::Members, 0));
        QCOMPARE(m.members(), (QStringList{u"=*= ADMINS"_s, u"SALES"_s}));
        // A moved entry goes to the end of the other list with =M= in front, which is why the move
        // back uses index 2.
        QCOMPARE(m.nonMembers(), (QStringList{u"PRINT"_s, u"=*= OTHER"_s, u"=M= STAFF = Staff group"_s}));

        // Back again: the marker is dropped, then put on anew; one change, now an addition.
        QVERIFY(m.move(L::NonMembers, 2));
        QCOMPARE(m.members(), (QStringList{u"=*= ADMINS"_s, u"SALES"_s, u"=M= STAFF = Staff group"_s}));
        // The change list is not compared with the loaded state: STAFF was a member at first, yet
        // its return is still recorded as an addition.
        QCOMPARE(m.pendingChanges(), (QList<GroupChange>{{u"STAFF"_s, true}}));

        // The protected marker gives no protection in the non-member list.
        QVERIFY(m.move(L::NonMembers, 1));
        // The protection test has to look past =M=. The text now starts with that marker, but the
        // name behind it still starts with =*=, so the next move is refused.
        QCOMPARE(m.members().last(), u"=M= =*= OTHER"_s);
        // ...but does once the entry is a member.
        QVERIFY(!m.move(L::Members, 3));

        // The object name and verb come first, then one line for each changed group, in the order
        // in which the groups were first moved.
        QCOMPARE(m.requestLines(u"JDOE"_s),
                 (QStringList{u"JDOE"_s, u"GROUPMODIFY"_s, u"Add-Group:STAFF"_s, u"Add-Group:=*= OTHER"_s}));

        // Loading again drops the recorded changes, so those of one user cannot end up in the
        // request for another.
        m.load({u"A"_s}, {});
        QVERIFY(m.pendingChanges().isEmpty());
        // With no changes the two leading lines are still produced.
        QCOMPARE(m.requestLines(u"JDOE"_s), (QStringList{u"JDOE"_s, u"GROUPMODIFY"_s}));
    }

    void groupNamesDifferingInCaseAreSeparate()
    {
        GroupEditorModel m;
        m.load({u"staff"_s, u"STAFF"_s}, {});
        QVERIFY(m.move(GroupEditorModel::List::Members, 0));
        // Index 0 again, because the first move took "staff" out and "STAFF" moved up.
        QVERIFY(m.move(GroupEditorModel::List::Members, 0));
        // False means removal. Comparing without regard to case would merge the two groups into
        // one change.
        QCOMPARE(m.pendingChanges(), (QList<GroupChange>{{u"staff"_s, false}, {u"STAFF"_s, false}}));
    }

    void everyChangeIsKeptBeyond101()
    {
        QStringList groups;
        for (int i = 0; i < 150; ++i)
            groups.append(u"G%1"_s.arg(i));
        GroupEditorModel m;
        m.load({}, groups);
        // Each move takes the first entry, so index 0 stays valid for all 150 rounds and the
        // groups leave in their original order.
        for (int i = 0; i < 150; ++i)
            QVERIFY(m.move(GroupEditorModel::List::NonMembers, 0));
        const QStringList lines = m.requestLines(u"JDOE"_s);
        // 150 changes plus the object name and the verb make 152 lines.
        QCOMPARE(lines.size(), 152);
        QCOMPARE(lines.at(2), u"Add-Group:G0"_s);
        QCOMPARE(lines.last(), u"Add-Group:G149"_s);
    }
};

// Nothing here needs a widget or a screen, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestActionRules)
#include "tst_actionrules.moc"
