// The Specify New Password dialog and the group editor dialog on their own: what
// they show, how they hand back their result, and the keyboard and mouse.
#include "MainCode.h"
#include "frmGroups.h"
#include "frmSpecifyNewPassword.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

// Drives the two dialogs directly through key clicks, button clicks and emitted list signals, then
// checks what they leave behind. The password dialog writes into a MainCode that the test owns, so
// its result can still be read after the dialog has closed. The group dialog takes two entry lists
// and keeps them in a model, and the tests read both the list widgets and that model to see that
// they agree.
class TestActionDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void specifyDialogShape()
    {
        MainCode code;
        // Without an old value here, the check after construction could pass on a string that was
        // empty from the start.
        code.SpecifiedPassword = u"from before"_s;
        frmSpecifyNewPassword dialog(code);
        QCOMPARE(code.SpecifiedPassword, QString()); // loading empties it
        QCOMPARE(dialog.windowTitle(), u"Kestra - Specify New Password Dialog"_s);
        QCOMPARE(dialog.Label1->text(), u"Specify New Password:"_s);
        QCOMPARE(dialog.Label2->text(), u"If blank, the Kestra server will pick the password."_s);
        QCOMPARE(dialog.Label3->text(),
                 u"The password must be composed of letters (A to Z) and/or numbers (0 to 9) only."_s);
        QCOMPARE(dialog.fSpecifyNewPassword->echoMode(), QLineEdit::Normal);
        // Return in the line edit presses the dialog's default button; the "enter presses OK" row
        // below depends on this.
        QVERIFY(dialog.OK->isDefault());

        dialog.show();
        // Focus is only set once the window is really up, so the focus check and the typing have
        // to wait for it.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(QApplication::focusWidget(), dialog.fSpecifyNewPassword);
        // Typed as key events so that the field's input limit applies: of 17 letters, the last
        // two, p and q, are dropped.
        QTest::keyClicks(dialog.fSpecifyNewPassword, u"abcdefghijklmnopq"_s);
        QCOMPARE(dialog.fSpecifyNewPassword->text(), u"abcdefghijklmno"_s); // 15 at most
    }

    void specifyDialogResult_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("code");
        // Stands for a dialog left without OK. It must differ from the empty string, because empty
        // is a valid accepted result that leaves the choice to the server.
        const QString sentinel = u"TYCEBFUIIYF"_s;
        // Ten characters go in and ten come out: both outer spaces, the dot, slash, comma and
        // tilde each become 0, and nothing is trimmed.
        QTest::newRow("enter presses OK") << u" a.b/c,d~ "_s << u"enter"_s << u"0a0b0c0d00"_s << int(QDialog::Accepted);
        QTest::newRow("OK with nothing") << QString() << u"ok"_s << QString() << int(QDialog::Accepted);
        QTest::newRow("cancel") << u"abc"_s << u"cancel"_s << sentinel << int(QDialog::Rejected);
        QTest::newRow("escape") << u"abc"_s << u"escape"_s << sentinel << int(QDialog::Rejected);
        QTest::newRow("close box") << u"abc"_s << u"close"_s << sentinel << int(QDialog::Rejected);
    }
    void specifyDialogResult()
    {
        // Only the inputs are fetched here; QTEST reads the "code" and "expected" columns by name.
        QFETCH(QString, typed);
        QFETCH(QString, how);
        MainCode code;
        frmSpecifyNewPassword dialog(code);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(dialog.fSpecifyNewPassword, typed);
        if (how == u"enter"_s)
            QTest::keyClick(dialog.fSpecifyNewPassword, Qt::Key_Return);
        else if (how == u"ok"_s)
            dialog.OK->click();
        else if (how == u"cancel"_s)
            dialog.Cancel->click();
        else if (how == u"escape"_s)
            QTest::keyClick(dialog.fSpecifyNewPassword, Qt::Key_Escape);
        else
            dialog.close();
        QVERIFY(!dialog.isVisible());
        QTEST(dialog.result(), "code");
        QTEST(code.SpecifiedPassword, "expected");
        QVERIFY(dialog.fSpecifyNewPassword->text().isEmpty()); // nothing left in the closed dialog
    }

    void groupsDialog()
    {
        frmGroups dialog({u"STAFF = Staff"_s, u"=*= ADMINS"_s}, {u"=*= PRINT"_s});
        QCOMPARE(dialog.windowTitle(), u"Modify Group Membership"_s);
        QCOMPARE(dialog.Label1->text(), u"The user is a member of these groups:"_s);
        QCOMPARE(dialog.Label2->text(), u"The user is NOT a member of these groups:"_s);
        QCOMPARE(dialog.Label3->text(),
                 u"Double-Click on the group name to add or delete it from the membership list.   "
                 u"You can not modify group names that start with an    =*=."_s);
        QCOMPARE(dialog.Label4->text(), u"Click on  'Save Changes'  to apply the   =M=    membership changes."_s);
        QCOMPARE(dialog.Label5->text(), u"Click on  'Cancel'  to disregard any membership list modifications."_s);
        QCOMPARE(dialog.bSave->text(), u"Save Changes"_s);
        QCOMPARE(dialog.bCancel->text(), u"Cancel"_s);

        // Reads the texts from the widget, not from the model, so that a view which was not
        // refreshed is noticed.
        const auto texts = [](QListWidget* list) {
            QStringList out;
            for (int i = 0; i < list->count(); ++i)
                out.append(list->item(i)->text());
            return out;
        };
        QCOMPARE(texts(dialog.lbGroupList), (QStringList{u"STAFF = Staff"_s, u"=*= ADMINS"_s}));

        // This entry must stay where it is, or item(0) and the expected lists below no longer fit.
        Q_EMIT dialog.lbGroupList->itemDoubleClicked(dialog.lbGroupList->item(1)); // protected
        Q_EMIT dialog.lbGroupList->itemDoubleClicked(nullptr);                     // no entry hit
        Q_EMIT dialog.lbGroupList->itemDoubleClicked(dialog.lbGroupList->item(0));
        QCOMPARE(texts(dialog.lbGroupList), QStringList{u"=*= ADMINS"_s});
        QCOMPARE(texts(dialog.lbGroupListNot), (QStringList{u"=*= PRINT"_s, u"=M= STAFF = Staff"_s}));

        // Back again: the marker is not doubled. The protected marker does not hold here.
        Q_EMIT dialog.lbGroupListNot->itemDoubleClicked(dialog.lbGroupListNot->item(1));
        // Index 1 was moved first, so the PRINT entry is still at index 0 here.
        Q_EMIT dialog.lbGroupListNot->itemDoubleClicked(dialog.lbGroupListNot->item(0));
        QCOMPARE(texts(dialog.lbGroupList), (QStringList{u"=*= ADMINS"_s, u"=M= STAFF = Staff"_s, u"=M= =*= PRINT"_s}));
        QVERIFY(texts(dialog.lbGroupListNot).isEmpty());
        QCOMPARE(dialog.model().members(), texts(dialog.lbGroupList));
        // Names come without the =M= marker and description. STAFF went out and came back, and
        // only its last direction counts.
        QCOMPARE(dialog.model().pendingChanges(), (QList<GroupChange>{{u"STAFF"_s, true}, {u"=*= PRINT"_s, true}}));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestActionDialogs)
#include "tst_actiondialogs.moc"
