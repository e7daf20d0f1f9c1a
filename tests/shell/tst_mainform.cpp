// The main window's controls, busy state, Clear Fields and menus, and the three
// information dialogs.
#include "AboutForm.h"
#include "FakeUi.h"
#include "FormLayout.h"
#include "KestraVersion.h"
#include "MainCode.h"
#include "MainForm.h"
#include "SummaryForm.h"
#include "WidgetUi.h"
#include "frmHints.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Copies the text of every label at any depth below the form, so the result stays usable after the
// dialog it was read from is gone.
QStringList labelTexts(const QWidget& form)
{
    QStringList texts;
    for (const QLabel* label : form.findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

// Builds the dialog a data row names and hands ownership to the caller. A name other than the
// first two gives an AboutForm, so a misspelt name in a data row would test the wrong dialog and
// not fail here.
std::unique_ptr<InfoDialog> makeDialog(const QString& name)
{
    if (name == u"SummaryForm")
        return std::make_unique<SummaryForm>();
    if (name == u"frmHints")
        return std::make_unique<frmHints>();
    return std::make_unique<AboutForm>();
}

} // namespace

// QTest runs init() before and cleanup() after each test function, and once for each data row, so
// no row sees controls or stored values left by the one before. A function ending in _data fills
// the table for the function of the same name without that ending.
class TestMainForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startState();
    void captions_data();
    void captions();
    void everyFieldIsNamedForScreenReaders();
    void placedInTwips();
    void nothingClipped();
    void aboutNamesTheVersion();
    void enterInSearchFieldPressesSearch();
    void disableCommands();
    void busyPointer();
    void clearFields_data();
    void clearFields();
    void menuOpensDialog_data();
    void menuOpensDialog();
    void identifyAndExit();
    void dialogIsModalAndEnterCloses_data();
    void dialogIsModalAndEnterCloses();
    void messageBox_data();
    void messageBox();

private:
    // All three are owned by the fixture, created in init() and deleted in cleanup(). The form is
    // built on references to the other two, so they have to exist before it and outlast it.
    MainCode* m_code = nullptr;
    FakeUi* m_ui = nullptr;
    MainForm* m_form = nullptr;
};

// The code object and the fake user interface come first because the form's constructor takes both
// by reference.
void TestMainForm::init()
{
    m_code = new MainCode;
    m_ui = new FakeUi;
    m_form = new MainForm(*m_code, *m_ui);
}

// The form goes first, while the objects it was given still exist. QTest also calls this after a
// failed check, so an early return from a test leaves nothing behind.
void TestMainForm::cleanup()
{
    delete m_form;
    delete m_ui;
    delete m_code;
}

void TestMainForm::startState()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Kestra - Account Inquiry and Password Reset"));
    // Equal smallest and largest sizes mean that the user cannot resize the window.
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));

    const QList<QWidget*> commands = m_form->commandControls();
    // The count comes first because the loop below would pass without checking anything if the
    // list were empty.
    QCOMPARE(commands.size(), 10);
    // Compares each control's state with whether it is the Search button, so one line requires
    // Search to be enabled and the other nine to be disabled.
    for (QWidget* control : commands)
        QCOMPARE(control->isEnabled(), control == m_form->SearchClick);
    QVERIFY(m_form->fSearchName->isEnabled());
    QVERIFY(m_form->fFirstMatch->isEnabled());
    QVERIFY(!m_form->fFirstMatch->isChecked());
    QCOMPARE(m_form->fHelpdeskVerifyPassword->echoMode(), QLineEdit::Password);
    QVERIFY(m_form->fLoginName->isReadOnly());
    QVERIFY(!m_form->fGroups->isEditable());

    // Six commands straight on the menu bar, none a submenu; Exit has its mnemonic.
    QStringList menu;
    for (const QAction* action : m_form->menuBar()->actions()) {
        QVERIFY(!action->menu());
        QVERIFY2(!action->text().isEmpty(), qPrintable(action->objectName()));
        menu.append(action->objectName());
    }
    QCOMPARE(menu, (QStringList{QStringLiteral("mnuExit"), QStringLiteral("mnuClear"), QStringLiteral("mnuHint"),
                                QStringLiteral("mnuIdentify"), QStringLiteral("mnuSummary"), QStringLiteral("mnuAbout")}));
    // The ampersand makes E the key that opens Exit together with Alt.
    QCOMPARE(m_form->menuBar()->actions().first()->text(), QStringLiteral("&Exit"));
}

