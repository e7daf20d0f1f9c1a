// The program's wiring: the module state, the seams, the main window and the
// controllers that serve its commands. The main window's load handler (the
// start-up sequence) runs in start(), before the window is shown.
#pragma once

#include "AccountActions.h"
#include "Clock.h"
#include "DirectoryOperatorCheck.h"
#include "Exchange.h"
#include "Inquiry.h"
#include "MainCode.h"
#include "MainForm.h"
#include "NetworkEnvironment.h"
#include "Random.h"
#include "ReportingLoader.h"
#include "WidgetUi.h"
#include "WorklistsWindow.h"

#include <QPointer>
#include <QString>

#include <cstdlib>
#include <functional>

// The seams the program talks to the world through.
struct AppSeams
{
    Ui& ui;
    Clock& clock;
    Random& random;
    // Creates the session and directory controls by class name.
    automation::ComponentLoader& loader;
    // Ends the process at once: the main window was unloaded while a request
    // waited for its response, and no handler may run after that.
    std::function<void()> endAtOnce = [] { std::_Exit(0); };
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
    // Then the window is shown, with only Search enabled. When discovery fails
    // the operator has been told why, the window stays hidden and the result
    // is false: the program must end.
    [[nodiscard]] bool start();

    MainCode& code() { return m_code; }
    MainForm& mainForm() { return m_mainForm; }

    // Creates the two directory controls and discovers the operator's identity;
    // until it has run, UserObjectName keeps "NoBody". On failure the operator
    // is shown the error's number and description, and the result is false.
    [[nodiscard]] bool InitNetwork();
    // Releases the environment when the main window is unloaded. Harmless twice.
    void ShutdownNetworkStuff();

    // The menu's Identify Environment: the Identify dialog, modal.
    void mnuIdentifyClick();
    // The Find menu's Worklists: the one Worklists window, made when first
    // asked for and brought to the front after that.
    void mnuWorklistsClick();
    // The Worklists window while it is open; null otherwise.
    WorklistsWindow* worklistsWindow() const { return m_worklists; }

private:
    [[nodiscard]] bool load();

    AppSeams m_seams;
    QString m_programDirectory;
    QString m_commandLine;
    MainCode m_code;
    MainForm m_mainForm;
    // The session control DSSess1 and the directory control DSDir1; they live
    // as long as the main window.
    NetworkControls m_controls;
    Exchange m_exchange;
    // Fails closed until discovery hands it the directory control.
    DirectoryOperatorCheck m_operatorCheck;
    // Reset, Add 1, Add, Subtract, Change Password and Modify Groups.
    AccountActions m_accountActions;
    // Search, Refresh and Postal.
    Inquiry m_inquiry;
    QPointer<WorklistsWindow> m_worklists;
};

// The program as it runs: the real seams, with the command line and folder of
// this process.
class KestraProgram
{
public:
    KestraProgram();
    // False when start-up failed and the program must end.
    [[nodiscard]] bool start() { return m_app.start(); }

private:
    WidgetUi m_ui;
    ReportingLoader m_loader;
    SystemClock m_clock;
    SeededRandom m_random;
    KestraApp m_app;
};
