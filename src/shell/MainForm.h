// The main window: search area, the shown user's attributes, the account-action
// buttons, the operator's verify field and the menu bar. Every control is a
// public member named as the control, so the handlers that live in other
// subsystems (and the tests) reach them directly.
#pragma once

#include <QMainWindow>
#include <initializer_list>

class FormLayout;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct MainCode;
class Ui;

class MainForm : public QMainWindow
{
    Q_OBJECT

public:
    MainForm(MainCode& code, Ui& ui, QWidget* parent = nullptr);

    // Disables the ten command controls at the start of every request.
    void DisableCommands();
    // The hourglass pointer over the window while a request runs.
    void setBusy(bool busy);
    // The menu's Clear Fields: empties the search field, the shown user and its
    // postal values, and disables the user's actions. Search and Refresh keep
    // their state; the first-match box keeps its value.
    void ClearFields(MainCode& code);
    // Enables the listed command controls and disables the other of the ten.
    void enableOnly(std::initializer_list<QWidget*> enabled);
    // The ten command controls that DisableCommands disables.
    QList<QWidget*> commandControls() const;

    // Search area.
    QGroupBox* StaticFrame1 = nullptr;
    QLineEdit* fSearchName = nullptr;
    QPushButton* SearchClick = nullptr;
    QCheckBox* fFirstMatch = nullptr;
    QPushButton* cmdRefresh = nullptr;

    // Verify area.
    QGroupBox* Frame1 = nullptr;
    QLabel* Label21 = nullptr;
    QLineEdit* fHelpdeskVerifyPassword = nullptr;
    QPushButton* GroupsClick = nullptr;
    QPushButton* cmdChangeClick = nullptr;

    // Attributes, left column.
    QLineEdit* fLoginName = nullptr;
    QLineEdit* fDefaultServer = nullptr;
    QLineEdit* fFullName = nullptr;
    QLineEdit* fOtherName = nullptr;
    QComboBox* fDescription = nullptr;
    QLineEdit* fLocation = nullptr;
    QLineEdit* fTitle = nullptr;
    QLineEdit* fDepartment = nullptr;
    QLineEdit* fTelephone = nullptr;
    QComboBox* fNetworkAddress = nullptr;
    QLineEdit* fPreviousLogin = nullptr;
    QLineEdit* fLastLogin = nullptr;

    // Attributes, right column, and the buttons on their rows.
    QComboBox* fGroups = nullptr;
    QLineEdit* fAccountDisabled = nullptr;
    QLineEdit* fAccountExpires = nullptr;
    QLineEdit* fRequirePassword = nullptr;
    QLineEdit* fRequireUniquePassword = nullptr;
    QLineEdit* fPasswordExpires = nullptr;
    QLineEdit* fRemainingGraceLogins = nullptr;
    QPushButton* cmdAdd1GraceLogin = nullptr;
    QLineEdit* fAccountLockout = nullptr;
    QPushButton* cmdResetIntruderLockout = nullptr;
    QLineEdit* fIncorrectLoginCount = nullptr;
    QLineEdit* fLastIntruderAddr = nullptr;
    QLineEdit* fMaxConcurrentConnections = nullptr;
    QPushButton* cmdAddLogin = nullptr;
    QPushButton* cmdSubtractLogin = nullptr;

    QPushButton* PostalClick = nullptr;

    // Menu bar.
    QAction* mnuExit = nullptr;
    QAction* mnuClear = nullptr;
    QAction* mnuHint = nullptr;
    QAction* mnuIdentify = nullptr;
    QAction* mnuSummary = nullptr;
    QAction* mnuAbout = nullptr;

Q_SIGNALS:
    // "Identify Environment" was chosen; environment discovery shows its dialog.
    void identifyRequested();
    // The window is being unloaded (close box or Exit); the environment is released.
    void unloading();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildSearchArea(FormLayout& layout, QWidget* client);
    void buildVerifyArea(FormLayout& layout, QWidget* client);
    void buildAttributes(FormLayout& layout, QWidget* client);
    void buildMenu();
    void centreOnScreen();

    MainCode& m_code;
    Ui& m_ui;
    bool m_unloaded = false;
};
