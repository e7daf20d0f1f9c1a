// The program's start-up sequence, run with fake seams.
#include "FakeClock.h"
#include "FakeDirectoryControl.h"
#include "FakeUi.h"
#include "KestraApp.h"
#include "Random.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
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

QTEST_MAIN(TestKestraApp)
#include "tst_kestraapp.moc"