// Every command has a caption of its own; the search frame keeps its two
// spaces before "Search:", and the check box the words the /F switch and the
// hints refer to.
void TestMainForm::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("two spaces kept") << QStringLiteral("StaticFrame1")
                                     << QStringLiteral("Type in network name and select  Search:");
    QTest::newRow("the /F check box") << QStringLiteral("fFirstMatch") << QStringLiteral("FirstMatch Only");
}

// Looks up the control named by the row and compares its caption, then checks that the captions of
// all command buttons are present and distinct. That second part does not depend on the row and
// simply runs again for each one.
void TestMainForm::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    // Buttons and labels keep their caption as text, a group box as its title. The casts give null
    // for other classes, so any other widget yields an empty string. Every branch has to return a
    // QString, because the lambda's return type is deduced from them.
    const auto captionOf = [](const QWidget* control) {
        if (const auto* button = qobject_cast<const QAbstractButton*>(control))
            return button->text();
        if (const auto* label = qobject_cast<const QLabel*>(control))
            return label->text();
        if (const auto* frame = qobject_cast<const QGroupBox*>(control))
            return frame->title();
        return QString();
    };
    const QWidget* control = m_form->findChild<QWidget*>(name);
    // Stops here with the name in the report if no control has it, instead of failing later on an
    // empty caption.
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(captionOf(control), caption);

    QStringList commands;
    for (const QWidget* command : m_form->commandControls()) {
        // Command controls that are not buttons have no caption to compare and are skipped.
        if (qobject_cast<const QAbstractButton*>(command)) {
            QVERIFY2(!captionOf(command).isEmpty(), qPrintable(command->objectName()));
            // The list holds only the captions seen so far, so a repeat is reported at the second
            // button that carries it.
            QVERIFY2(!commands.contains(captionOf(command)), qPrintable(captionOf(command)));
            commands.append(captionOf(command));
        }
    }
}

// Builds a map from each field to its label through the label's buddy, gathers the fields
// separately from the form, then requires each field to have either a label in the map or an
// accessible name of its own.
void TestMainForm::everyFieldIsNamedForScreenReaders()
{
    // Each field's caption is the label beside it; the one field without a
    // label says what it is for.
    QHash<const QWidget*, QString> captionOf;
    for (const QLabel* label : m_form->findChildren<QLabel*>()) {
        QVERIFY2(label->objectName().startsWith(u"Label"), qPrintable(label->objectName()));
        // The buddy is the widget a label belongs to, and it is what links the caption to the
        // field. A label without one would name nothing, however close it stands.
        QVERIFY2(label->buddy(), qPrintable(label->text()));
        captionOf.insert(label->buddy(), label->text());
    }
    // These four check that a label is tied to the right field; the loop above only shows that it
    // is tied to some widget.
    QCOMPARE(captionOf.value(m_form->fHelpdeskVerifyPassword), QStringLiteral("Helpdesk Verify Password:"));
    QCOMPARE(captionOf.value(m_form->fLoginName), QStringLiteral("Login Name:"));
    QCOMPARE(captionOf.value(m_form->fNetworkAddress), QStringLiteral("MAC Address:"));
    QCOMPARE(captionOf.value(m_form->fMaxConcurrentConnections), QStringLiteral("Max Concurrent Logons:"));

    QList<QWidget*> fields;
    for (QLineEdit* field : m_form->findChildren<QLineEdit*>()) {
        // An editable combo box contains a line edit of its own, which the recursive search would
        // also find. Leaving it out keeps such a list from counting twice, since the combo boxes
        // are added below.
        if (!qobject_cast<QComboBox*>(field->parentWidget()))
            fields.append(field);
    }
    for (QComboBox* list : m_form->findChildren<QComboBox*>())
        fields.append(list);
    QCOMPARE(fields.size(), 25); // 23 attribute fields, the verify field and the search field
    for (const QWidget* field : fields) {
        QVERIFY2(field->objectName().startsWith(u'f'), qPrintable(field->objectName()));
        QVERIFY2(captionOf.contains(field) || !field->accessibleName().isEmpty(), qPrintable(field->objectName()));
    }
    // The check above accepts either a label or a name; the search field has to have the name.
    QVERIFY(!m_form->fSearchName->accessibleName().isEmpty());
}

