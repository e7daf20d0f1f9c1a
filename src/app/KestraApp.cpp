// The start-up sequence and the wiring of the main window.
#include "KestraApp.h"

#include "FormLayout.h"
#include "Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QStringList>

KestraApp::KestraApp(AppSeams seams, QString programDirectory, QString commandLine)
    : m_seams(seams)
    , m_programDirectory(std::move(programDirectory))
    , m_commandLine(std::move(commandLine))
    , m_mainForm(m_code, seams.ui)
    , m_exchange(m_code, seams.clock, seams.random)
    , m_accountActions(m_mainForm, m_code, m_exchange, seams.ui, m_operatorCheck, seams.clock)
{
    // Dialogs and message boxes of every subsystem use the forms' font.
    QApplication::setFont(formFont());
    QObject::connect(&m_mainForm, &MainForm::unloading, &m_mainForm, [this] { ShutdownNetworkStuff(); });
}

KestraApp::~KestraApp()
{
    ShutdownNetworkStuff();
}

void KestraApp::start()
{
    load();
    m_mainForm.show();
}

void KestraApp::load()
{
    setStartValues(m_code, m_programDirectory);
    m_mainForm.setBusy(true);
    if (applyCommandLine(m_code, m_commandLine))
        m_mainForm.fFirstMatch->setChecked(true);
    // The one seeding of the run; exchange names draw from it from now on.
    m_seams.random.seed(m_seams.clock.secondsSinceMidnight());
    m_mainForm.setBusy(false);
    InitNetwork();
}

void KestraApp::InitNetwork()
{
    // Discovery of the operator's directory identity is not wired yet: the
    // start values ("NoBody") stay.
}

void KestraApp::ShutdownNetworkStuff()
{
    if (m_code.NetworkReady)
        m_code.NetworkReady = 0;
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
    : m_app({m_ui, m_clock, m_random}, QCoreApplication::applicationDirPath(), commandLineOfThisProcess())
{
}
