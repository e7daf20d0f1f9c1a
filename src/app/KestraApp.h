// The program's wiring: the module state, the seams, the main window and the
// controllers that serve its commands. The main window's load handler (the
// start-up sequence) runs in start(), before the window is shown.
#pragma once

#include "AccountActions.h"
#include "Clock.h"
#include "DirectoryOperatorCheck.h"
#include "Exchange.h"
#include "MainCode.h"
#include "MainForm.h"
#include "Random.h"
#include "WidgetUi.h"

#include <QString>

// The seams the program talks to the world through.
struct AppSeams
{
    Ui& ui;
    Clock& clock;
    Random& random;
};

class KestraApp
{
public:
    // `programDirectory` is the folder that holds the program file; `commandLine`
    // is everything after the program name, words joined by single spaces.
    KestraApp(AppSeams seams, QString programDirectory, QString commandLine);
    // The window object going away releases the environment as unloading does.
    ~KestraApp();
    KestraApp(const KestraApp&) = delete;
    KestraApp& operator=(const KestraApp&) = delete;

    // The load handler: start values, command line, seeding, environment.
    // Then the window is shown, with only Search enabled.
    void start();

    MainCode& code() { return m_code; }
    MainForm& mainForm() { return m_mainForm; }

    // Environment discovery fills the operator's identity; until it does,
    // UserObjectName keeps "NoBody".
    void InitNetwork();
    // Releases the environment when the main window is unloaded. Harmless twice.
    void ShutdownNetworkStuff();

private:
    void load();

    AppSeams m_seams;
    QString m_programDirectory;
    QString m_commandLine;
    MainCode m_code;
    MainForm m_mainForm;
    Exchange m_exchange;
    // Fails closed until discovery hands it the directory control.
    DirectoryOperatorCheck m_operatorCheck;
    // Reset, Add 1, Add, Subtract, Change Password and Modify Groups.
    AccountActions m_accountActions;
};

// The program as it runs: the real seams, with the command line and folder of
// this process.
class KestraProgram
{
public:
    KestraProgram();
    void start() { m_app.start(); }

private:
    WidgetUi m_ui;
    SystemClock m_clock;
    SeededRandom m_random;
    KestraApp m_app;
};