void TestMainForm::placedInTwips()
{
    // The headless platform lays out at 96 dots per inch: 15 twips to a pixel.
    // Pixel places worked out by hand from the window's twip table.
    QCOMPARE(m_form->logicalDpiX(), 96);
    // Both resolutions are checked before any geometry, so a platform with another resolution
    // fails here and not with puzzling pixel differences below. At 1440 twips to the inch, a pixel
    // is 1440 / 96 = 15 twips, so a height of 25 pixels stands for 375 twips.
    QCOMPARE(m_form->logicalDpiY(), 96);
    QCOMPARE(m_form->centralWidget()->size(), QSize(547, 379));
    // Inside a frame, places are relative to the frame.
    QCOMPARE(m_form->fSearchName->geometry(), QRect(16, 24, 140, 25));
    QCOMPARE(m_form->cmdSubtractLogin->geometry(), QRect(488, 348, 49, 25));
    QCOMPARE(m_form->centralWidget()->palette().color(QPalette::Window), QColor(192, 192, 192));
}

// The helper returns the captions that do not fit, so an empty list is the passing result. The
// dialogs are measured without being opened.
void TestMainForm::nothingClipped()
{
    QCOMPARE(clippedCaptions(m_form), QStringList());
    for (const QString& name :
         {QStringLiteral("SummaryForm"), QStringLiteral("frmHints"), QStringLiteral("AboutForm")}) {
        const std::unique_ptr<InfoDialog> dialog = makeDialog(name);
        QCOMPARE(clippedCaptions(dialog.get()), QStringList());
    }
}

// The version macro is a string literal that the compiler joins to the word before it. The list
// lookup compares whole entries, so a label with further text around the version would not match.
// On failure, all label texts are printed.
void TestMainForm::aboutNamesTheVersion()
{
    const AboutForm about;
    QStringList texts;
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts.append(label->text());
    QVERIFY2(texts.contains(QStringLiteral("Version " KESTRA_VERSION)), qPrintable(texts.join(u'|')));
}

// Return is the main key and Enter the one on the keypad. The first has to press Search; the
// second is sent after the commands are disabled, so the count has to stay at 1.
void TestMainForm::enterInSearchFieldPressesSearch()
{
    QSignalSpy clicks(m_form->SearchClick, &QPushButton::clicked);
    QTest::keyClick(m_form->fSearchName, Qt::Key_Return);
    QCOMPARE(clicks.count(), 1);

    m_form->DisableCommands();
    QTest::keyClick(m_form->fSearchName, Qt::Key_Enter);
    QCOMPARE(clicks.count(), 1);
}

void TestMainForm::disableCommands()
{
    // Enables everything first. At the start only Search is enabled, so without this step the
    // check below would say nothing about the other commands.
    for (QWidget* control : m_form->commandControls())
        control->setEnabled(true);
    m_form->DisableCommands();
    for (QWidget* control : m_form->commandControls())
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    // The search field, the check box, the attribute fields and the menu are not commands and have
    // to stay usable.
    QVERIFY(m_form->fSearchName->isEnabled());
    QVERIFY(m_form->fFirstMatch->isEnabled());
    QVERIFY(m_form->fLoginName->isEnabled());
    for (const QAction* action : m_form->menuBar()->actions())
        QVERIFY(action->isEnabled());
}

