/*
 * Runs the agent and the program against each other in one temporary folder and checks what the
 * window shows. startAgent writes the agent's configuration and waits until it serves;
 * startProgram then opens the program on the same seed and scan directory, and search and click
 * drive its window as an operator would. The helpers check with QVERIFY and QCOMPARE, which on
 * failure leave only the helper itself, so callers wrap them in CHECKED to stop the test too. The
 * audit log and the agent's collected output show what happened on the other side.
 */
#include "EndToEnd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <ctime>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace e2e {

// Asks for the effective user, since that is the one new files belong to. An account without a
// passwd entry, as can happen in a container, gives its number as text.
QString currentAccount()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
}

QString fullNameOf(const QString& dotted)
{
    const QStringList parts = dotted.split(u'.');
    QStringList typed;
    // The first part is tested before the last, so a name of a single part becomes CN= and not O=.
    for (qsizetype i = 0; i < parts.size(); ++i)
        typed.append((i == 0 ? u"CN="_s : i == parts.size() - 1 ? u"O="_s : u"OU="_s) + parts.at(i));
    return u"DS:\\\\ACME\\"_s + typed.join(u'.');
}

QStringList entriesOf(const QComboBox* box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries.append(box->itemText(i));
    return entries;
}

// The text must match exactly one item, so a missing or duplicate entry fails here. The clicks go
// to the viewport because visualItemRect counts in its coordinates.
void doubleClick(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(text));
    const QPoint at = list->visualItemRect(found.first()).center();
    // An item view takes a double-click only after the press that began it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void addActionRows(bool loginLimits)
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("message");

    // Values follow the order of the columns above. The field texts keep the leading space that
    // the window shows, and QCOMPARE is exact about it.
    QTest::newRow("reset lockout")
        << u"PPEAR"_s << u"cmdResetIntruderLockout"_s << u"fAccountLockout"_s << u" TRUE"_s << u" FALSE"_s
        << u"Intruder Lockout has been reset.\rNotify the user to login with the correct password."_s;
    if (!loginLimits)
        return;
    QTest::newRow("add grace login") << u"PPEAR"_s << u"cmdAdd1GraceLogin"_s << u"fRemainingGraceLogins"_s
                                     << u" 4 /  6"_s << u" 5 /  6"_s
                                     << u"One Grace Login has been added.\rRemind user that he needs to change his "
                                        u"password as soon as possible."_s;
    QTest::newRow("subtract concurrent login")
        << u"KCHERRY"_s << u"cmdSubtractLogin"_s << u"fMaxConcurrentConnections"_s << u" 3"_s << u" 2"_s
        << u"One concurrent login has been subtracted."_s;
    QTest::newRow("add concurrent login") << u"JQUINCE"_s << u"cmdAddLogin"_s << u"fMaxConcurrentConnections"_s
                                          << u" 1"_s << u" 2"_s << u"One concurrent login has been added."_s;
}

void actionThenRefreshShowsTheChange(Run& run)
{
    QFETCH(QString, user);
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, message);
    CHECKED(run.search(user));
    auto* shown = run.form().findChild<QLineEdit*>(field);
    QVERIFY(shown);
    QCOMPARE(shown->text(), before);

    CHECKED(run.click(run.form().findChild<QPushButton*>(button)));
    QCOMPARE(run.ui().texts(), QStringList{message});
    // Only Search and Refresh until the user has been read again.
    QVERIFY(!run.form().findChild<QPushButton*>(button)->isEnabled());

    // The message list is not cleared in between, so finding the same single message afterwards
    // shows that Refresh added none.
    CHECKED(run.click(run.form().cmdRefresh));
    QCOMPARE(run.ui().texts(), QStringList{message});
    QCOMPARE(shown->text(), after);
}

void checkJquinceShown(Run& run, bool loginLimits)
{
    QVERIFY2(run.ui().messages.isEmpty(), qPrintable(run.ui().texts().join(u"\n"_s)));
    const MainForm& f = run.form();
    QCOMPARE(run.app().code().CurrentUserName, u"JQUINCE.ORCHARD.HQ.ACME"_s);
    QCOMPARE(f.fFullName->text(), u" Jonathan Quince"_s);
    QCOMPARE(f.fTitle->text(), u" Orchard Manager"_s);
    QCOMPARE(f.fTelephone->text(), u" +44 1233 555 0101"_s);
    QCOMPARE(f.fAccountLockout->text(), u" FALSE"_s);
    // The lists are compared in order, so a changed order fails as well as a missing entry.
    QCOMPARE(entriesOf(f.fGroups),
             (QStringList{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"PRINTERS.ACME"_s, u"STAFF.ACME"_s}));
    QCOMPARE(entriesOf(f.fNetworkAddress), (QStringList{u"00-1A-2B-3C-4D-5E"_s, u"00-1A-2B-3C-4D-5F"_s}));
    QCOMPARE(run.app().code().PostalCode, u" TN24 8AB"_s);
    // What the user's attributes allow, and the operator's own actions.
    QVERIFY(!f.cmdResetIntruderLockout->isEnabled());
    QVERIFY(!f.cmdSubtractLogin->isEnabled());
    QVERIFY(f.cmdChangeClick->isEnabled() && f.GroupsClick->isEnabled());
    if (loginLimits) {
        QCOMPARE(f.fLoginName->text(), u" JQUINCE.ORCHARD.HQ.ACME"_s);
        QCOMPARE(f.fDefaultServer->text(), u" FS1.HQ.ACME"_s);
        QCOMPARE(f.fRemainingGraceLogins->text(), u" 2 /  6"_s);
        QCOMPARE(f.fMaxConcurrentConnections->text(), u" 1"_s);
        QVERIFY(f.fDescription->count() >= 2);
        QVERIFY(f.cmdAdd1GraceLogin->isEnabled() && f.cmdAddLogin->isEnabled());
    } else {
        QCOMPARE(f.fRemainingGraceLogins->text(), u"(not enabled)"_s);
        QCOMPARE(f.fMaxConcurrentConnections->text(), u" (no limit)"_s);
        QCOMPARE(f.fDefaultServer->text(), u" (still needs to be set)"_s);
        QVERIFY(!f.cmdAdd1GraceLogin->isEnabled());
    }
}

