// The account-action handlers against the real main window and exchange, with a
// fake agent answering in a temporary scan directory, a recording message-box
// seam, a scripted operator check and a settable clock.
#include "AccountActions.h"
#include "Derivation.h"
#include "Exchange.h"
#include "FakeAgent.h"
#include "FakeClock.h"
#include "FakeRandom.h"
#include "FakeUi.h"
#include "MainCode.h"
#include "MainForm.h"
#include "OperatorCheck.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Takes the place of the operator check: it keeps each name and password it is given, in order,
// and returns whatever `answer` holds. The answer starts as Verified, so a test touches it only to
// have the operator refused, and an empty `calls` proves that the password was never put to the
// check.
class ScriptedOperatorCheck final : public OperatorCheck
{
public:
    OperatorCheckOutcome verify(const QString& operatorFullName, const QString& password) override
    {
        calls.append({operatorFullName, password});
        return answer;
    }
    OperatorCheckOutcome answer{OperatorCheckResult::Verified, {}};
    QList<QStringList> calls;
};

// The name in this text is the CurrentUserName that Fixture sets; the two have to change together.
// The message lines are separated by a bare \r, here as in the other expected texts.
const QString kNotFoundConfirm = u"Error: Object 'JSMITH' was not found.\rConfirm spelling and submit request again."_s;
const QString kDenied =
    u"Access Denied!\rYou do not have read access to this object.\rNotify the Network Adminstrator."_s;

// Everything one test needs, wired together as one window with its handlers. The constructor body
// runs only after all members are built, exchange included, so the tests count on the fields of
// `code` being looked at when a request is made. unwritableRequest() leans on the same thing when
// it changes ScanDirectory later still.
struct Fixture
{
    explicit Fixture(const QString& scanDir)
    {
        code.ScanDirectory = scanDir;
        code.UserObjectName = u"ADMIN"_s;
        code.OperatorFullName = u"CN=Admin.O=Org"_s;
        code.CurrentUserName = u"JSMITH"_s;
        // The seed 17 and the date 15 March go into the derived password.
        // derivedPasswordIsSelectableAndMatchesLibrary() repeats them as plain numbers, so a
        // change here needs one there.
        code.SeedNumber = 17;
        clock.setToday(QDate(2024, 3, 15));
    }
    // Members are built from top to bottom and destroyed in reverse, so each stands below what it
    // is given: form needs code and ui, exchange needs clock and random, and actions needs nearly
    // all of them.
    MainCode code;
    FakeUi ui;
    FakeClock clock;
    FakeRandom random;
    ScriptedOperatorCheck check;
    MainForm form{code, ui};
    Exchange exchange{{code.ScanDirectory, code.UserObjectName, code.ExchangePath}, clock, random};
    AccountActions actions{form, code, exchange, ui, check, clock};
};

} // namespace

