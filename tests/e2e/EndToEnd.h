// What the end-to-end tests share: one case's world, made fresh for each case.
// A temporary folder holds the operator's connections file (the program's
// controls read it from there), the scan directory, the agent's configuration
// and its audit log; the server agent kestrad runs as a process from the
// build's bin folder, and the real program is made with its components
// created by class name. Only message boxes and modal dialogs go through a
// fake, which answers them as an operator would.
#pragma once

#include "Clock.h"
#include "Connections.h"
#include "FakeUi.h"
#include "KestraApp.h"
#include "Loader.h"
#include "Random.h"

#include <QByteArray>
#include <QComboBox>
#include <QListWidget>
#include <QObject>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Stops a test at the first failure inside a helper.
#define CHECKED(call)                                                                                                  \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace e2e {

inline constexpr int kSeed = 217;
inline const QString kDenied =
    QStringLiteral("Access Denied!\rYou do not have read access to this object.\rNotify the Network Adminstrator.");

// The account that owns the files this process writes, as the agent's sender check sees it.
QString currentAccount();
// DS:\\ACME\CN=HDESK.OU=IT.OU=HQ.O=ACME for HDESK.IT.HQ.ACME.
QString fullNameOf(const QString& dotted);
QStringList entriesOf(const QComboBox* box);
void doubleClick(QListWidget* list, const QString& text);
// Both sides work out a picked password from their own local date. The run
// takes a time zone in which it is now about noon, so the program and the
// agent (which inherits it) agree on the date even when the run crosses
// midnight where the machine is.
void useTimeZoneOfNoon();

class Run;

// The account actions through the program's own buttons, written once for
// every kind of directory: the user searched for, the button, the field it
// changes with its text before and after Refresh, and the message shown.
// Without login limits (a domain has no grace logins and no concurrent-login
// limit) only the rows a directory can serve are added.
void addActionRows(bool loginLimits);
// Runs the current row on `run`, whose agent and program have been started.
void actionThenRefreshShowsTheChange(Run& run);

// What the main window shows once a search found JQUINCE: the same from every
// kind of directory but for what a domain does not keep (grace logins, a
// login limit, a message server), where the program's placeholders stay and
// the buttons for them stay off.
void checkJquinceShown(Run& run, bool loginLimits);

class Run : public QObject
{
    Q_OBJECT

public:
    // A fresh folder with an empty scan directory, set as the runtime folder.
    Run();
    // The window goes first, as when the operator closes it; then the agent stops.
    ~Run() override;

    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes kestrad.conf (the seed, the scan directory, the audit log, the
    // derived passwords, SPECIFY allowed, this process's account mapped to
    // `mappedOperator`, then `directoryKeys`) and starts the agent; returns once
    // it serves.
    void startAgent(const QString& mappedOperator, const QString& directoryKeys);
    // Stops the agent and checks that it ended cleanly.
    void stopAgent();
    // The program with /S= and /D= and `moreArguments`, on the connections
    // file as it is; discovery must find `loggedIn` as the operator.
    void startProgram(const QString& loggedIn, const QString& moreArguments = {});

    void search(const QString& name);
    void click(QPushButton* button);
    QString auditLog() const;
    const QByteArray& agentLog() const { return m_agentLog; }

    MainForm& form() { return m_app->mainForm(); }
    KestraApp& app() { return *m_app; }
    FakeUi& ui() { return m_ui; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_agent;
    QByteArray m_agentLog;
    FakeUi m_ui;
    SystemClock m_clock;
    SeededRandom m_random;
    std::unique_ptr<automation::RegistryLoader> m_loader;
    std::unique_ptr<KestraApp> m_app;
};

} // namespace e2e
