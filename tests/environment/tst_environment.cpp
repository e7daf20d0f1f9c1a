// Environment discovery, its release, the operator check and the Identify
// dialog: against the real session control (reading a temporary connections
// file) and a scripted directory control, then with both real controls over a
// store imported from the demo tree, and at the program's start-up.
#include "Connections.h"
#include "DirectoryOperatorCheck.h"
#include "DirectoryStore.h"
#include "FakeClock.h"
#include "FakeDirectoryControl.h"
#include "FakeUi.h"
#include "FormLayout.h"
#include "IdentifyForm.h"
#include "KestraApp.h"
#include "LdifImport.h"
#include "MainCode.h"
#include "NetworkEnvironment.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace automation;
using namespace Qt::StringLiterals;

namespace {

// What discovery has to leave in DefaultServer, whatever trees are connected; the dialog tests
// expect to see the same text.
const QString NotCodedYet = u"not coded yet."_s;
// Unescaped, this is DS:\\ACME\CN=HDESK.OU=IT.O=ACME. It must equal the name FakeDirectoryControl
// reports as logged in when a test leaves `loggedIn` alone, since the expected call records are
// built from it.
const QString Operator = u"DS:\\\\ACME\\CN=HDESK.OU=IT.O=ACME"_s;

// A loader that refuses one class name and hands the others to the real one.
class RefusingLoader final : public ComponentLoader
{
public:
    explicit RefusingLoader(std::string refused)
        : m_refused(std::move(refused))
    {}
    // The refused class never reaches the real loader. The error text is compared whole in
    // controlsAreCreatedByClassName, so its wording matters here.
    HRESULT create(const std::string& className, ComPtr<IDispatch>& out, std::string* error) override
    {
        if (className == m_refused) {
            if (error)
                *error = "The class " + className + " is not registered.";
            return REGDB_E_CLASSNOTREG;
        }
        return m_real.create(className, out, error);
    }

private:
    std::string m_refused;
    RegistryLoader m_real;
};

// Gives the same number on each call and ignores the seed, so the start-up tests do not vary from
// run to run.
class NoRandom final : public Random
{
public:
    void seed(double) override {}
    double next() override { return 0.5; }
};

} // namespace

// Qt Test calls init() and cleanup() around each test, and around each row of a test with data.
// The temporary directory is shared by the whole run, so a file one test writes there is still
// present for the next unless it is removed.
class TestEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void discoveryWalksTheConnectedTreesInOrder_data();
    void discoveryWalksTheConnectedTreesInOrder();
    void emptyNameLookupGivesEmptyUserObjectName();
    void anyControlFailureEndsDiscovery_data();
    void anyControlFailureEndsDiscovery();
    void controlsAreCreatedByClassName();
    void shutdownOnlyClearsTheFlag();
    void identifyDialogShowsTheModuleState();
    void operatorCheck_data();
    void operatorCheck();
    void realControlsOverTheDemoTree();
    void startUpFailsBeforeTheWindowShows();
    void startsWithNoTreeConnected();
    void identifyMenuShowsTheDiscoveredValues();

private:
    // Hides QObject::connect inside this class; a signal connection made here would have to name
    // QObject explicitly.
    void connect(const QStringList& trees);
    ComPtr<IDispatch> session();

    QTemporaryDir m_runtime;
};

void TestEnvironment::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // Has to come before the first use of connectionsFilePath(), so that the tests write and
    // remove a connections file of their own and not the one of the user's session.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
}

void TestEnvironment::init()
{
    // A count left over from a test that leaked an entry would otherwise make the following tests
    // fail too.
    FakeDirectoryControl::liveEntries = 0;
    // Trees connected by the previous test would still be listed; startsWithNoTreeConnected
    // depends on the file being absent.
    QFile::remove(connectionsFilePath());
}

void TestEnvironment::cleanup()
{
    // Runs after the test function has returned, so its local controls and entries are gone by
    // now. An entry still counted here is one that somebody kept a reference to, and it fails the
    // test just run.
    QCOMPARE(FakeDirectoryControl::liveEntries, 0);
}

