// The account inquiry's handlers on the main window: Search, Refresh and the
// Postal button. Search and Refresh run the same inquiry procedure, pass after
// pass while the operator picks another user in the duplicate-name chooser.
#pragma once

#include "ResponseInterpreter.h"

#include <QLatin1StringView>
#include <QObject>
#include <QStringList>

class Exchange;
class MainForm;
class QMenu;
class Ui;
struct MainCode;

class Inquiry final : public QObject
{
    Q_OBJECT

public:
    // Connects itself to the form's SearchClick, cmdRefresh and PostalClick buttons.
    Inquiry(MainForm& form, MainCode& code, Exchange& exchange, Ui& ui, QObject* parent = nullptr);

public Q_SLOTS:
    // Finds the user named in the search field.
    void SearchClickClick();
    // Reads the shown user again, by the name in the login-name field.
    void cmdRefreshClick();
    // Shows the shown user's postal values.
    void PostalClickClick();
    // The menu's Find by: asks for a key and a value, then finds the user by them.
    void mnuFindByClick();

public:
    // Finds users whose `keyWord` (TELEPHONE, MAIL, FULLNAME, EMPLOYEEID)
    // matches `value`, and shows them as Search does; a name picked in the
    // chooser is then looked up by name.
    void findBy(QLatin1StringView keyWord, const QString& value);

    // Shows the account of this dotted name, as a Search for it typed in the
    // search box would. False, and nothing done, while the window is busy
    // with a request of its own or the exchange is waiting for another.
    bool openAccount(const QString& dotted);

    // The menu bar's Find menu; the program adds its own finding there.
    QMenu* findMenu() const { return m_findMenu; }

private:
    enum class PassEnd { Done, AnotherPass };

    void runInquiry(inquiry::LeadingDot dots);
    PassEnd runPass(inquiry::LeadingDot dots);
    // Shows `text`, gives Search back and ends the busy state.
    PassEnd failPass(const QString& text);

    MainForm& m_form;
    MainCode& m_code;
    Exchange& m_exchange;
    Ui& m_ui;
    // The first pass's lines 2 and on when finding by a key; empty otherwise.
    QStringList m_findLines;
    QMenu* m_findMenu = nullptr;
};
