// The main window's controls, their places, the busy state and Clear Fields.
#include "MainForm.h"

#include "AboutForm.h"
#include "FormLayout.h"
#include "MainCode.h"
#include "SummaryForm.h"
#include "Ui.h"
#include "frmHints.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

namespace {

// Client area in twips.
constexpr int kClientWidth = 8205;
// Without the menu bar, whose height the constructor adds in pixels.
constexpr int kClientHeight = 5685;
// The attribute rows carry no field height of their own; buildAttributes() picks this one for text
// boxes and the next for drop-down lists.
constexpr int kTextBoxHeight = 285;
constexpr int kDropDownHeight = 315;

// Returns the widget with its own type, so that a control can be created, named and stored in one
// expression.
template<typename W>
W* named(W* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption)
{
    auto* b = named(new QPushButton(caption, parent), name);
    // Taking the focus must not turn a button into the default one; only Search is made the
    // default, explicitly.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* readOnlyField(QWidget* parent, const QString& name)
{
    auto* field = named(new QLineEdit(parent), name);
    // Read-only rather than disabled, so the operator can still select and copy the text.
    field->setReadOnly(true);
    return field;
}

QComboBox* pickList(QWidget* parent, const QString& name)
{
    auto* list = named(new QComboBox(parent), name);
    list->setEditable(false);
    return list;
}

} // namespace

// The order matters: the font comes before the controls that inherit it, the controls before the
// sizes, the menu before the window's height, and the size before the centring.
MainForm::MainForm(MainCode& code, Ui& ui, QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_code(code)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Kestra - Account Inquiry and Password Reset"));
    setFont(formFont());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("MainFormClient"));
    QPalette grey = client->palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    client->setPalette(grey);
    // A plain child widget does not paint its own background, so the grey in the palette would not
    // show without this.
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    // Needed only while building: the window has a fixed size, so no position is worked out again
    // later.
    FormLayout layout(this);
    // Tab order follows creation: search, verify area, then the attributes.
    buildSearchArea(layout, client);
    buildVerifyArea(layout, client);
    buildAttributes(layout, client);
    buildMenu();

    // No label here wraps, so nothing can grow and grownBy() need not be added. At 96 DPI the
    // client area is 547 by 379 pixels.
    client->setFixedSize(layout.x(kClientWidth), layout.y(kClientHeight));
    // The window's height includes the menu bar, whose size hint depends on its actions;
    // buildMenu() must have run.
    setFixedSize(client->width(), client->height() + menuBar()->sizeHint().height());

    // No user is shown yet, so there is nothing for the other commands to act on.
    enableOnly({SearchClick});
    centreOnScreen();
}

void MainForm::buildSearchArea(FormLayout& layout, QWidget* client)
{
    // Controls inside the frame are placed from the frame's corner, not the client's: the search
    // field at 240, 360 lies at 360, 480 in the client area.
    StaticFrame1 = named(new QGroupBox(QStringLiteral("Type in network name and select  Search:"), client),
                         QStringLiteral("StaticFrame1"));
    layout.place(StaticFrame1, 120, 120, 3330, 1110);

    fSearchName = named(new QLineEdit(StaticFrame1), QStringLiteral("fSearchName"));
    // No label has this field as its buddy, so screen readers need a name given here.
    fSearchName->setAccessibleName(QStringLiteral("Network name to search for"));
    layout.place(fSearchName, 240, 360, 2100, 375);

    SearchClick = button(StaticFrame1, QStringLiteral("SearchClick"), QStringLiteral("Search"));
    SearchClick->setDefault(true);
    layout.place(SearchClick, 2445, 345, 735, 375);
    // A main window has no default button of its own: Enter in the search field
    // presses Search, as long as Search can be pressed.
    connect(fSearchName, &QLineEdit::returnPressed, this, [this] {
        if (SearchClick->isEnabled())
            SearchClick->click();
    });

    fFirstMatch = named(new QCheckBox(QStringLiteral("FirstMatch Only"), StaticFrame1), QStringLiteral("fFirstMatch"));
    layout.place(fFirstMatch, 225, 810, 1605, 195);

    // A child of the client area, so its position counts from there. The frame ends at 120 + 3330
    // = 3450, which leaves 150 twips before this button.
    cmdRefresh = button(client, QStringLiteral("cmdRefresh"), QStringLiteral("Refresh"));
    layout.place(cmdRefresh, 3600, 735, 765, 495);
}