// Writes one connection per tree, in the order given: ACME gets ACME.kdir in the temporary
// directory and the operator DS:\\ACME\CN=HDESK.O=ACME. The store file itself is not created,
// which is enough where the directory control is the fake. A failed check here leaves only this
// helper; the calling test goes on.
void TestEnvironment::connect(const QStringList& trees)
{
    QList<Connection> connections;
    for (const QString& tree : trees)
        connections.append(
            {tree, m_runtime.filePath(tree + u".kdir"_s), u"DS:\\\\"_s + tree + u"\\CN=HDESK.O="_s + tree});
    const ConnectionsWrite written = writeConnections(connections);
    QVERIFY2(written.ok, qPrintable(written.error));
}

ComPtr<IDispatch> TestEnvironment::session()
{
    ComPtr<IDispatch> control;
    std::string error;
    RegistryLoader loader;
    // A failure is only printed, so a caller that needs the control must check what it gets before
    // using it.
    if (failed(loader.create(SessionControlClass, control, &error)))
        qWarning("%s", error.c_str());
    return control;
}

void TestEnvironment::discoveryWalksTheConnectedTreesInOrder_data()
{
    QTest::addColumn<QStringList>("trees");
    QTest::addColumn<QString>("location");
    QTest::newRow("two trees: the last one wins") << QStringList{u"ACME"_s, u"BETA"_s} << u"DS:\\\\BETA"_s;
    // With no tree there is nothing to put, and the location stays at the value the fake starts
    // with.
    QTest::newRow("no tree: the start location stays") << QStringList{} << u"DS:\\\\HOME\\home"_s;
}

void TestEnvironment::discoveryWalksTheConnectedTreesInOrder()
{
    QFETCH(QStringList, trees);
    QFETCH(QString, location);
    connect(trees);
    ComPtr<IDispatch> sess = session();
    QVERIFY(sess);
    auto dir = makeObject<FakeDirectoryControl>();
    MainCode code;

    const NetworkResult result = InitNetwork(code, sess.get(), dir.get());
    QVERIFY2(result.ok(), qPrintable(result.description));

    // The whole record is compared, order included. Two trees give two puts and then five reads,
    // seven calls in all; no tree gives the five reads alone. The object name is asked for twice
    // with the same argument.
    QStringList expected;
    for (const QString& tree : trees)
        expected.append(u"put LocationFullName DS:\\\\"_s + tree);
    expected << u"LoggedInFullName"_s << u"EntryByFullName "_s + Operator << u"ObjectNameOf "_s + Operator
             << u"ObjectNameOf "_s + Operator << u"TreeNameOf "_s + Operator;
    QCOMPARE(dir->calls, expected);
    QCOMPARE(dir->location, location);

    // The object name and the tree name come from the fake's fixed answers, not from the connected
    // trees. That is why the tree is ACME even in the row that ends in BETA and in the one with no
    // tree.
    QCOMPARE(code.OperatorFullName, Operator);
    QCOMPARE(code.UserObjectName, u"HDESK.IT.ACME"_s);
    QCOMPARE(code.DefaultContext, u"HDESK.IT.ACME"_s);
    QCOMPARE(code.PreferredDSTree, u"ACME"_s);
    QCOMPARE(code.DefaultServer, NotCodedYet);
    QCOMPARE(code.ContextID, 0);
    QCOMPARE(code.NetworkReady, 1);
    // The entry was released at the end of discovery.
    QCOMPARE(FakeDirectoryControl::liveEntries, 0);
}

// A lookup that succeeds with nothing in it is no failure: both a Variant without a value and an
// empty string become empty text, and the flag is still set. A null is different and ends
// discovery, as the "is null" rows of anyControlFailureEndsDiscovery show.
void TestEnvironment::emptyNameLookupGivesEmptyUserObjectName()
{
    ComPtr<IDispatch> sess = session();
    auto dir = makeObject<FakeDirectoryControl>();
    dir->objectName = Variant(); // no value: taken as empty text
    dir->treeName = Variant(std::u16string());
    MainCode code;
    QVERIFY(InitNetwork(code, sess.get(), dir.get()).ok());
    QVERIFY(code.UserObjectName.isEmpty());
    QVERIFY(code.DefaultContext.isEmpty());
    QVERIFY(code.PreferredDSTree.isEmpty());
    QCOMPARE(code.NetworkReady, 1);
}

