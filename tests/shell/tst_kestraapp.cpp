// The program's start-up sequence, run with fake seams.
#include "FakeAgent.h"
#include "FakeClock.h"
#include "FakeDirectoryControl.h"
#include "FakeUi.h"
#include "KestraApp.h"
#include "Random.h"
#include "WorklistsWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Start-up seeds the generator from this time of day.
FakeClock startUpClock()
{
    return FakeClock(QDate(2024, 5, 17), 45296.75);
}

class RecordingRandom final : public Random
{
public:
    void seed(double timeOfDay) override { seeds.append(timeOfDay); }
    double next() override { return 0.5; }
    QList<double> seeds;
};

} // namespace

class TestKestraApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startUp_data();
    void startUp();
    void closingReleasesTheEnvironment();
    void closingDuringAWaitEndsAtOnce();
    void worklistsFromTheFindMenu();
    void worklistsShareTheExchange();
};

void TestKestraApp::startUp_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("firstMatch");
    QTest::newRow("none") << QString() << false;
    QTest::newRow("switches") << QStringLiteral("/S=31 /D=/srv/Scan /TI=4 /SPECIFY /F") << true;
}

void TestKestraApp::startUp()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, firstMatch);
    FakeUi ui;
    FakeClock clock = startUpClock();
    RecordingRandom random;
    FakeControlsLoader loader;
    KestraApp app({ui, clock, random, loader}, QStringLiteral("/opt/kestra/bin"), commandLine);
    QVERIFY(app.start());

    const MainCode& code = app.code();
    QCOMPARE(code.CommandLine, commandLine);
    QCOMPARE(code.UserObjectName, QStringLiteral("HDESK.IT.ACME")); // from the directory control
    if (firstMatch) {
        QCOMPARE(code.SeedNumber, qint16(31));
        QCOMPARE(code.ScanDirectory, QStringLiteral("/srv/Scan"));
        QCOMPARE(code.SetsTillTimeOut, qint16(4));
        QCOMPARE(code.SpecifyAllowed, 1);
    } else {
        QCOMPARE(code.ScanDirectory, QStringLiteral("/opt/kestra/bin"));
        QCOMPARE(code.SetsTillTimeOut, qint16(2));
    }
    // Seeded once, from the time of day.
    QCOMPARE(random.seeds, QList<double>{45296.75});

    MainForm& form = app.mainForm();
    QVERIFY(form.isVisible());
    QCOMPARE(form.fFirstMatch->isChecked(), firstMatch);
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    for (QWidget* control : form.commandControls())
        QCOMPARE(control->isEnabled(), control == form.SearchClick);
    QVERIFY(ui.messages.isEmpty());
}

void TestKestraApp::closingReleasesTheEnvironment()
{
    FakeUi ui;
    FakeClock clock = startUpClock();
    RecordingRandom random;
    FakeControlsLoader loader;
    KestraApp app({ui, clock, random, loader}, QString(), QString());
    QVERIFY(app.start());
    QCOMPARE(app.code().ScanDirectory, QStringLiteral("H:/kestra/password"));
    app.code().NetworkReady = 1;
    app.mainForm().close();
    QCOMPARE(app.code().NetworkReady, 0);
}