// Each test prepares the fields of the fixture and the agent's answer, clicks a real button of the
// form, and then looks at what that left behind: the request file, the messages, the enabled
// controls and the cursor. The click returns only when the whole action is over, so dialogs are
// worked by handlers that are set beforehand.
class TestAccountActions : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Fixture> f;
    std::unique_ptr<FakeAgent> m_agent;

    QString scanDir() const { return m_dir->path(); }

    // As after a successful search: every command control enabled.
    void enableAll()
    {
        for (QWidget* control : f->form.commandControls())
            control->setEnabled(true);
    }

    // The names are sorted so that the order of commandControls() does not matter. Expected lists
    // have to be in the same order, which is case sensitive: "SearchClick" comes before
    // "cmdRefresh" because capitals sort first.
    QStringList enabledCommands() const
    {
        QStringList names;
        for (QWidget* control : f->form.commandControls()) {
            if (control->isEnabled())
                names.append(control->objectName());
        }
        names.sort();
        return names;
    }

    // Counts requests only, which end in .1ST; the agent's responses end in .2ND. An empty list
    // means that nothing was sent.
    QStringList requestFiles() const { return QDir(scanDir()).entryList({u"*.1ST"_s}, QDir::Files); }

    // Reads the raw bytes, so that comparisons cover the line ends too. A file that cannot be
    // opened gives an empty array, which then fails the comparison with the expected request.
    QByteArray lastRequestBytes() const
    {
        QFile file(f->code.ExchangePath + u".1ST"_s);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A disabled button fails the test instead of being clicked without effect. The check returns
    // from this helper only: the calling test runs on, already marked as failed.
    void click(const QString& name)
    {
        auto* button = f->form.findChild<QPushButton*>(name);
        QVERIFY2(button && button->isEnabled(), qPrintable(name));
        button->click();
    }

    // Call this after click(), since ExchangePath has to be that of the request just sent. The
    // whole path goes in here, while derivedPasswordIsSelectableAndMatchesLibrary() passes only
    // its last part; both tests expect the result in the same message.
    QString derivedNow() const
    {
        return deriveNewPassword(f->code.UserObjectName, f->code.CurrentUserName, f->code.ExchangePath,
                                 f->code.SeedNumber, f->clock.today().month(), f->clock.today().day());
    }

    // The controls left enabled once a command has run its course, in the order enabledCommands()
    // sorts them: the operator has to search or refresh before the next command.
    static const QStringList& searchAndRefresh()
    {
        static const QStringList names{u"SearchClick"_s, u"cmdRefresh"_s};
        return names;
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so files, messages and
    // clock readings do not carry over from one row to the next. The directory comes first because
    // the fixture and the agent both take its path.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        f = std::make_unique<Fixture>(scanDir());
        m_agent = std::make_unique<FakeAgent>(scanDir());
        enableAll();
    }

    // The reverse of init(): the agent and the fixture go while the directory still exists, since
    // destroying the QTemporaryDir removes it from the disk.
    void cleanup()
    {
        m_agent.reset();
        f.reset();
        m_dir.reset();
    }

    // ---- Reset, Add 1, Add, Subtract ----

    void accountAction_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("answer"); // "silent", "unreadable", or the response lines joined by "|"
        QTest::addColumn<QString>("expected");

        QTest::newRow("reset ok") << u"cmdResetIntruderLockout"_s << "IRESET"_ba << u"SUCCESSFUL"_s
                                  << u"Intruder Lockout has been reset.\rNotify the user to login with the correct "
                                     u"password."_s;
        QTest::newRow("success wins over denied")
            << u"cmdResetIntruderLockout"_s << "IRESET"_ba << u"ACCESS DENIED|SUCCESSFUL"_s
            << u"Intruder Lockout has been reset.\rNotify the user to login with the correct password."_s;
        // The key counts without its leading spaces, its case and what follows the colon, so "
        // successful : done" has to be taken for SUCCESSFUL.
        QTest::newRow("add 1, lower case key with value")
            << u"cmdAdd1GraceLogin"_s << "RESET"_ba << u"  successful : done"_s
            << u"One Grace Login has been added.\rRemind user that he needs to change his password as soon as "
               u"possible."_s;
        // Some of the directory's servers did not take the reset: no success is claimed.
        QTest::newRow("reset partly")
            << u"cmdResetIntruderLockout"_s << "IRESET"_ba << u"PARTLY: ldap://b.acme.test|PARTLY: ldap://c.acme.test"_s
            << u"The request was carried out on some directory servers only.\rNot done on: ldap://b.acme.test, "
               u"ldap://c.acme.test\rSubmit the request again; if it still fails, notify the Network Administrator."_s;
        // A line the handler does not know, here "X:1", must not hide the ACCESS DENIED after it.
        QTest::newRow("add denied") << u"cmdAddLogin"_s << "ALOGIN"_ba << u"X:1|ACCESS DENIED"_s << kDenied;
        // A response without any line has a text of its own here, whereas the Change Password rows
        // expect the same text for it as for NOT FOUND.
        QTest::newRow("subtract empty response")
            << u"cmdSubtractLogin"_s << "SLOGIN"_ba << QString()
            << u"Error: Object 'JSMITH' was not found.\rThis error should not normally occur."_s;
        QTest::newRow("reset not found") << u"cmdResetIntruderLockout"_s << "IRESET"_ba << u"NOT FOUND"_s
                                         << kNotFoundConfirm;
        QTest::newRow("add time-out") << u"cmdAddLogin"_s << "ALOGIN"_ba << u"silent"_s
                                      << u"No Response to Add-Concurrent-Login.\rNotify the Network Adminstrator."_s;
        QTest::newRow("subtract unreadable")
            << u"cmdSubtractLogin"_s << "SLOGIN"_ba << u"unreadable"_s
            << u"Unable to open Subtract-Concurrent-Login results.\rNotify the Network Adminstrator."_s;
    }

    void accountAction()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, verb);
        QFETCH(QString, answer);
        QFETCH(QString, expected);

        // With no answer the wait can end only by the clock, so the fake clock is set to advance
        // by itself and the time-out needs no real waiting.
        if (answer == u"silent"_s) {
            m_agent->staySilent();
            f->clock.setAutoAdvanceMs(1000);
        } else if (answer == u"unreadable"_s) {
            // The content would mean success. Expecting the "Unable to open" text therefore shows
            // that a response that cannot be read is never reported as done.
            m_agent->makeNextResponseUnreadable();
            m_agent->respond({u"SUCCESSFUL"_s});
        } else {
            // Splitting an empty string gives a list with one empty string, not an empty list, so
            // the response without lines is made separately.
            m_agent->respond(answer.isEmpty() ? QStringList() : answer.split(u'|'));
        }
        // The busy state holds while the request runs.
        bool busyDuringWait = false;
        // The cursor is sampled at the moment the message appears, so it must still be the wait
        // cursor when the box opens; the check after the click makes sure that it is put back.
        f->ui.onMessage = [&](const Message&) { busyDuringWait = f->form.cursor().shape() == Qt::WaitCursor; };

        click(button);

        // The request is three lines, each ended by CR LF: the operator's object name, the user
        // and the verb. For the first row that is ADMIN, JSMITH, IRESET.
        QCOMPARE(lastRequestBytes(), "ADMIN\r\nJSMITH\r\n"_ba + verb + "\r\n"_ba);
        QCOMPARE(f->ui.texts(), QStringList{expected});
        QCOMPARE(f->ui.messages.first().icon, MessageIcon::Exclamation);
        QCOMPARE(f->ui.messages.first().title, u"Kestra"_s);
        QVERIFY(busyDuringWait);
        QCOMPARE(enabledCommands(), searchAndRefresh());
        QVERIFY(f->form.cursor().shape() != Qt::WaitCursor);
        // A response that was read has to be deleted afterwards. The silent row never had one, and
        // for the unreadable row nothing is claimed about the file.
        if (answer != u"silent"_s && answer != u"unreadable"_s)
            QVERIFY(!QFile::exists(f->code.ExchangePath + u".2ND"_s));
    }

    // The account actions wait a fixed time of about 15 seconds and take no notice of
    // SetsTillTimeOut. passwordChangeWaitIsSetBased() expects 15 seconds a set, so 9999 sets would
    // come to 149985 seconds, far beyond the upper bound here. The room between 15000 and 25000 ms
    // leaves space for the clock's steps of one second.
    void fixedWaitWhateverTheSets()
    {
        f->code.SetsTillTimeOut = 9999;
        m_agent->staySilent();
        f->clock.setAutoAdvanceMs(1000);
        click(u"cmdResetIntruderLockout"_s);
        QCOMPARE(f->ui.lastText(),
                 u"No Response to Reset-Intruder-Lockout request.\rNotify the Network Adminstrator."_s);
        QVERIFY(f->clock.monotonicMs() >= 15000);
        QVERIFY2(f->clock.monotonicMs() < 25000, qPrintable(QString::number(f->clock.monotonicMs())));
    }

    void unwritableRequest()
    {
        // The subdirectory is never created, so the request file cannot be written there. Only the
        // start of the message is compared below, and the controls have to end up as after a
        // request that was sent.
        f->code.ScanDirectory = scanDir() + u"/missing"_s;
        click(u"cmdAdd1GraceLogin"_s);
        QCOMPARE(f->ui.messages.size(), 1);
        QVERIFY2(f->ui.lastText().startsWith(u"Unable to send the Add 1 Grace Login request."_s),
                 qPrintable(f->ui.lastText()));
        QCOMPARE(enabledCommands(), searchAndRefresh());
    }

    // ---- Operator check, shared by Change Password and Modify Groups ----

    void emptyVerifyField_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("change") << u"cmdChangeClick"_s;
        QTest::newRow("groups") << u"GroupsClick"_s;
    }
    void emptyVerifyField()
    {
        QFETCH(QString, button);
        // Spaces alone count as nothing typed. The refusal has to come before the operator check
        // and leave every control as it was, so that the operator can type the password and click
        // again.
        f->form.fHelpdeskVerifyPassword->setText(u"    "_s);
        const QStringList before = enabledCommands();
        click(button);
        QCOMPARE(f->ui.texts(), QStringList{u"You must first type in your network password in the verify field."_s});
        QVERIFY(f->check.calls.isEmpty());
        QVERIFY(f->ui.dialogsShown.isEmpty());
        QCOMPARE(enabledCommands(), before);
        QVERIFY(f->form.cursor().shape() != Qt::WaitCursor);
    }

    void operatorCheckRefused_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("enabledAfter");
        // Listed in the sorted order of enabledCommands(). A refused check leaves different states
        // behind: Change Password ends with only search and refresh enabled, Modify Groups with
        // every control still enabled.
        const QStringList all{u"GroupsClick"_s,      u"PostalClick"_s,
                              u"SearchClick"_s,      u"cmdAdd1GraceLogin"_s,
                              u"cmdAddLogin"_s,      u"cmdChangeClick"_s,
                              u"cmdRefresh"_s,       u"cmdResetIntruderLockout"_s,
                              u"cmdSubtractLogin"_s, u"fHelpdeskVerifyPassword"_s};
        QTest::newRow("change, wrong password")
            << u"cmdChangeClick"_s << int(OperatorCheckResult::WrongPassword) << searchAndRefresh();
        QTest::newRow("change, control failure")
            << u"cmdChangeClick"_s << int(OperatorCheckResult::Failed) << searchAndRefresh();
        QTest::newRow("groups, wrong password") << u"GroupsClick"_s << int(OperatorCheckResult::WrongPassword) << all;
        QTest::newRow("groups, control failure") << u"GroupsClick"_s << int(OperatorCheckResult::Failed) << all;
    }
    void operatorCheckRefused()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        QFETCH(QStringList, enabledAfter);
        // With specifying allowed, Change Password would show its dialog once the check passed.
        // The empty dialogsShown below thus proves that the refusal came first.
        f->code.SpecifyAllowed = 1;
        f->check.answer = {OperatorCheckResult(result), u"the directory could not be reached"_s};
        f->form.fHelpdeskVerifyPassword->setText(u"  s3cret and more"_s);

        click(button);

        // Of "  s3cret and more" only "s3cret" reaches the check: leading spaces are dropped and
        // the password ends at the next space.
        QCOMPARE(f->check.calls, (QList<QStringList>{{u"CN=Admin.O=Org"_s, u"s3cret"_s}}));
        QVERIFY(requestFiles().isEmpty());
        QVERIFY(f->ui.dialogsShown.isEmpty());
        QCOMPARE(f->ui.messages.size(), 1);
        const Message& shown = f->ui.messages.first();
        // A wrong password and a check that could not be made must look different to the operator:
        // the first has its own title and no icon, the second passes on the detail that the check
        // gave.
        if (OperatorCheckResult(result) == OperatorCheckResult::WrongPassword) {
            QCOMPARE(shown.text, u"Your typed in response does not match your password"_s);
            QCOMPARE(shown.title, u"Kestra - Verify HelpDesk password"_s);
            QCOMPARE(shown.icon, MessageIcon::None);
        } else {
            QVERIFY2(shown.text.contains(u"the directory could not be reached"_s), qPrintable(shown.text));
            QCOMPARE(shown.icon, MessageIcon::Exclamation);
        }
        QVERIFY(!shown.text.contains(u"s3cret"_s));
        // After a refusal the field keeps exactly what was typed, spaces included;
        // passwordChange() expects it to be emptied once the check has passed.
        QCOMPARE(f->form.fHelpdeskVerifyPassword->text(), u"  s3cret and more"_s);
        QCOMPARE(enabledCommands(), enabledAfter);
        QVERIFY(f->form.cursor().shape() != Qt::WaitCursor);
    }

    // ---- Change Password ----

    void passwordChange_data()
    {
        QTest::addColumn<bool>("specify");
        QTest::addColumn<QString>("dialog");   // text typed then Enter, or "<cancel>", "<close>"; "" = none
        QTest::addColumn<QString>("answer");   // response lines joined by "|", or "silent", "unreadable"
        QTest::addColumn<QByteArray>("line3"); // empty: no request at all
        QTest::addColumn<QString>("expected"); // "<derived>" stands for the derived password in lower case

        const QString changed = u"Successfull!\rUser password has been changed.\rThe new password is:  "_s;
        const QString remind = u"\rRemind user to change it as soon as possible."_s;
        QTest::newRow("agent picks") << false << QString() << u"SUCCESSFUL"_s << "CHANGE"_ba
                                     << changed + u"<derived>"_s + remind;
        // Enter on an empty field sends a plain CHANGE, as if no password could be specified, and
        // the derived password is reported.
        QTest::newRow("dialog left blank")
            << true << u""_s << u"SUCCESSFUL"_s << "CHANGE"_ba << changed + u"<derived>"_s + remind;
        // The typed "ab c.d" goes out as AB0C0D: letters become capitals, and the space and the
        // dot each become 0. The message shows it in lower case. The plain SUCCESSFUL line is what
        // makes it a success; see the row "specify alone is not found".
        QTest::newRow("specified and set") << true << u"ab c.d"_s << u"SPECIFY SUCCESSFUL|SUCCESSFUL"_s
                                           << "SPECIFY AB0C0D"_ba << changed + u"ab0c0d"_s + remind;
        // Only the exact capitals abandon the change, as the next row shows. In lower case the
        // same letters are sent as a password, in capitals like any other.
        QTest::newRow("sentinel in lower case is a password")
            << true << u"tycebfuiiyf"_s << u"NOT FOUND"_s << "SPECIFY TYCEBFUIIYF"_ba << kNotFoundConfirm;
        QTest::newRow("sentinel abandons") << true << u"TYCEBFUIIYF"_s << QString() << QByteArray() << QString();
        QTest::newRow("cancel abandons") << true << u"<cancel>"_s << QString() << QByteArray() << QString();
        QTest::newRow("close box abandons") << true << u"<close>"_s << QString() << QByteArray() << QString();
        // The plain SUCCESSFUL wins although the DEFAULT line comes first, so the outcomes are
        // ranked and not taken in the order of the lines.
        QTest::newRow("outcome 1 before 4") << false << QString() << u"SUCCESSFUL DEFAULT|SUCCESSFUL"_s << "CHANGE"_ba
                                            << changed + u"<derived>"_s + remind;
        QTest::newRow("default") << false << QString() << u"successful default"_s << "CHANGE"_ba
                                 << u"Successfull!\rUser password has been changed.\rThe new password has been set to "
                                    u"default value."_s
                + remind + u"\rNote: Ask Admin if you don't know password."_s;
        QTest::newRow("file") << false << QString() << u"SUCCESSFUL FILE"_s << "CHANGE"_ba
                              << u"Successfull!\rUser password has been changed.\rThe new password has been set to "
                                 u"value in Password file."_s
                + remind;
        QTest::newRow("short name") << false << QString() << u"SUCCESSFUL ID"_s << "CHANGE"_ba
                                    << u"Successfull!\rUser password has been changed.\rThe new password has been "
                                       u"set to short network name."_s
                + remind;
        // "Too short" ranks above "denied" when the response holds both.
        QTest::newRow("too short") << true << u"ab"_s << u"PASSWORD TOO SHORT|ACCESS DENIED"_s << "SPECIFY AB"_ba
                                   << u"New Password is too short!\rYou need to verify a longer password for this "
                                      u"object.\rUser's password has not been changed."_s;
        QTest::newRow("denied") << false << QString() << u"ACCESS DENIED"_s << "CHANGE"_ba << kDenied;
        QTest::newRow("specify alone is not found")
            << false << QString() << u"SPECIFY SUCCESSFUL|SPECIFY PASSWORD IS NOT ALLOWED"_s << "CHANGE"_ba
            << kNotFoundConfirm;
        QTest::newRow("empty response") << false << QString() << QString() << "CHANGE"_ba << kNotFoundConfirm;
        QTest::newRow("time-out") << false << QString() << u"silent"_s << "CHANGE"_ba
                                  << u"No Response to change password request.\rNotify the Network Adminstrator."_s;
        QTest::newRow("unreadable") << false << QString() << u"unreadable"_s << "CHANGE"_ba
                                    << u"Unable to open Change password results.\rNotify the Network Adminstrator."_s;
    }

    void passwordChange()
    {
        QFETCH(bool, specify);
        QFETCH(QString, dialog);
        QFETCH(QString, answer);
        QFETCH(QByteArray, line3);
        QFETCH(QString, expected);

        f->code.SpecifyAllowed = specify ? 1 : 0;
        // A value from an earlier change must neither reach the request nor survive this one: the
        // "agent picks" row expects CHANGE, and the field has to be empty afterwards in every row.
        f->code.SpecifiedPassword = u"left over"_s;
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        if (answer == u"silent"_s) {
            m_agent->staySilent();
            f->clock.setAutoAdvanceMs(1000);
        } else if (answer == u"unreadable"_s) {
            m_agent->makeNextResponseUnreadable();
            m_agent->respond({u"SUCCESSFUL"_s});
        } else {
            m_agent->respond(answer.isEmpty() ? QStringList() : answer.split(u'|'));
        }
        QString verifyFieldAtDialog = u"not shown"_s;
        // The "<close>" rows set no handler and leave the dialog to FakeUi's own behaviour, so
        // there is nobody to sample the verify field for them.
        if (specify && dialog != u"<close>"_s) {
            QLineEdit* verifyField = f->form.fHelpdeskVerifyPassword;
            // The handler runs inside click() below, while this function's locals are still alive,
            // so it may write to verifyFieldAtDialog by reference.
            f->ui.onNextDialog([dialog, verifyField, &verifyFieldAtDialog](QDialog& d) {
                verifyFieldAtDialog = verifyField->text();
                if (dialog == u"<cancel>"_s) {
                    d.findChild<QPushButton*>(u"Cancel"_s)->click();
                } else {
                    auto* field = d.findChild<QLineEdit*>(u"fSpecifyNewPassword"_s);
                    QTest::keyClicks(field, dialog);
                    QTest::keyClick(field, Qt::Key_Return); // Enter presses OK
                }
                // Rejected is returned even after Enter, and the SPECIFY rows still expect a
                // request: the button that the dialog took decides, not this value.
                return int(QDialog::Rejected);
            });
        }

        click(u"cmdChangeClick"_s);

        QCOMPARE(f->check.calls.size(), 1);
        QCOMPARE(f->ui.dialogsShown, specify ? QStringList{u"frmSpecifyNewPassword"_s} : QStringList());
        // The operator's password has to be gone from the form before the dialog opens, not only
        // at the end.
        if (specify && dialog != u"<close>"_s)
            QVERIFY(verifyFieldAtDialog.isEmpty());
        QVERIFY(f->form.fHelpdeskVerifyPassword->text().isEmpty());
        QVERIFY(f->code.SpecifiedPassword.isEmpty());
        QCOMPARE(enabledCommands(), searchAndRefresh());
        QVERIFY(f->form.cursor().shape() != Qt::WaitCursor);

        // An abandoned change sends nothing and says nothing, yet the checks above still hold: the
        // verify field is emptied and only search and refresh stay enabled.
        if (line3.isEmpty()) {
            QVERIFY(requestFiles().isEmpty());
            QVERIFY(f->ui.messages.isEmpty());
            return;
        }
        QCOMPARE(lastRequestBytes(), "ADMIN\r\nJSMITH\r\n"_ba + line3 + "\r\n"_ba);
        // Filled in only now because the derivation needs the ExchangePath of the request just
        // sent. Rows without the placeholder stay as they are.
        expected.replace(u"<derived>"_s, derivedNow().toLower());
        QCOMPARE(f->ui.texts(), QStringList{expected});
        QCOMPARE(f->ui.messages.first().icon, MessageIcon::Exclamation);
    }

    // The wait for a password change grows with SetsTillTimeOut: 3 sets of 15 seconds make 45000
    // ms, and the upper bound leaves ten seconds for the clock's steps. Compare
    // fixedWaitWhateverTheSets().
    void passwordChangeWaitIsSetBased()
    {
        f->code.SetsTillTimeOut = 3;
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        m_agent->staySilent();
        f->clock.setAutoAdvanceMs(1000);
        click(u"cmdChangeClick"_s);
        QCOMPARE(f->ui.lastText(), u"No Response to change password request.\rNotify the Network Adminstrator."_s);
        QVERIFY(f->clock.monotonicMs() >= 45000);
        QVERIFY2(f->clock.monotonicMs() < 55000, qPrintable(QString::number(f->clock.monotonicMs())));
    }

    void derivedPasswordIsSelectableAndMatchesLibrary()
    {
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        m_agent->respond({u"SUCCESSFUL"_s});
        click(u"cmdChangeClick"_s);
        QCOMPARE(f->ui.messages.size(), 1);
        QVERIFY(f->ui.messages.first().selectable);
        // The exchange name is the part after the last "/" of ExchangePath.
        const QString name = f->code.ExchangePath.section(u'/', -1);
        // Plain values stand here instead of the fixture's fields, so the test also notices when a
        // handler feeds something else into the derivation.
        const QString expected = deriveNewPassword(u"ADMIN", u"JSMITH", name, 17, 3, 15).toLower();
        QVERIFY2(f->ui.lastText().contains(u"The new password is:  "_s + expected + u"\r"_s),
                 qPrintable(f->ui.lastText()));
    }

    // ---- Modify Groups ----

    void groupsSave()
    {
        // Only the part before " = " names the group in the request, so this entry is deleted as
        // STAFF. The =*= entry is protected and cannot be moved.
        f->code.MemberGroups = {u"STAFF = Staff group"_s, u"=*= ADMINS"_s};
        f->code.NonMemberGroups = {u"PRINT.ACME"_s};
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        QStringList shownMembers;
        f->ui.onNextDialog([&](QDialog& d) {
            // Real mouse clicks need a window that is shown and laid out, as their position comes
            // from visualItemRect(). If it never appears, shownMembers stays empty and the test
            // fails below.
            if (!QTest::qWaitForWindowExposed(&d))
                return int(QDialog::Rejected);
            auto* members = d.findChild<QListWidget*>(u"lbGroupList"_s);
            auto* others = d.findChild<QListWidget*>(u"lbGroupListNot"_s);
            // An item view takes a double-click only after the press that began it.
            const auto doubleClick = [](QListWidget* list, int row) {
                const QPoint at = list->visualItemRect(list->item(row)).center();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            };
            // Row 1 has to come before row 0: once STAFF has left the list, ADMINS moves up to row
            // 0 and row 1 is another entry or none.
            doubleClick(members, 1); // protected: stays
            doubleClick(members, 0);
            doubleClick(others, 0);
            // The list is read inside the handler because the dialog need not exist any more after
            // click() returns.
            for (int i = 0; i < members->count(); ++i)
                shownMembers.append(members->item(i)->text());
            d.findChild<QPushButton*>(u"bSave"_s)->click();
            return int(QDialog::Rejected);
        });

        click(u"GroupsClick"_s);

        QCOMPARE(f->ui.dialogsShown, QStringList{u"frmGroups"_s});
        QCOMPARE(shownMembers, (QStringList{u"=*= ADMINS"_s, u"=M= PRINT.ACME"_s}));
        // Below the three usual lines there is one line for each change, deletions before
        // additions. The protected ADMINS does not appear.
        QCOMPARE(lastRequestBytes(),
                 "ADMIN\r\nJSMITH\r\nGROUPMODIFY\r\nDel-Group:STAFF\r\nAdd-Group:PRINT.ACME\r\n"_ba);
        QCOMPARE(f->ui.texts(), QStringList{u"Group membership changes will occur with a few minutes."_s});
        QVERIFY(f->form.fHelpdeskVerifyPassword->text().isEmpty());
        QVERIFY(!f->form.GroupsClick->isEnabled());
        QVERIFY(f->form.SearchClick->isEnabled());
        QVERIFY(f->form.cursor().shape() != Qt::WaitCursor);
        // Fire-and-forget: nothing waited for an answer.
        QCOMPARE(f->clock.monotonicReads(), 0);
    }

    void groupsSaveWithoutChangesOrCancel_data()
    {
        QTest::addColumn<QString>("close");
        QTest::addColumn<bool>("groupsEnabledAfter");
        // Saving counts as finished even when nothing was moved, so the Groups button ends
        // disabled although no request was written. Cancel and the close box leave it enabled.
        QTest::newRow("save without moves") << u"save"_s << false;
        QTest::newRow("cancel after a move") << u"cancel"_s << true;
        QTest::newRow("close box after a move") << u"close"_s << true;
    }
    void groupsSaveWithoutChangesOrCancel()
    {
        QFETCH(QString, close);
        QFETCH(bool, groupsEnabledAfter);
        f->code.MemberGroups = {u"STAFF"_s};
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        // init() has enabled this button, so it is switched off here: only then does finding it
        // enabled at the end show that the handler did it.
        f->form.SearchClick->setEnabled(false);
        f->ui.onNextDialog([close](QDialog& d) {
            auto* members = d.findChild<QListWidget*>(u"lbGroupList"_s);
            // The signal is emitted directly, which needs no visible window. The move gives cancel
            // and close something to throw away; without it a missing request would prove nothing.
            if (close != u"save"_s)
                Q_EMIT members->itemDoubleClicked(members->item(0));
            if (close == u"save"_s)
                d.findChild<QPushButton*>(u"bSave"_s)->click();
            else if (close == u"cancel"_s)
                d.findChild<QPushButton*>(u"bCancel"_s)->click();
            else
                d.close();
            return int(QDialog::Rejected);
        });

        click(u"GroupsClick"_s);

        QVERIFY(requestFiles().isEmpty());
        QVERIFY(f->ui.messages.isEmpty());
        QCOMPARE(f->form.GroupsClick->isEnabled(), groupsEnabledAfter);
        QVERIFY(f->form.SearchClick->isEnabled());
        QVERIFY(f->form.cursor().shape() != Qt::WaitCursor);
    }

    void groupsEveryChangeSent()
    {
        // The numbers are padded to three digits, G000 to G129, so sorting by name and adding in
        // turn give the same order.
        for (int i = 0; i < 130; ++i)
            f->code.NonMemberGroups.append(u"G%1"_s.arg(i, 3, 10, QChar(u'0')));
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        f->ui.onNextDialog([](QDialog& d) {
            auto* others = d.findChild<QListWidget*>(u"lbGroupListNot"_s);
            // The loop ends only because each double-click takes the item out of this list. Taking
            // row 0 each time moves the groups in their order.
            while (others->count() > 0)
                Q_EMIT others->itemDoubleClicked(others->item(0));
            d.findChild<QPushButton*>(u"bSave"_s)->click();
            return int(QDialog::Rejected);
        });
        click(u"GroupsClick"_s);
        const QStringList lines = FakeAgent::decode(lastRequestBytes());
        // Three header lines and 130 changes make 133 lines: the list must not be cut off.
        QCOMPARE(lines.size(), 3 + 130);
        QCOMPARE(lines.at(3), u"Add-Group:G000"_s);
        QCOMPARE(lines.last(), u"Add-Group:G129"_s);
    }

    void groupsUnwritableRequest()
    {
        f->code.ScanDirectory = scanDir() + u"/missing"_s;
        f->code.MemberGroups = {u"STAFF"_s};
        f->form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        f->ui.onNextDialog([](QDialog& d) {
            auto* members = d.findChild<QListWidget*>(u"lbGroupList"_s);
            // One real change is needed, because saving without a move sends no request and so
            // could not fail.
            Q_EMIT members->itemDoubleClicked(members->item(0));
            d.findChild<QPushButton*>(u"bSave"_s)->click();
            return int(QDialog::Rejected);
        });
        click(u"GroupsClick"_s);
        QCOMPARE(f->ui.messages.size(), 1);
        QVERIFY2(f->ui.lastText().startsWith(u"Unable to send the group membership changes."_s),
                 qPrintable(f->ui.lastText()));
        // Unlike after a successful save, the button stays enabled, since the changes did not go
        // out and the operator may try again.
        QVERIFY(f->form.GroupsClick->isEnabled());
    }
};

// Supplies main() with the application object that the form and its dialogs need before any widget
// is made.
QTEST_MAIN(TestAccountActions)
#include "tst_accountactions.moc"