void TestMainForm::busyPointer()
{
    m_form->setBusy(true);
    QCOMPARE(m_form->cursor().shape(), Qt::WaitCursor);
    m_form->setBusy(false);
    QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
}

void TestMainForm::clearFields_data()
{
    QTest::addColumn<bool>("searchEnabled");
    QTest::addColumn<bool>("refreshEnabled");
    QTest::newRow("after a successful search") << true << true;
    QTest::newRow("during a request") << false << false;
    QTest::newRow("search only") << true << false;
}

// Fills the controls and the stored values, triggers the menu command, then checks three things:
// what was emptied, what was left alone, and which commands are enabled. Search and Refresh have
// to keep the state the row gave them, while the other commands end disabled.
void TestMainForm::clearFields()
{
    QFETCH(bool, searchEnabled);
    QFETCH(bool, refreshEnabled);

    // All commands start enabled so that the disabling checked at the end is the work of Clear
    // Fields. The two lines after this then set Search and Refresh from the row.
    for (QWidget* control : m_form->commandControls())
        control->setEnabled(true);
    m_form->SearchClick->setEnabled(searchEnabled);
    m_form->cmdRefresh->setEnabled(refreshEnabled);
    m_form->fFirstMatch->setChecked(true);
    m_form->fSearchName->setText(QStringLiteral("JQUINCE"));
    m_form->fHelpdeskVerifyPassword->setText(QStringLiteral("secret"));
    // Puts text in the read-only fields, since a field that was empty already would pass the check
    // for emptiness without being cleared.
    for (QLineEdit* field : m_form->findChildren<QLineEdit*>()) {
        if (field->isReadOnly())
            field->setText(QStringLiteral("value"));
    }
    for (QComboBox* list : m_form->findChildren<QComboBox*>())
        list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    m_code->CurrentUserName = QStringLiteral("JQUINCE.ORCHARD.HQ.ACME");
    m_code->SearchText = QStringLiteral("JQUINCE");
    m_code->PostalStreet = QStringLiteral("1 Orchard Lane");
    m_code->PostalBox = QStringLiteral("12");
    m_code->PostalCity = QStringLiteral("Appleton");
    m_code->PostalState = QStringLiteral("WI");
    m_code->PostalCode = QStringLiteral("54911");
    m_code->MemberGroups = {QStringLiteral("HELPDESK.HQ.ACME")};

    // Triggering the action runs its directly connected handlers before returning, so the results
    // can be checked at once.
    m_form->mnuClear->trigger();

    QVERIFY(m_form->fSearchName->text().isEmpty());
    // Covers every line edit, including the search field and the verify password typed in above.
    for (const QLineEdit* field : m_form->findChildren<QLineEdit*>())
        QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
    for (const QComboBox* list : m_form->findChildren<QComboBox*>())
        QCOMPARE(list->count(), 0);
    QVERIFY(m_code->CurrentUserName.isEmpty());
    QVERIFY(m_code->PostalStreet.isEmpty() && m_code->PostalBox.isEmpty() && m_code->PostalCity.isEmpty()
            && m_code->PostalState.isEmpty() && m_code->PostalCode.isEmpty());
    // Not Clear Fields' to touch.
    QCOMPARE(m_code->SearchText, QStringLiteral("JQUINCE"));
    QCOMPARE(m_code->MemberGroups.size(), 1);
    QVERIFY(m_form->fFirstMatch->isChecked());

    QCOMPARE(m_form->SearchClick->isEnabled(), searchEnabled);
    QCOMPARE(m_form->cmdRefresh->isEnabled(), refreshEnabled);
    for (QWidget* control : m_form->commandControls()) {
        if (control != m_form->SearchClick && control != m_form->cmdRefresh)
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }
}