// The rows follow the order in which discovery reaches the calls, one fault for each. `operation`
// is the member that the result must name, and `status` the code it must carry: either the
// control's own failure or a type mismatch when the call succeeded with an unusable value.
void TestEnvironment::anyControlFailureEndsDiscovery_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::newRow("collection of the wrong kind") << 0 << u"ConnectedTrees"_s << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("location refused") << 1 << u"LocationFullName"_s << int(E_INVALIDARG);
    QTest::newRow("logged-in name lookup fails") << 2 << u"LoggedInFullName"_s << int(dsdir::DSDIR_E_CONNECTIONS);
    QTest::newRow("logged-in name is null") << 3 << u"LoggedInFullName"_s << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("entry is not an object") << 4 << u"EntryByFullName"_s << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("object name lookup fails") << 5 << u"ObjectNameOf"_s << int(dsdir::DSDIR_E_STORE);
    QTest::newRow("tree name is null") << 6 << u"TreeNameOf"_s << int(DISP_E_TYPEMISMATCH);
}

void TestEnvironment::anyControlFailureEndsDiscovery()
{
    QFETCH(int, fault);
    QFETCH(QString, operation);
    QFETCH(int, status);
    // One tree must be connected, or discovery would never put a location and the "location
    // refused" row would have nothing to fail on.
    connect({u"ACME"_s});
    // Fault 0 lies in the session control, so it is chosen here and has no case in the switch
    // below.
    ComPtr<IDispatch> sess = fault == 0 ? ComPtr<IDispatch>(makeObject<NotACollectionSession>()) : session();
    auto dir = makeObject<FakeDirectoryControl>();
    switch (fault) {
    case 1: dir->failures.insert(dsdir::DISPID_LocationFullName, E_INVALIDARG); break;
    case 2: dir->failures.insert(dsdir::DISPID_LoggedInFullName, dsdir::DSDIR_E_CONNECTIONS); break;
    case 3: dir->loggedIn = Variant::null(); break;
    case 4: dir->entryIsObject = false; break;
    case 5: dir->failures.insert(dsdir::DISPID_ObjectNameOf, dsdir::DSDIR_E_STORE); break;
    case 6: dir->treeName = Variant::null(); break;
    }
    MainCode code;
    const NetworkResult result = InitNetwork(code, sess.get(), dir.get());
    QVERIFY(!result.ok());
    QCOMPARE(result.operation, operation);
    QCOMPARE(int(result.code), status);
    QVERIFY(!result.description.isEmpty());
    // However far discovery got before the fault, the flag must not be set.
    QCOMPARE(code.NetworkReady, 0);

    // The message names the call, the number in hexadecimal and the description.
    const QString text = discoveryFailureText(result);
    QVERIFY(text.contains(operation));
    QVERIFY(text.contains(QString::fromStdString(statusHex(result.code))));
    QVERIFY(text.contains(result.description));
    // Held entries are released on the way out (checked in cleanup()).
}

void TestEnvironment::controlsAreCreatedByClassName()
{
    // Only the directory class is refused, so the session control can still be created by the real
    // loader. It must be dropped again when the second creation fails, which the last check of
    // this test looks at.
    RefusingLoader refusesDirectory(DirectoryControlClass);
    NetworkControls controls;
    const NetworkResult result = createNetworkControls(refusesDirectory, controls);
    QCOMPARE(result.code, REGDB_E_CLASSNOTREG);
    QVERIFY(result.operation.contains(QLatin1StringView(DirectoryControlClass)));
    QCOMPARE(result.description, u"The class DSDirLib.DSDir is not registered."_s);
    // Nothing half-made is handed out.
    QVERIFY(!controls.DSSess1 && !controls.DSDir1);
}

void TestEnvironment::shutdownOnlyClearsTheFlag()
{
    MainCode code;
    code.NetworkReady = 1;
    code.UserObjectName = u"HDESK.IT.ACME"_s;
    ShutdownNetworkStuff(code);
    QCOMPARE(code.NetworkReady, 0);
    // A second shutdown must change nothing, and the discovered names stay readable after it.
    ShutdownNetworkStuff(code);
    QCOMPARE(code.NetworkReady, 0);
    QCOMPARE(code.UserObjectName, u"HDESK.IT.ACME"_s);
}