void TestKestraApp::closingDuringAWaitEndsAtOnce()
{
    QTemporaryDir scan;
    QVERIFY(scan.isValid());
    FakeUi ui;
    FakeClock clock;
    RecordingRandom random;
    FakeControlsLoader loader;
    int endings = 0;
    AppSeams seams{ui, clock, random, loader};
    seams.endAtOnce = [&] {
        ++endings;
        // The stand-in cannot end the test process: let the wait run out.
        clock.setAutoAdvanceMs(60'000);
    };
    KestraApp app(seams, QString(), u"/D="_s + scan.path());
    QVERIFY(app.start());
    MainForm& form = app.mainForm();
    form.fSearchName->setText(u"JQUINCE"_s);
    // No agent answers; the window is closed while the search waits.
    QTimer::singleShot(20, &form, [&] { form.close(); });
    form.SearchClick->click();
    QCOMPARE(endings, 1);
    QCOMPARE(app.code().NetworkReady, 0);
    // The request stays in the scan directory.
    QCOMPARE(QDir(scan.path()).entryList({u"*.1ST"_s}, QDir::Files).size(), 1);

    // Closing when nothing waits does not end the program at once.
    KestraApp idle(seams, QString(), u"/D="_s + scan.path());
    QVERIFY(idle.start());
    idle.mainForm().close();
    QCOMPARE(endings, 1);
}

namespace {

QAction* worklistsAction(MainForm& form)
{
    return form.menuBar()->actions().last()->menu()->findChild<QAction*>(u"mnuWorklists"_s);
}

QPushButton* button(QWidget* window, const char* name)
{
    return window->findChild<QPushButton*>(QLatin1StringView(name));
}

} // namespace

// The Find menu opens the one Worklists window over the operator's whole
// tree; a double-click on a row shows that account in the main window, as a
// Search for its full name would.
void TestKestraApp::worklistsFromTheFindMenu()
{
    QTemporaryDir scan;
    QVERIFY(scan.isValid());
    FakeUi ui;
    FakeClock clock;
    SeededRandom random; // a fresh exchange name for every request
    FakeControlsLoader loader;
    KestraApp app({ui, clock, random, loader}, QString(), u"/D="_s + scan.path());
    QVERIFY(app.start());
    FakeAgent agent(scan.path());
    MainForm& form = app.mainForm();

    QAction* open = worklistsAction(form);
    QVERIFY(open);
    QCOMPARE(open->shortcut(), QKeySequence(u"Ctrl+L"_s));
    QVERIFY(!app.worklistsWindow());
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    WorklistsWindow* window = app.worklistsWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->findChild<QLineEdit*>(u"txtSubtree"_s)->text(), u"ACME"_s);
    open->trigger();
    QCOMPARE(app.worklistsWindow(), window);
    QCOMPARE(form.findChildren<WorklistsWindow*>().size(), 1);

    agent.respond({u"ACCOUNT: AAPPLE.ORCHARD.HQ.ACME\tAnn Apple\t\t3\t\t"_s,
                   u"ACCOUNT: PPEAR.ORCHARD.HQ.ACME\tPatricia Pear\t\t7\t\t"_s, u"LIST COMPLETE: TRUE"_s});
    QTest::mouseClick(button(window, "cmdRefresh"), Qt::LeftButton);
    QTRY_COMPARE(window->model()->rowCount(), 2);

    agent.respond({u"NETWORK NAME: PPEAR.ORCHARD.HQ.ACME"_s, u"FULL NAME: Patricia Pear"_s});
    auto* view = window->findChild<QTableView*>(u"tblAccounts"_s);
    const QRect second = view->visualRect(view->model()->index(1, WorklistsWindow::FullNameColumn));
    // A double-click as a mouse makes it: press, release, then the second press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, second.center());
    QTRY_COMPARE(agent.requests().size(), 2);
    QCOMPARE(agent.requests().last().lines,
             (QStringList{u"HDESK.IT.ACME"_s, u"PPEAR.ORCHARD.HQ.ACME"_s, u"INQUIRE"_s}));
    QTRY_COMPARE(app.code().CurrentUserName, u"PPEAR.ORCHARD.HQ.ACME"_s);
    QCOMPARE(form.fSearchName->text(), u"PPEAR.ORCHARD.HQ.ACME"_s);
    QCOMPARE(form.fFullName->text(), u" Patricia Pear"_s);
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.lastText()));

    // Closed, it is gone; the next opening starts afresh.
    window->close();
    QTRY_VERIFY(!app.worklistsWindow());
    open->trigger();
    QVERIFY(app.worklistsWindow());
    QCOMPARE(app.worklistsWindow()->model()->rowCount(), 0);
}

// One exchange for both windows: a list asked for while the main window waits
// is held, said so, and sent once the main window has its answer; a Search
// while a bulk reset waits is refused with a message, and the reset reads its
// own answer.
void TestKestraApp::worklistsShareTheExchange()
{
    QTemporaryDir scan;
    QVERIFY(scan.isValid());
    FakeUi ui;
    FakeClock clock;
    SeededRandom random; // a fresh exchange name for every request
    FakeControlsLoader loader;
    KestraApp app({ui, clock, random, loader}, QString(), u"/D="_s + scan.path());
    QVERIFY(app.start());
    FakeAgent agent(scan.path());
    MainForm& form = app.mainForm();
    worklistsAction(form)->trigger();
    WorklistsWindow* window = app.worklistsWindow();
    auto* status = window->findChild<QLabel*>(u"lblStatus"_s);

    QString heldNotice;
    int sentWhileHeld = -1;
    agent.setHandler([&](const QStringList& lines, const QString&) -> std::optional<QByteArray> {
        if (lines.value(2) == u"INQUIRE"_s) {
            QTest::mouseClick(button(window, "cmdRefresh"), Qt::LeftButton);
            heldNotice = status->text();
            QCoreApplication::processEvents();
            sentWhileHeld = int(agent.requests().size());
            return FakeAgent::encode({u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s});
        }
        if (lines.value(2) == u"IRESET"_s) {
            form.fSearchName->setText(u"JQUINCE"_s);
            QTest::mouseClick(form.SearchClick, Qt::LeftButton);
            return FakeAgent::encode({u"SUCCESSFUL"_s});
        }
        return FakeAgent::encode({u"ACCOUNT: AAPPLE.ORCHARD.HQ.ACME\tAnn Apple\t\t3\t\t"_s, u"LIST COMPLETE: TRUE"_s});
    });
    form.fSearchName->setText(u"JQUINCE"_s);
    QTest::mouseClick(form.SearchClick, Qt::LeftButton);
    QCOMPARE(heldNotice, u"Waiting for the main window's request to be answered\u2026"_s);
    QCOMPARE(sentWhileHeld, 1);
    QTRY_COMPARE(window->model()->rowCount(), 1);
    QCOMPARE(agent.requests().size(), 2);
    QCOMPARE(agent.requests().at(1).lines.value(2), u"LIST LOCKED"_s);

    window->findChild<QTableView*>(u"tblAccounts"_s)->selectAll();
    ui.onNextDialog([](QDialog&) { return int(QMessageBox::Yes); });
    QTest::mouseClick(button(window, "cmdResetLockout"), Qt::LeftButton);
    QTRY_VERIFY(!button(window, "cmdCancel")->isEnabled());
    QCOMPARE(window->model()->item(0, WorklistsWindow::OutcomeColumn)->text(), u"done"_s);
    QCOMPARE(agent.requests().size(), 3);
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY2(ui.lastText().contains(u"Another request is still waiting for its answer."_s), qPrintable(ui.lastText()));
    QVERIFY(form.SearchClick->isEnabled());
}

QTEST_MAIN(TestKestraApp)
#include "tst_kestraapp.moc"