void useTimeZoneOfNoon()
{
    // At 03 UTC this gives 9, so TZ becomes KST-9 and the local hour is 12; at 20 UTC it gives -8,
    // TZ becomes KST8 and the hour is again 12. It has to run before the agent starts, because a
    // process takes its environment at the start.
    int hoursEast = 12 - QDateTime::currentDateTimeUtc().time().hour();
    if (hoursEast > 12)
        hoursEast -= 24;
    // POSIX time zones count hours west of UTC.
    qputenv("TZ", "KST" + QByteArray::number(-hoursEast));
    ::tzset();
}

Run::Run()
{
    // A constructor cannot fail the test by itself; the caller asks isValid() before going on.
    if (!m_dir.isValid())
        return;
    // The program's controls read the connections file from here.
    qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    QDir(m_dir.path()).mkpath(u"scan"_s);
}

Run::~Run()
{
    // The program was given a reference to the loader, so it has to go before the loader does.
    m_app.reset();
    m_loader.reset();
    // Empty if the agent was never started or a test has already stopped it. Stopping comes before
    // the log is printed, so the agent's last lines are included.
    if (m_agent)
        stopAgent();
    if (QTest::currentTestFailed())
        qWarning("kestrad said:\n%s", m_agentLog.constData());
}

void Run::startAgent(const QString& mappedOperator, const QString& directoryKeys)
{
    QFile config(path(u"kestrad.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Text));
    // The seed must equal the one startProgram passes as /S=, or the two sides would derive
    // different passwords. The account and operator go into one arg() call, so a percent sign in
    // the first is not taken for a place marker.
    config.write(u"seed = %1\n"
                 "scan_directory = scan\n"
                 "audit_log = audit.log\n"
                 "password_mode = derive\n"
                 "specify_allowed = yes\n"
                 "account.%2 = %3\n"_s.arg(kSeed)
                     .arg(currentAccount(), mappedOperator)
                     .toUtf8()
                 + directoryKeys.toUtf8());
    // Closing flushes the text to disk before the agent opens the file.
    config.close();

    m_agent = std::make_unique<QProcess>();
    m_agent->setProcessChannelMode(QProcess::MergedChannels);
    // Connected before the start so that no output is missed. The wait below runs the event loop,
    // which lets this slot fill the log.
    connect(m_agent.get(), &QProcess::readyRead, this, [this] { m_agentLog += m_agent->readAll(); });
    // The tests may run as root (a CI machine); the agent then has to be told.
    m_agent->start(QCoreApplication::applicationDirPath() + u"/kestrad"_s,
                   {u"--allow-root"_s, u"--config"_s, config.fileName()});
    QVERIFY2(m_agent->waitForStarted(), qPrintable(m_agent->errorString()));
    // It says so once it watches the scan directory.
    QTRY_VERIFY2_WITH_TIMEOUT(m_agentLog.contains(" serving "), m_agentLog.constData(), 20000);
}

void Run::stopAgent()
{
    m_agent->terminate();
    // Also false if the agent had already ended by itself, so an early crash fails the check
    // below.
    const bool finished = m_agent->waitForFinished(20000);
    m_agentLog += m_agent->readAll();
    // Taken out of the member before the checks, which may return early: the destructor then finds
    // no agent to stop twice, and a process still running is killed with this local.
    const std::unique_ptr<QProcess> agent = std::move(m_agent);
    QVERIFY(finished);
    QCOMPARE(agent->exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent->exitCode(), 0);
}

void Run::startProgram(const QString& loggedIn, const QString& moreArguments)
{
    const QString bin = QCoreApplication::applicationDirPath();
    m_loader = std::make_unique<automation::RegistryLoader>(
        std::filesystem::path(QString(bin + u"/kestra-components.ini"_s).toStdString()));
    QString commandLine = u"/S=%1 /D=%2"_s.arg(kSeed).arg(path(u"scan"_s));
    if (!moreArguments.isEmpty())
        commandLine += u' ' + moreArguments;
    m_app = std::make_unique<KestraApp>(AppSeams{m_ui, m_clock, m_random, *m_loader}, bin, commandLine);
    QVERIFY2(m_app->start(), qPrintable(m_ui.texts().join(u"\n")));
    QCOMPARE(m_app->code().UserObjectName, loggedIn);
    QVERIFY(form().isVisible());
    QVERIFY(m_ui.messages.isEmpty());
}

void Run::click(QPushButton* button)
{
    // A click on a disabled button would do nothing, and the test would fail later at a less
    // telling place.
    QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QTest::mouseClick(button, Qt::LeftButton);
}

void Run::search(const QString& name)
{
    // Typing adds to what is there: after JQUINTON, a second search would otherwise look for
    // JQUINTONJQUINCE.
    form().fSearchName->clear();
    QTest::keyClicks(form().fSearchName, name);
    click(form().SearchClick);
}

QString Run::auditLog() const
{
    QFile file(path(u"audit.log"_s));
    // A log that cannot be opened, for example before the agent has created it, reads as empty, so
    // tests can poll this until a line appears.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace e2e