void MainForm::buildVerifyArea(FormLayout& layout, QWidget* client)
{
    Frame1 = named(new QGroupBox(client), QStringLiteral("Frame1"));
    layout.place(Frame1, 4425, 120, 3555, 1110);

    Label21 = layout.text(Frame1, QStringLiteral("Label21"), QStringLiteral("Helpdesk Verify Password:"), 135, 270,
                          1935, 255);
    fHelpdeskVerifyPassword = named(new QLineEdit(Frame1), QStringLiteral("fHelpdeskVerifyPassword"));
    fHelpdeskVerifyPassword->setEchoMode(QLineEdit::Password);
    layout.place(fHelpdeskVerifyPassword, 2130, 225, 1275, 345);
    // The caption has no shortcut letter; the buddy link is what ties it to the field for screen
    // readers.
    Label21->setBuddy(fHelpdeskVerifyPassword);

    GroupsClick = button(Frame1, QStringLiteral("GroupsClick"), QStringLiteral("Modify Groups"));
    layout.place(GroupsClick, 150, 645, 1575, 375);
    cmdChangeClick = button(Frame1, QStringLiteral("cmdChangeClick"), QStringLiteral("Change Password"));
    layout.place(cmdChangeClick, 1890, 630, 1575, 375);
}

void MainForm::buildAttributes(FormLayout& layout, QWidget* client)
{
    // One caption and its field, in twips. To add an attribute, add a row here and also put the
    // new field into ClearFields(), which keeps its own list.
    struct Row
    {
        // Becomes the object name, such as "Label1". The table skips 21 because buildVerifyArea()
        // has already used "Label21".
        int label;
        const char16_t* caption;
        int labelLeft, labelTop, labelWidth, labelHeight;
        // Created while the table is being filled. Braced initializers run in order, so the order
        // of the rows is also the order of creation and hence of the Tab key.
        QWidget* field;
        int fieldLeft, fieldTop, fieldWidth;
    };
    // The member is taken by reference: the call creates the field, stores it in the form's member
    // and hands the same pointer to the row.
    const auto box = [client](QLineEdit*& member, const QString& name) -> QWidget* {
        return member = readOnlyField(client, name);
    };
    const auto list = [client](QComboBox*& member, const QString& name) -> QWidget* {
        return member = pickList(client, name);
    };

    // Rows are listed top to bottom, left column first.
    const Row rows[] = {
        {1, u"Login Name:", 120, 1395, 975, 255, box(fLoginName, QStringLiteral("fLoginName")), 1215, 1335, 3015},
        {2, u"Default Server:", 105, 1740, 1095, 255, box(fDefaultServer, QStringLiteral("fDefaultServer")), 1215, 1695,
         3015},
        {3, u"Full Name:", 120, 2115, 855, 255, box(fFullName, QStringLiteral("fFullName")), 1215, 2055, 3015},
        {4, u"Other Name:", 120, 2475, 975, 255, box(fOtherName, QStringLiteral("fOtherName")), 1215, 2415, 3015},
        {5, u"Description:", 120, 2835, 975, 255, list(fDescription, QStringLiteral("fDescription")), 1215, 2775, 3015},
        {6, u"Location:", 120, 3195, 855, 255, box(fLocation, QStringLiteral("fLocation")), 1215, 3135, 3015},
        {7, u"Title:", 120, 3555, 495, 255, box(fTitle, QStringLiteral("fTitle")), 1215, 3495, 3015},
        {8, u"Department:", 120, 3915, 975, 255, box(fDepartment, QStringLiteral("fDepartment")), 1215, 3855, 3015},
        {9, u"Telephone:", 120, 4275, 975, 255, box(fTelephone, QStringLiteral("fTelephone")), 1215, 4215, 3015},
        {10, u"MAC Address:", 120, 4635, 1095, 270, list(fNetworkAddress, QStringLiteral("fNetworkAddress")), 1335,
         4575, 2895},
        {11, u"Previous Login:", 120, 5010, 1095, 255, box(fPreviousLogin, QStringLiteral("fPreviousLogin")), 1335,
         4935, 1890},
        {12, u"Last Login:", 120, 5355, 975, 255, box(fLastLogin, QStringLiteral("fLastLogin")), 1335, 5295, 1890},
        {13, u"Groups:", 4440, 1440, 615, 255, list(fGroups, QStringLiteral("fGroups")), 5160, 1395, 2895},
        {14, u"Account Disabled:", 4440, 1920, 1335, 255, box(fAccountDisabled, QStringLiteral("fAccountDisabled")),
         6000, 1875, 2055},
        {15, u"Account Expires:", 4440, 2280, 1215, 255, box(fAccountExpires, QStringLiteral("fAccountExpires")), 6000,
         2235, 2055},
        {16, u"Require Password:", 4440, 2655, 1455, 255, box(fRequirePassword, QStringLiteral("fRequirePassword")),
         6450, 2595, 1365},
        {17, u"Require Unique Password:", 4440, 2985, 1935, 255,
         box(fRequireUniquePassword, QStringLiteral("fRequireUniquePassword")), 6450, 2940, 1365},
        {18, u"Password Expires:", 4440, 3360, 1335, 255, box(fPasswordExpires, QStringLiteral("fPasswordExpires")),
         6000, 3315, 2055},
        {19, u"Remaining Grace Logins:", 4440, 3720, 1815, 255,
         box(fRemainingGraceLogins, QStringLiteral("fRemainingGraceLogins")), 6270, 3675, 1065},
        {20, u"Intruder Lockout:", 4440, 4200, 1335, 255, box(fAccountLockout, QStringLiteral("fAccountLockout")), 6000,
         4155, 1335},
        {22, u"Incorrect Login Count:", 4605, 4545, 1695, 255,
         box(fIncorrectLoginCount, QStringLiteral("fIncorrectLoginCount")), 6480, 4515, 1575},
        {23, u"Addr:", 4605, 4920, 495, 255, box(fLastIntruderAddr, QStringLiteral("fLastIntruderAddr")), 5160, 4875,
         2895},
        {24, u"Max Concurrent Logons:", 4455, 5325, 1770, 300,
         box(fMaxConcurrentConnections, QStringLiteral("fMaxConcurrentConnections")), 6285, 5295, 450},
    };
    // The labels are created after all the fields, which does not disturb the tab order because a
    // plain label takes no focus.
    for (const Row& row : rows) {
        QLabel* label = layout.text(client, QStringLiteral("Label%1").arg(row.label), QString::fromUtf16(row.caption),
                                    row.labelLeft, row.labelTop, row.labelWidth, row.labelHeight);
        label->setBuddy(row.field);
        // The field's real type decides its height: fDescription is a combo box and gets 315
        // twips, fLoginName is a line edit and gets 285.
        const bool isList = qobject_cast<QComboBox*>(row.field) != nullptr;
        layout.place(row.field, row.fieldLeft, row.fieldTop, row.fieldWidth, isList ? kDropDownHeight : kTextBoxHeight);
    }

    cmdAdd1GraceLogin = button(client, QStringLiteral("cmdAdd1GraceLogin"), QStringLiteral("Add 1"));
    layout.place(cmdAdd1GraceLogin, 7410, 3645, 645, 375);
    cmdResetIntruderLockout = button(client, QStringLiteral("cmdResetIntruderLockout"), QStringLiteral("Reset"));
    layout.place(cmdResetIntruderLockout, 7410, 4095, 645, 375);
    cmdAddLogin = button(client, QStringLiteral("cmdAddLogin"), QStringLiteral("Add"));
    layout.place(cmdAddLogin, 6810, 5235, 450, 375);
    cmdSubtractLogin = button(client, QStringLiteral("cmdSubtractLogin"), QStringLiteral("Subtract"));
    layout.place(cmdSubtractLogin, 7320, 5220, 735, 375);
    PostalClick = button(client, QStringLiteral("PostalClick"), QStringLiteral("Postal"));
    // Has no setTabOrder() call below, so as the last control created here it stays behind the
    // attribute fields and their buttons.
    layout.place(PostalClick, 3450, 5115, 780, 375);

    // The buttons of a row follow its field in the tab order.
    setTabOrder(fRemainingGraceLogins, cmdAdd1GraceLogin);
    setTabOrder(fAccountLockout, cmdResetIntruderLockout);
    setTabOrder(fMaxConcurrentConnections, cmdAddLogin);
    // Must follow the line above. Done first, it would put Subtract behind Add, and moving Add
    // afterwards would leave Subtract behind.
    setTabOrder(cmdAddLogin, cmdSubtractLogin);
}

