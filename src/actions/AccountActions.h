// The handlers of the main window's account actions: Reset, Add 1, Add and
// Subtract; Change Password (with the Specify New Password dialog); Modify Groups
// (with the group editor). Each handler is one straight sequence: busy state,
// request, wait, read, one message, end of the busy state.
#pragma once

#include "AccountActionRules.h"

#include <QObject>

class Clock;
class Exchange;
class MainForm;
class OperatorCheck;
class Ui;
struct MainCode;

class AccountActions : public QObject
{
    Q_OBJECT

public:
    // Connects itself to the buttons' clicks.
    AccountActions(MainForm& form, MainCode& code, Exchange& exchange, Ui& ui, OperatorCheck& operatorCheck,
                   Clock& clock, QObject* parent = nullptr);

    void runAccountAction(AccountAction action);
    void cmdResetIntruderLockoutClick() { runAccountAction(AccountAction::ResetIntruderLockout); }
    void cmdAdd1GraceLoginClick() { runAccountAction(AccountAction::Add1GraceLogin); }
    void cmdAddLoginClick() { runAccountAction(AccountAction::AddLogin); }
    void cmdSubtractLoginClick() { runAccountAction(AccountAction::SubtractLogin); }
    void cmdChangeClickClick();
    void GroupsClickClick();

private:
    enum class Check { Passed, Refused };
    // The first word of the verify field ("" when it holds none).
    QString verifyWord() const;
    // `word` checked as the operator's password, then wiped. On refusal the
    // operator has been told why; nothing has been sent.
    Check checkOperator(QString& word);
    // Search and Refresh enabled, every other command control disabled, default pointer.
    void endBusyState();

    MainForm& m_form;
    MainCode& m_code;
    Exchange& m_exchange;
    Ui& m_ui;
    OperatorCheck& m_operatorCheck;
    Clock& m_clock;
};