void TestEnvironment::identifyDialogShowsTheModuleState()
{
    MainCode code;
    code.UserObjectName = u"HDESK.IT.HQ.ACME"_s;
    code.DefaultServer = NotCodedYet;
    code.PreferredDSTree = u"ACME"_s;
    code.DefaultContext = u"HDESK.IT.HQ.ACME"_s;
    code.CommandLine = u"/S=5 /D=/srv/scan"_s;
    code.ScanDirectory = u"/SRV/SCAN"_s;

    // Two forms are built in turn from the same state, so showing and closing the first must not
    // alter what the second displays.
    for (int opening = 0; opening < 2; ++opening) {
        IdentifyForm form(code);
        QCOMPARE(form.windowTitle(), u"Kestra - Identify Dialog"_s);
        QCOMPARE(form.fIdentifyUserObjectName->text(), code.UserObjectName);
        QCOMPARE(form.fIdentifyDefaultServer->text(), NotCodedYet);
        QCOMPARE(form.fIdentifyPreferredDSTree->text(), u"ACME"_s);
        QCOMPARE(form.fIdentifyDefaultContext->text(), code.DefaultContext);
        // The test sets no ContextID, so this is the value a new MainCode starts with, shown as a
        // number and not left blank.
        QCOMPARE(form.fIdentifyContextID->text(), u"0"_s);
        QCOMPARE(form.fIdentifyCommandLine->text(), code.CommandLine);
        QCOMPARE(form.fIdentifyScanDirectory->text(), code.ScanDirectory);
        for (QLineEdit* field : form.findChildren<QLineEdit*>())
            QVERIFY(field->isReadOnly());
        // Every field is named by the caption beside it.
        QHash<const QWidget*, QString> captionOf;
        // Labels without a buddy are skipped. A field that no label points to is missing from the
        // map, so value() gives empty text and the comparison with its caption fails.
        for (const QLabel* label : form.findChildren<QLabel*>()) {
            if (label->buddy())
                captionOf.insert(label->buddy(), label->text());
        }
        QCOMPARE(captionOf.value(form.fIdentifyUserObjectName), u"User Object Name:"_s);
        QCOMPARE(captionOf.value(form.fIdentifyDefaultServer), u"Default Server:"_s);
        QCOMPARE(captionOf.value(form.fIdentifyPreferredDSTree), u"Preferred DS Tree:"_s);
        QCOMPARE(captionOf.value(form.fIdentifyDefaultContext), u"Default Context:"_s);
        QCOMPARE(captionOf.value(form.fIdentifyContextID), u"Context ID:"_s);
        QCOMPARE(captionOf.value(form.fIdentifyCommandLine), u"Command Line:"_s);
        QCOMPARE(captionOf.value(form.fIdentifyScanDirectory), u"Scan Directory:"_s);

        // The button first, then the fields in the order of the rows, Context ID last.
        form.show();
        // Keyboard focus is only given to a window that is on screen, so the tab order cannot be
        // walked before this.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY2(clippedCaptions(&form).isEmpty(), qPrintable(clippedCaptions(&form).join(u'\n')));
        QWidget* expected[] = {form.CmdIdentifyClose,         form.fIdentifyDefaultServer,
                               form.fIdentifyPreferredDSTree, form.fIdentifyDefaultContext,
                               form.fIdentifyUserObjectName,  form.fIdentifyCommandLine,
                               form.fIdentifyScanDirectory,   form.fIdentifyContextID};
        // Focus may arrive a little after the window is exposed, so this first check is repeated
        // until it holds or times out.
        QTRY_COMPARE(QApplication::focusWidget(), expected[0]);
        for (std::size_t i = 1; i < std::size(expected); ++i) {
            // The key goes to whichever widget has the focus now. Seven presses walk the eight
            // widgets, and a wrong stop fails at the step where it happens.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected[i]);
        }
        // Rows run from top to bottom in the order of their captions.
        QVERIFY(form.fIdentifyDefaultServer->y() < form.fIdentifyPreferredDSTree->y());
        // Context ID sits between User Object Name and Command Line on the form although Tab
        // reaches it last; position and tab order are checked separately for that reason.
        QVERIFY(form.fIdentifyUserObjectName->y() < form.fIdentifyContextID->y());
        QVERIFY(form.fIdentifyContextID->y() < form.fIdentifyCommandLine->y());
        QVERIFY(form.fIdentifyContextID->width() < form.fIdentifyCommandLine->width() / 2);

        QTest::mouseClick(form.CmdIdentifyClose, Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
    }
}

// An empty `errorHas` demands an empty error: a wrong password is an answer, not a fault, and
// carries no text. The other rows name a part of the message that has to be there.
void TestEnvironment::operatorCheck_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("errorHas");
    QTest::newRow("right password") << 0 << int(OperatorCheckResult::Verified) << QString();
    QTest::newRow("wrong password") << 1 << int(OperatorCheckResult::WrongPassword) << QString();
    QTest::newRow("entry lookup fails") << 2 << int(OperatorCheckResult::Failed) << u"0x80040203"_s;
    // The word comes from the fake entry's own error description, so the control's text must get
    // through to the outcome.
    QTest::newRow("verification fails") << 3 << int(OperatorCheckResult::Failed) << u"damaged"_s;
    // The text "True" must not count as a yes. Only a Boolean answer decides the check, and
    // anything else is Failed, neither Verified nor WrongPassword.
    QTest::newRow("answer is no Boolean") << 4 << int(OperatorCheckResult::Failed) << u"yes-or-no"_s;
    QTest::newRow("no answer") << 5 << int(OperatorCheckResult::Failed) << u"yes-or-no"_s;
    QTest::newRow("entry is not an object") << 6 << int(OperatorCheckResult::Failed) << u"directory entry"_s;
    QTest::newRow("no control") << 7 << int(OperatorCheckResult::Failed) << u"not available"_s;
}

