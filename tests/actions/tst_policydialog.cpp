// The password rules an agent reports, on the program's side: the inquiry
// reads them (and passes over keys it does not know), the Specify New
// Password dialog shows them, names the rule a proposal breaks and offers the
// must-change choice where the agent allows it, and the change sends that
// choice and names a refusal. The same steps without reported rules are
// tst_actiondialogs' and tst_accountactions'.
#include "AccountActions.h"
#include "Exchange.h"
#include "FakeAgent.h"
#include "FakeClock.h"
#include "FakeRandom.h"
#include "FakeUi.h"
#include "MainCode.h"
#include "MainForm.h"
#include "OperatorCheck.h"
#include "PasswordChangeRules.h"
#include "ResponseFile.h"
#include "ResponseInterpreter.h"
#include "frmSpecifyNewPassword.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Follows reported password rules from an inquiry answer, through the check of a proposal in the
// dialog, to the request and message of a change. The stages meet in MainCode: ReportedPolicy goes
// in before the dialog is built, and the dialog leaves SpecifiedPassword and MustChangeChosen
// there. The last test runs the whole path against a fake agent in a temporary directory. The
// helpers supply parsed response lines, a fixed set of rules and an operator check that lets the
// change go ahead.
QList<ResponsePair> pairs(const QStringList& lines)
{
    QList<ResponsePair> out;
    for (const QString& line : lines) {
        // Only the first colon splits, so a value may hold more of them. A line without one
        // becomes a key with an empty value.
        const qsizetype colon = line.indexOf(u':');
        out.append({(colon < 0 ? line : line.left(colon)).trimmed().toUpper(),
                    colon < 0 ? QString() : line.mid(colon + 1).trimmed()});
    }
    return out;
}

// Accepts any operator and password, so the change test reaches the exchange without setting up a
// real verification.
class PassingCheck final : public OperatorCheck
{
public:
    OperatorCheckOutcome verify(const QString&, const QString&) override
    {
        return {OperatorCheckResult::Verified, {}};
    }
};

// The messages expected below use these numbers: 8 characters, 5 passwords, 90 days. Complexity
// stays unset, so no rule about it is in play.
protocol::ReportedPolicy strictPolicy(bool choice)
{
    protocol::ReportedPolicy p;
    p.minimumLength = 8;
    p.history = 5;
    p.maximumAgeDays = 90;
    p.mustChangeChoice = choice;
    return p;
}

} // namespace

class TestPolicyDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An answer with the rules, and keys nobody knows, shows the same user as
    // one without them; the rules are kept for the change dialog.
    void inquiryReadsRulesAndPassesOverTheRest()
    {
        const QStringList plain{u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s, u"PASSWORD UNIQUE REQUIRED: TRUE"_s,
                                u"YES-GROUP: STAFF.ACME"_s, u"GROUP MEMBERSHIP: STAFF.ACME"_s};
        // PASSWORD HISTORY comes twice, as 5 and later as "many". The check below expects no
        // history at all, so the earlier 5 does not outlive the second line.
        const QStringList extra{u"PASSWORD MINIMUM LENGTH: 8"_s, u"PASSWORD HISTORY: 5"_s,
                                u"PASSWORD MAXIMUM AGE: 90"_s,    u"PASSWORD COMPLEXITY: TRUE"_s,
                                u"MUST-CHANGE CHOICE: TRUE"_s,    u"SOME FUTURE KEY: whatever"_s,
                                u"PASSWORD HISTORY: many"_s};
        using inquiry::LeadingDot;
        const inquiry::InquiryResult before = inquiry::interpretResponse(pairs(plain), LeadingDot::Remove);
        // The same plain lines come first in both runs, so any difference in the user's fields can
        // only come from the added keys.
        const inquiry::InquiryResult after = inquiry::interpretResponse(pairs(plain + extra), LeadingDot::Remove);
        QCOMPARE(after.CurrentUserName, before.CurrentUserName);
        QCOMPARE(after.fields.fRequireUniquePassword, before.fields.fRequireUniquePassword);
        QCOMPARE(after.fields.fGroups, before.fields.fGroups);
        QCOMPARE(after.MemberGroups, before.MemberGroups);
        QCOMPARE(after.NonMemberGroups, before.NonMemberGroups);
        QCOMPARE(after.outcome(), before.outcome());
        // An answer without rule keys must be recognizable as such and not look like rules with
        // empty values.
        QVERIFY(!before.policy.reported());
        QCOMPARE(after.policy.minimumLength, std::optional<int>(8));
        // A value that is no count is passed over, not guessed at.
        QCOMPARE(after.policy.history, std::nullopt);
        QCOMPARE(after.policy.maximumAgeDays, std::optional<int>(90));
        QCOMPARE(after.policy.complexity, std::optional<bool>(true));
        QVERIFY(after.policy.mustChangeChoice);
    }

    void proposal_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("problem"); // the start of the message; "" for none
        QTest::newRow("long enough") << u"Orchard-2027"_s << QString();
        // Eight characters against a minimum of 8: the limit itself is allowed, while the seven of
        // "abc1234" are refused.
        QTest::newRow("exactly the minimum") << u"abcdefgh"_s << QString();
        QTest::newRow("too short") << u"abc1234"_s << u"Too short: this user's password needs at least 8"_s;
        // Characters the dialog would replace: the password set would not be the one typed.
        QTest::newRow("a space") << u"orchard pear"_s << u"The password cannot hold a space"_s;
        // Here the character is refused and named, where the plain replacement would quietly turn
        // "orchard.pear" into "orchard0pear".
        QTest::newRow("a dot") << u"orchard.pear"_s << u"The password cannot hold \".\""_s;
        QTest::newRow("a brace") << u"orchard{pear"_s << u"The password cannot hold \"{\""_s;
        QTest::newRow("an accented letter") << u"orchardp\u00e9ar"_s << u"The password cannot hold \"\u00e9\""_s;
    }

    void proposal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, problem);
        const QString found = proposalProblem(strictPolicy(false), typed);
        // No problem needs an exact comparison, because every string starts with the empty one and
        // the check below would pass for any message.
        if (problem.isEmpty())
            QCOMPARE(found, QString());
        else
            QVERIFY2(found.startsWith(problem), qPrintable(found));
    }

    void dialogShowsRulesAndNamesTheBrokenOne()
    {
        MainCode code;
        // Set before the dialog is built, because its constructor decides from the rules which
        // extra widgets to create.
        code.ReportedPolicy = strictPolicy(true);
        frmSpecifyNewPassword dialog(code);
        dialog.show();
        QVERIFY(dialog.lblPolicy);
        for (const QString& rule : {u"At least 8 characters."_s, u"Must differ from the last 5 passwords."_s,
                                    u"Runs out after 90 days."_s})
            QVERIFY2(dialog.lblPolicy->text().contains(rule), qPrintable(dialog.lblPolicy->text()));
        // The box starts checked, so must-change applies unless the operator clears it.
        QVERIFY(dialog.chkMustChange && dialog.chkMustChange->isChecked());

        // Five characters break the minimum of 8.
        QTest::keyClicks(dialog.fSpecifyNewPassword, u"pear1"_s);
        QTest::keyClick(dialog.fSpecifyNewPassword, Qt::Key_Return);
        // A refused proposal keeps the dialog open, names the broken rule and leaves MainCode
        // without a password.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.lblBroken->text().startsWith(u"Too short"_s));
        QVERIFY(code.SpecifiedPassword.isEmpty());

        // keyClicks adds to what is already in the field, so the refused text has to go first.
        dialog.fSpecifyNewPassword->clear();
        QTest::keyClicks(dialog.fSpecifyNewPassword, u"pearorchard1"_s);
        dialog.chkMustChange->setChecked(false);
        dialog.OK->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(code.SpecifiedPassword, u"pearorchard1"_s);
        // An explicit false is not the same as no value: it says that the choice was offered and
        // declined.
        QCOMPARE(code.MustChangeChosen, std::optional<bool>(false));
    }

    // Rules without the choice: no check box, and nothing is said of the choice.
    void noChoiceWithoutTheAgentsLeave()
    {
        MainCode code;
        code.ReportedPolicy = strictPolicy(false);
        frmSpecifyNewPassword dialog(code);
        QVERIFY(dialog.lblPolicy);
        QVERIFY(!dialog.chkMustChange);
        // Also catches a box that was created but not stored in chkMustChange.
        QVERIFY(!dialog.findChild<QCheckBox*>());
        QTest::keyClicks(dialog.fSpecifyNewPassword, u"pearorchard1"_s);
        dialog.OK->click();
        // With no value, the change can tell that no choice was offered and leave it out of the
        // request.
        QCOMPARE(code.MustChangeChosen, std::nullopt);
    }

    void changeSendsTheChoiceAndNamesTheRefusal_data()
    {
        QTest::addColumn<QStringList>("answer");
        // Only the start of the message, so the advice that follows can be reworded without
        // touching the rows.
        QTest::addColumn<QString>("message");
        // The general KESTRA ERROR line comes first, yet the message is taken from the reason in
        // PASSWORD REFUSED.
        QTest::newRow("in history") << QStringList{u"KESTRA ERROR: refused"_s, u"PASSWORD REFUSED: IN HISTORY"_s}
                                    << u"The directory refused the new password.\rThe new password was used before"_s;
        QTest::newRow("too simple") << QStringList{u"KESTRA ERROR: refused"_s, u"PASSWORD REFUSED: TOO SIMPLE"_s}
                                    << u"The directory refused the new password.\rThe new password is too simple"_s;
        // A reason this program does not know: the message of an older program.
        QTest::newRow("unknown reason") << QStringList{u"PASSWORD REFUSED: SOMETHING NEW"_s}
                                        << u"Error: Object 'JSMITH' was not found."_s;
        QTest::newRow("set") << QStringList{u"SPECIFY SUCCESSFUL"_s, u"SUCCESSFUL"_s}
                             << u"Successfull!\rUser password has been changed.\rThe new password is:  pearorchard1"_s;
    }

    void changeSendsTheChoiceAndNamesTheRefusal()
    {
        QFETCH(QStringList, answer);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        MainCode code;
        // Exchange and FakeAgent must use the same directory, or the request never meets its
        // answer.
        code.ScanDirectory = dir.path();
        code.UserObjectName = u"ADMIN"_s;
        code.OperatorFullName = u"CN=Admin.O=Org"_s;
        code.CurrentUserName = u"JSMITH"_s;
        code.SpecifyAllowed = 1;
        code.ReportedPolicy = strictPolicy(true);
        FakeUi ui;
        FakeClock clock;
        FakeRandom random;
        PassingCheck check;
        MainForm form{code, ui};
        Exchange exchange{{code.ScanDirectory, code.UserObjectName, code.ExchangePath}, clock, random};
        AccountActions actions{form, code, exchange, ui, check, clock};
        FakeAgent agent(dir.path());
        // Set up before the click, because the requests and the message are read as soon as the
        // click returns.
        agent.respond(answer);
        // click() does nothing on a disabled button, so the command controls are enabled first.
        for (QWidget* control : form.commandControls())
            control->setEnabled(true);
        form.fHelpdeskVerifyPassword->setText(u"pw"_s);
        // Registered before the click that opens the dialog. The handler gets a plain QDialog, so
        // it finds the widgets by object name, and renaming one of them breaks this test.
        ui.onNextDialog([](QDialog& d) {
            QTest::keyClicks(d.findChild<QLineEdit*>(u"fSpecifyNewPassword"_s), u"pearorchard1"_s);
            d.findChild<QCheckBox*>(u"chkMustChange"_s)->setChecked(false);
            d.findChild<QPushButton*>(u"OK"_s)->click();
            return int(QDialog::Accepted);
        });

        form.cmdChangeClick->click();

        QCOMPARE(agent.requests().size(), 1);
        // The password is sent in upper case and the cleared box as MUST-CHANGE:FALSE on a line of
        // its own. Each line, the last one too, ends in CR LF.
        QCOMPARE(agent.requests().constFirst().bytes, "ADMIN\r\nJSMITH\r\nSPECIFY PEARORCHARD1\r\nMUST-CHANGE:FALSE\r\n"_ba);
        QVERIFY2(ui.lastText().startsWith(message), qPrintable(ui.lastText()));
    }
};

// Real dialogs and a real form are shown, so a full QApplication is needed.
QTEST_MAIN(TestPolicyDialog)
#include "tst_policydialog.moc"
