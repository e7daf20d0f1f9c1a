// The start-up sequence and the wiring of the main window.
#include "KestraApp.h"

#include "FormLayout.h"
#include "IdentifyForm.h"
#include "Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QStringList>

KestraApp::KestraApp(AppSeams seams, QString programDirectory, QString commandLine)
    : m_seams(seams)
    , m_programDirectory(std::move(programDirectory))
    , m_commandLine(std::move(commandLine))
    , m_mainForm(m_code, seams.ui)
    , m_exchange({m_code.ScanDirectory, m_code.UserObjectName, m_code.ExchangePath}, seams.clock, seams.random)
    , m_accountActions(m_mainForm, m_code, m_exchange, seams.ui, m_operatorCheck, seams.clock)
    , m_inquiry(m_mainForm, m_code, m_exchange, seams.ui)
{
    // Dialogs and message boxes of every subsystem use the forms' font.
    QApplication::setFont(formFont());
    QObject::connect(&m_mainForm, &MainForm::unloading, &m_mainForm, [this] {
        ShutdownNetworkStuff();
        // Exit (or the close box) during a wait ends the program here: the
        // request file stays in the scan directory and the response is never read.
        if (m_exchange.waiting())
            m_seams.endAtOnce();
    });
    QObject::connect(&m_mainForm, &MainForm::identifyRequested, &m_mainForm, [this] { mnuIdentifyClick(); });
    QAction* worklists = m_inquiry.findMenu()->addAction(QStringLiteral("&Worklists\u2026"));
    worklists->setObjectName(QStringLiteral("mnuWorklists"));
    worklists->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QObject::connect(worklists, &QAction::triggered, &m_mainForm, [this] { mnuWorklistsClick(); });
}

KestraApp::~KestraApp()
{
    ShutdownNetworkStuff();
}

bool KestraApp::start()
{
    if (!load())
        return false;
    m_mainForm.show();
    return true;
}

bool KestraApp::load()
{
    setStartValues(m_code, m_programDirectory);
    m_mainForm.setBusy(true);
    if (applyCommandLine(m_code, m_commandLine))
        m_mainForm.fFirstMatch->setChecked(true);
    // The one seeding of the run; exchange names draw from it from now on.
    m_seams.random.seed(m_seams.clock.secondsSinceMidnight());
    m_mainForm.setBusy(false);
    return InitNetwork();
}

bool KestraApp::InitNetwork()
{
    NetworkResult result = createNetworkControls(m_seams.loader, m_controls);
    if (result.ok()) {
        // The password and group changes check the operator through the same
        // control, in the location that discovery leaves it in.
        m_operatorCheck.setControl(m_controls.DSDir1);
        result = ::InitNetwork(m_code, m_controls.DSSess1.get(), m_controls.DSDir1.get());
    }
    if (result.ok())
        return true;
    // Start-up cannot go on without the operator's identity.
    m_seams.ui.message({discoveryFailureText(result)});
    return false;
}

void KestraApp::ShutdownNetworkStuff()
{
    ::ShutdownNetworkStuff(m_code);
}

void KestraApp::mnuIdentifyClick()
{
    // Made afresh on every opening, so it shows the module state of the moment.
    IdentifyForm form(m_code);
    m_seams.ui.exec(form);
}

void KestraApp::mnuWorklistsClick()
{
    if (!m_worklists) {
        // The operator's whole reach: the top of the tree their own name lies in.
        const QString top = m_code.UserObjectName.section(u'.', -1);
        m_worklists = new WorklistsWindow(m_exchange, m_seams.ui, top, &m_mainForm);
        m_worklists->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(m_worklists, &WorklistsWindow::openAccount, &m_mainForm, [this](const QString& dotted) {
            // As if the operator had searched the account's full name.
            if (!m_inquiry.openAccount(dotted)) {
                if (m_worklists)
                    m_worklists->mainWindowBusy();
                return;
            }
            m_mainForm.raise();
            m_mainForm.activateWindow();
        });
    }
    m_worklists->show();
    m_worklists->raise();
    m_worklists->activateWindow();
}

namespace {

QString commandLineOfThisProcess()
{
    QStringList words = QCoreApplication::arguments();
    if (!words.isEmpty())
        words.removeFirst();
    return words.join(u' ');
}

} // namespace

KestraProgram::KestraProgram()
    : m_app({m_ui, m_clock, m_random, m_loader}, QCoreApplication::applicationDirPath(), commandLineOfThisProcess())
{}