void TestEnvironment::operatorCheck()
{
    QFETCH(int, fault);
    QFETCH(int, result);
    QFETCH(QString, errorHas);
    auto dir = makeObject<FakeDirectoryControl>();
    switch (fault) {
    case 1: dir->verifyAnswer = Variant(false); break;
    case 2: dir->failures.insert(dsdir::DISPID_EntryByFullName, dsdir::DSDIR_E_NOTFOUND); break;
    case 3: dir->verifyFailure = dsdir::DSDIR_E_STORE; break;
    case 4: dir->verifyAnswer = Variant(std::u16string(u"True")); break;
    case 5: dir->verifyAnswer = Variant(); break;
    case 6: dir->entryIsObject = false; break;
    }
    // Fault 7 passes a null control, which has to end in an outcome with an error text and not in
    // a call.
    DirectoryOperatorCheck check(fault == 7 ? ComPtr<IDispatch>() : ComPtr<IDispatch>(dir));
    const OperatorCheckOutcome outcome = check.verify(Operator, u"secret"_s);
    QCOMPARE(int(outcome.result), result);
    if (errorHas.isEmpty())
        QVERIFY(outcome.error.isEmpty());
    else
        QVERIFY2(outcome.error.contains(errorHas), qPrintable(outcome.error));
    // value(0) gives empty text when nothing was recorded, so a check that makes no call fails the
    // comparison and does not stop the program on a bad index.
    if (fault != 7)
        QCOMPARE(dir->calls.value(0), u"EntryByFullName "_s + Operator);
    // Exactly two calls, whether the password is right or wrong: one lookup and one verification,
    // with no second try.
    if (fault <= 1)
        QCOMPARE(dir->calls, (QStringList{u"EntryByFullName "_s + Operator, u"VerifyPassword"_s}));
    // The entry is released (checked in cleanup()).
}