void MainForm::buildMenu()
{
    const auto item = [this](QAction*& member, const QString& name, const QString& caption) {
        // The actions sit directly on the bar, with no menu to open, so one click triggers them.
        // They appear in the order of these calls.
        member = menuBar()->addAction(caption);
        member->setObjectName(name);
    };
    item(mnuExit, QStringLiteral("mnuExit"), QStringLiteral("&Exit"));
    item(mnuClear, QStringLiteral("mnuClear"), QStringLiteral("Clear Fields"));
    item(mnuHint, QStringLiteral("mnuHint"), QStringLiteral("Hints on Search"));
    item(mnuIdentify, QStringLiteral("mnuIdentify"), QStringLiteral("Identify Environment"));
    item(mnuSummary, QStringLiteral("mnuSummary"), QStringLiteral("Summary"));
    item(mnuAbout, QStringLiteral("mnuAbout"), QStringLiteral("About"));

    // Goes through closeEvent() like the close box, so both ways out announce the unloading.
    connect(mnuExit, &QAction::triggered, this, [this] { close(); });
    // Clears the shared state along with the controls.
    connect(mnuClear, &QAction::triggered, this, [this] { ClearFields(m_code); });
    // Each dialog is made when it is chosen and gone when it closes.
    connect(mnuHint, &QAction::triggered, this, [this] {
        frmHints dialog;
        // The dialog is a local object, destroyed as soon as this call returns.
        m_ui.exec(dialog);
    });
    // Only passed on as a signal; the window does none of this work itself.
    connect(mnuIdentify, &QAction::triggered, this, &MainForm::identifyRequested);
    connect(mnuSummary, &QAction::triggered, this, [this] {
        SummaryForm dialog;
        m_ui.exec(dialog);
    });
    connect(mnuAbout, &QAction::triggered, this, [this] {
        AboutForm dialog;
        m_ui.exec(dialog);
    });
}