// The texts are compared with whole labels, so spacing and spelling have to match the dialog
// exactly, runs of spaces and the odd spelling included. Backslashes are doubled only because of
// the string literals.
void TestMainForm::menuOpensDialog_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("someTexts");

    QTest::newRow("summary") << QStringLiteral("mnuSummary") << QStringLiteral("SummaryForm")
                             << QStringLiteral("Kestra - Summary Dialog")
                             << QStringList{
                                    QStringLiteral("Command line syntax:"),
                                    QStringLiteral(
                                        "KESTRA   /S=SeedNumber    /D=ScanDirectory    /TI=SetsTillTimeOut  /F"),
                                    QStringLiteral("ScanDirectory - set to Drive:\\Path to use for communication with "
                                                   "the KESTRAD.      (commonly:  F:\\KESTRA\\PASSWORD)"),
                                    QStringLiteral("Application Executible:"),
                                    QStringLiteral("F:\\KESTRA\\PASSWORD\\KESTRA.EXE /S=31"),
                                };
    QTest::newRow("hints") << QStringLiteral("mnuHint") << QStringLiteral("frmHints")
                           << QStringLiteral("Kestra - Hints on user searches")
                           << QStringList{
                                  QStringLiteral("When you initiate a search, this KESTRA.EXE sends the 'search text' "
                                                 "to the KESTRAD server, which will do a full tree search starting at "
                                                 "the [root]. "),
                                  QStringLiteral("Example: To find    CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"),
                                  QStringLiteral("JQUI*  ,  *QUINCE  ,   or    *JQUI*"),
                              };
    QTest::newRow("about") << QStringLiteral("mnuAbout") << QStringLiteral("AboutForm")
                           << QStringLiteral("Kestra - About Kestra") << QStringList{QString()};
}

// The fake user interface hands each dialog to the callback, which notes the title and labels and
// answers as if the user had accepted it, so nothing waits for input.
void TestMainForm::menuOpensDialog()
{
    QFETCH(QString, menu);
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QFETCH(QStringList, someTexts);

    // Twice: each time the dialog is made afresh and shows the same.
    for (int round = 0; round < 2; ++round) {
        // Declared inside the loop so that the second round cannot pass on texts left from the
        // first.
        QStringList seen;
        m_ui->onNextDialog([&](QDialog& shown) {
            seen = labelTexts(shown);
            // The title goes to the front, which is why it is read back as entry 0 below.
            seen.prepend(shown.windowTitle());
            return int(QDialog::Accepted);
        });
        m_form->findChild<QAction*>(menu)->trigger();
        // The list of dialogs grows across rounds: 1 after the first and 2 after the second, so
        // each trigger has to open exactly one.
        QCOMPARE(m_ui->dialogsShown.size(), round + 1);
        QCOMPARE(m_ui->dialogsShown.last(), dialog);
        QCOMPARE(seen.value(0), title);
        for (const QString& text : someTexts)
            QVERIFY2(seen.contains(text), qPrintable(text));
    }
}

void TestMainForm::identifyAndExit()
{
    QSignalSpy identify(m_form, &MainForm::identifyRequested);
    QSignalSpy unloading(m_form, &MainForm::unloading);
    // The window has to be visible first, or the later check that Exit hides it would pass without
    // Exit doing anything.
    m_form->show();
    m_form->mnuIdentify->trigger();
    QCOMPARE(identify.count(), 1);
    // Identify only emits its signal; whoever listens does the work, and the form opens no dialog
    // for it.
    QVERIFY(m_ui->dialogsShown.isEmpty());

    m_form->mnuExit->trigger();
    QVERIFY(!m_form->isVisible());
    QCOMPARE(unloading.count(), 1);
    // Closing a window that is already closed must not announce the unloading a second time, so
    // the count stays at 1.
    m_form->close();
    QCOMPARE(unloading.count(), 1);
}

void TestMainForm::dialogIsModalAndEnterCloses_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("summary") << QStringLiteral("SummaryForm");
    QTest::newRow("hints") << QStringLiteral("frmHints");
    QTest::newRow("about") << QStringLiteral("AboutForm");
}