void TestEnvironment::realControlsOverTheDemoTree()
{
    const QString store = m_runtime.filePath(u"acme.kdir"_s);
    QFile::remove(store);
    const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), store);
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    {
        // The inner block closes this read-write store before the controls come to use the same
        // file.
        auto opened = directory::DirectoryStore::open(store, directory::DirectoryStore::Mode::ReadWrite);
        QVERIFY(opened.ok());
        const auto hdesk = opened.value->findByTyped(u"CN=HDESK.OU=IT.OU=HQ.O=ACME"_s);
        QVERIFY(hdesk.ok());
        QVERIFY(opened.value->setPassword(hdesk.value->id, u"Kestrel-42"_s).ok());
    }
    // As dslogin leaves it: an older login to another tree, then the helpdesk operator's.
    const QString hdesk = u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;
    // Nothing creates other.kdir, yet discovery must pass over that tree and end on ACME, the last
    // in the list.
    const ConnectionsWrite written =
        writeConnections({{u"OTHER"_s, m_runtime.filePath(u"other.kdir"_s), u"DS:\\\\OTHER\\CN=X.O=OTHER"_s},
                          {u"ACME"_s, store, hdesk}});
    QVERIFY2(written.ok, qPrintable(written.error));

    RegistryLoader loader;
    NetworkControls controls;
    NetworkResult result = createNetworkControls(loader, controls);
    QVERIFY2(result.ok(), qPrintable(result.description));
    MainCode code;
    result = InitNetwork(code, controls.DSSess1.get(), controls.DSDir1.get());
    QVERIFY2(result.ok(), qPrintable(discoveryFailureText(result)));
    QCOMPARE(code.OperatorFullName, hdesk);
    // The prefix and the attribute types are dropped: DS:\\ACME\CN=HDESK.OU=IT.OU=HQ.O=ACME
    // becomes HDESK.IT.HQ.ACME.
    QCOMPARE(code.UserObjectName, u"HDESK.IT.HQ.ACME"_s);
    QCOMPARE(code.DefaultContext, u"HDESK.IT.HQ.ACME"_s);
    QCOMPARE(code.PreferredDSTree, u"ACME"_s);
    QCOMPARE(code.NetworkReady, 1);

    DirectoryOperatorCheck check(controls.DSDir1);
    QCOMPARE(check.verify(code.OperatorFullName, u"Kestrel-42"_s).result, OperatorCheckResult::Verified);
    // Differs from the right password only in the case of its first letter.
    QCOMPARE(check.verify(code.OperatorFullName, u"kestrel-42"_s).result, OperatorCheckResult::WrongPassword);
    // A store that went missing since: the check fails closed and says why.
    QVERIFY(QFile::rename(store, store + u".away"_s));
    const OperatorCheckOutcome gone = check.verify(code.OperatorFullName, u"Kestrel-42"_s);
    // Put back before the outcome is compared, because a failed comparison returns at once and
    // would leave the store under its other name.
    QVERIFY(QFile::rename(store + u".away"_s, store));
    QCOMPARE(gone.result, OperatorCheckResult::Failed);
    QVERIFY2(gone.error.contains(u"0x80040202"_s) && gone.error.contains(u"cannot be read"_s), qPrintable(gone.error));
}

void TestEnvironment::startUpFailsBeforeTheWindowShows()
{
    FakeUi ui;
    FakeClock clock;
    NoRandom random;
    FakeControlsLoader fake;
    fake.refuse = true; // no component can be created
    KestraApp app({ui, clock, random, fake}, QString(), QString());
    QVERIFY(!app.start());
    QVERIFY(!app.mainForm().isVisible());
    // One failure gives one message, even though neither component can be created: start-up stops
    // at the first.
    QCOMPARE(ui.messages.size(), 1);
    // The session control is the one named because it is created first; the number is that of a
    // class that is not registered.
    const QString shows = u"Error 0x80040154 in Creating DSSessLib.DSSess:"_s;
    QVERIFY2(ui.lastText().contains(shows), qPrintable(ui.lastText()));
    QVERIFY(ui.lastText().startsWith(u"Unable to discover the network environment."_s));
    QCOMPARE(app.code().NetworkReady, 0);
}