void MainForm::centreOnScreen()
{
    // Without a screen the window stays where it is.
    if (const QScreen* where = screen()) {
        QRect frame = geometry();
        // The available geometry leaves out task bars and docks, so the window is centred in the
        // space that is really free.
        frame.moveCenter(where->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The one list behind DisableCommands() and enableOnly(): a control missing here is touched by
// neither. It holds the verify password field as well as the buttons, but no menu actions. It
// reads the member pointers, so the build functions must have run.
QList<QWidget*> MainForm::commandControls() const
{
    return {cmdAdd1GraceLogin,
            cmdChangeClick,
            fHelpdeskVerifyPassword,
            cmdResetIntruderLockout,
            SearchClick,
            PostalClick,
            GroupsClick,
            cmdAddLogin,
            cmdSubtractLogin,
            cmdRefresh};
}

// Does not remember what was enabled before. To bring commands back, the wanted ones have to be
// named in enableOnly().
void MainForm::DisableCommands()
{
    for (QWidget* control : commandControls())
        control->setEnabled(false);
}

// Sets all ten controls, on or off, whatever their state was: {SearchClick} leaves Search enabled
// and the other nine disabled. A widget that is not in commandControls() is ignored, and an empty
// list disables them all.
void MainForm::enableOnly(std::initializer_list<QWidget*> enabled)
{
    for (QWidget* control : commandControls())
        control->setEnabled(std::find(enabled.begin(), enabled.end(), control) != enabled.end());
}

// Changes the cursor only; controls are disabled separately. Calls are not counted, so a single
// false ends the busy state after several true.
void MainForm::setBusy(bool busy)
{
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

// Empties what is shown, the current user's name and the postal address. The rest of the shared
// state, such as SearchText and the group lists, stays as it is, and so does the FirstMatch box.
void MainForm::ClearFields(MainCode& code)
{
    fSearchName->clear();
    code.CurrentUserName.clear();
    // The verify password is among these, so it must be typed again for the next user.
    for (QLineEdit* field : {fLoginName,
                             fDefaultServer,
                             fFullName,
                             fOtherName,
                             fTitle,
                             fLocation,
                             fDepartment,
                             fTelephone,
                             fPreviousLogin,
                             fLastLogin,
                             fMaxConcurrentConnections,
                             fAccountDisabled,
                             fAccountExpires,
                             fRequirePassword,
                             fRequireUniquePassword,
                             fPasswordExpires,
                             fRemainingGraceLogins,
                             fAccountLockout,
                             fIncorrectLoginCount,
                             fLastIntruderAddr,
                             fHelpdeskVerifyPassword})
        field->clear();
    // Removes the entries themselves, not just the selection.
    for (QComboBox* list : {fDescription, fNetworkAddress, fGroups})
        list->clear();
    code.PostalStreet.clear();
    code.PostalBox.clear();
    code.PostalCity.clear();
    code.PostalState.clear();
    code.PostalCode.clear();
    // The command controls except Search and Refresh, which keep their present state. These eight
    // need a shown user, and there is none after clearing.
    const QList<QWidget*> userActions{
        cmdAdd1GraceLogin, cmdChangeClick, fHelpdeskVerifyPassword, cmdResetIntruderLockout, PostalClick,
        GroupsClick,       cmdAddLogin,    cmdSubtractLogin};
    for (QWidget* control : userActions)
        control->setEnabled(false);
}

void MainForm::closeEvent(QCloseEvent* event)
{
    // The close box and Exit both unload the window; releasing the environment
    // twice would do no harm, but it happens once.
    if (!m_unloaded) {
        // Set before the signal goes out, so a slot that closes the window again cannot cause a
        // second one.
        m_unloaded = true;
        Q_EMIT unloading();
    }
    // Closing is never refused. Slots connected directly to unloading() have finished by now.
    event->accept();
}