// Runs the dialog through the real WidgetUi, because the fake one would not show whether the main
// window is blocked. The same click is made twice: while the dialog is open it must not reach
// Search, and afterwards it must.
void TestMainForm::dialogIsModalAndEnterCloses()
{
    QFETCH(QString, name);
    m_form->show();
    // The clicks go through the window's handle, so the window has to be on screen before any are
    // sent.
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QSignalSpy searches(m_form->SearchClick, &QPushButton::clicked);
    // A click through the window system, where modal windows block it.
    const auto clickSearch = [this] {
        QTest::mouseClick(m_form->windowHandle(), Qt::LeftButton, {},
                          m_form->SearchClick->mapTo(m_form, m_form->SearchClick->rect().center()));
    };

    const std::unique_ptr<InfoDialog> dialog = makeDialog(name);
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    // Facts are gathered while the dialog is open and checked once it is closed.
    const QWidget* modal = nullptr;
    // These start as null and false, so the checks fail if the timer's code never runs.
    const QWidget* focused = nullptr;
    bool closedByEnter = false;
    // The call to exec() below does not return until the dialog closes, so the steps are queued
    // beforehand and run from the dialog's own event loop. A failing QVERIFY in here would leave
    // only the lambda, with the dialog still open.
    QTimer::singleShot(0, this, [&] {
        modal = QApplication::activeModalWidget();
        focused = dialog->focusWidget();
        // The main window takes no input while the dialog is open.
        clickSearch();
        // The key goes to the widget with the focus, as a real key press would, or to the dialog
        // itself if none has it.
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog.get(), Qt::Key_Return);
        closedByEnter = !dialog->isVisible();
        // If Enter did not close the dialog, this does, so that exec() returns and the test can
        // report the failure instead of hanging.
        if (!closedByEnter)
            dialog->reject();
    });
    WidgetUi ui;
    const int result = ui.exec(*dialog);
    QCOMPARE(modal, dialog.get());
    QCOMPARE(focused, dialog->cmdClose);
    QCOMPARE(searches.count(), 0);
    QVERIFY(closedByEnter);
    // Enter has to count as accepting; the fallback above would give Rejected.
    QCOMPARE(result, int(QDialog::Accepted));
    // Once it is closed, the same click reaches Search.
    clickSearch();
    QCOMPARE(searches.count(), 1);
}

void TestMainForm::messageBox_data()
{
    QTest::addColumn<bool>("exclamation");
    QTest::addColumn<bool>("selectable");
    QTest::newRow("failure") << true << false;
    QTest::newRow("new password") << false << true;
}

// Shows a real message box, reads its properties from a queued callback while it is open, and
// presses OK so that the call returns.
void TestMainForm::messageBox()
{
    QFETCH(bool, exclamation);
    QFETCH(bool, selectable);
    Message message;
    message.text = QStringLiteral("No Response to <b>user</b> search\rNotify the Network Adminstrator.");
    message.title = QStringLiteral("Kestra - Title");
    message.icon = exclamation ? MessageIcon::Exclamation : MessageIcon::None;
    message.selectable = selectable;

    // The starting values differ from what either row expects for the icon, the format and the
    // number of buttons, so a callback that never ran cannot look like a pass.
    QMessageBox* box = nullptr;
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::Critical;
    qsizetype buttons = 0;
    Qt::TextInteractionFlags interaction;
    QTimer::singleShot(0, this, [&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Everything is copied out while the box is open. After the call returns, the pointer is
        // only tested for null and not followed, since the box may no longer exist.
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        icon = box->icon();
        buttons = box->buttons().size();
        interaction = box->textInteractionFlags();
        box->button(QMessageBox::Ok)->click();
    });
    WidgetUi ui;
    ui.message(message);
    QVERIFY(box);
    QCOMPARE(title, message.title);
    // Carriage returns break lines; markup from outside is shown as it is.
    QCOMPARE(text, QStringLiteral("No Response to <b>user</b> search\nNotify the Network Adminstrator."));
    QCOMPARE(format, Qt::PlainText);
    // The program's Exclamation corresponds to Qt's Warning icon.
    QCOMPARE(icon, exclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
    QCOMPARE(buttons, 1);
    // Tests the one flag and not the whole set, because the box may allow other kinds of
    // interaction too.
    QCOMPARE(bool(interaction & Qt::TextSelectableByMouse), selectable);
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