void TestEnvironment::startsWithNoTreeConnected()
{
    // No connections file: the real controls work in the start location, where
    // no one is logged in. The program starts with empty names.
    FakeUi ui;
    FakeClock clock;
    NoRandom random;
    RegistryLoader real;
    KestraApp app({ui, clock, random, real}, u"/opt/kestra"_s, u"/S=5"_s);
    QVERIFY(app.start());
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.lastText()));
    MainForm& form = app.mainForm();
    QVERIFY(form.isVisible());
    // Both directions are checked: SearchClick must be enabled and each other command control
    // disabled.
    for (QWidget* control : form.commandControls())
        QCOMPARE(control->isEnabled(), control == form.SearchClick);
    const MainCode& code = app.code();
    QCOMPARE(code.OperatorFullName, QString());
    QCOMPARE(code.UserObjectName, QString());
    QCOMPARE(code.DefaultContext, QString());
    QCOMPARE(code.PreferredDSTree, QString());
    QCOMPARE(code.DefaultServer, NotCodedYet);
    // The flag says that discovery ran to its end, not that someone is logged in.
    QCOMPARE(code.NetworkReady, 1);

    QStringList shown;
    // Has to be set before the menu is triggered, as the dialog runs inside trigger(). The field
    // texts are copied out here because the form is the program's own and is only known to exist
    // while its dialog runs. If no dialog opened, `shown` would stay empty and the comparison
    // would fail.
    ui.onNextDialog([&shown](QDialog& dialog) {
        auto& identify = static_cast<IdentifyForm&>(dialog);
        shown = {identify.fIdentifyUserObjectName->text(), identify.fIdentifyDefaultServer->text(),
                 identify.fIdentifyPreferredDSTree->text(), identify.fIdentifyDefaultContext->text(),
                 identify.fIdentifyContextID->text()};
        return int(QDialog::Accepted);
    });
    form.mnuIdentify->trigger();
    QCOMPARE(shown, (QStringList{QString(), NotCodedYet, QString(), QString(), u"0"_s}));

    // The operator check fails closed, saying why, whatever is typed.
    RegistryLoader loader;
    NetworkControls controls;
    QVERIFY(createNetworkControls(loader, controls).ok());
    MainCode discovered;
    QVERIFY(InitNetwork(discovered, controls.DSSess1.get(), controls.DSDir1.get()).ok());
    DirectoryOperatorCheck check(controls.DSDir1);
    // The empty password takes the same path as a typed one. Both must give Failed and not
    // WrongPassword, since there is no operator to compare against.
    for (const QString& password : {u"Kestrel-42"_s, QString()}) {
        const OperatorCheckOutcome outcome = check.verify(discovered.OperatorFullName, password);
        QCOMPARE(outcome.result, OperatorCheckResult::Failed);
        QVERIFY2(
            outcome.error.contains(u"0x80040201"_s)
                && outcome.error.contains(u"No one is logged in to the directory tree HOME at this workstation."_s),
            qPrintable(outcome.error));
    }
}

void TestEnvironment::identifyMenuShowsTheDiscoveredValues()
{
    FakeUi ui;
    FakeClock clock;
    NoRandom random;
    FakeControlsLoader loader;
    loader.session->trees = {u"ACME"_s, u"BETA"_s};
    KestraApp app({ui, clock, random, loader}, u"/opt/kestra"_s, u"/S=5"_s);
    QVERIFY(app.start());
    // BETA is the last tree in the session's list, so its location stays, while the dialog below
    // still shows ACME, the fake's answer for the tree name.
    QCOMPARE(loader.directory->location, u"DS:\\\\BETA"_s);

    QStringList shown;
    for (int opening = 0; opening < 2; ++opening) {
        // Set again for each opening, since a handler serves one dialog only.
        ui.onNextDialog([&shown](QDialog& dialog) {
            auto& form = static_cast<IdentifyForm&>(dialog);
            shown = {form.fIdentifyUserObjectName->text(),  form.fIdentifyDefaultServer->text(),
                     form.fIdentifyPreferredDSTree->text(), form.fIdentifyContextID->text(),
                     form.fIdentifyCommandLine->text(),     form.fIdentifyScanDirectory->text()};
            QTest::mouseClick(form.CmdIdentifyClose, Qt::LeftButton);
            return int(QDialog::Accepted);
        });
        app.mainForm().mnuIdentify->trigger();
        QCOMPARE(ui.dialogsShown.value(opening), u"IdentifyForm"_s);
        // No /D= stands in the command line, and the scan directory shown is the path the program
        // was given at its start.
        QCOMPARE(shown, (QStringList{u"HDESK.IT.ACME"_s, NotCodedYet, u"ACME"_s, u"0"_s, u"/S=5"_s, u"/opt/kestra"_s}));
    }
    QCOMPARE(app.code().NetworkReady, 1);
    // Closing the main window is what shuts the network part down: the flag is 1 just before and
    // must be 0 right after.
    app.mainForm().close();
    QCOMPARE(app.code().NetworkReady, 0);
}

QTEST_MAIN(TestEnvironment)
#include "tst_environment.moc"
