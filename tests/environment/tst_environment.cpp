// Environment discovery, its release, the operator check and the Identify
// dialog, against the real session control (reading a temporary connections
// file) and a scripted directory control.
#include "Connections.h"
#include "DirectoryOperatorCheck.h"
#include "FakeDirectoryControl.h"
#include "IdentifyForm.h"
#include "MainCode.h"
#include "NetworkEnvironment.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace automation;
using namespace Qt::StringLiterals;

namespace {

const QString NotCodedYet = u"not coded yet."_s;
const QString Operator = u"DS:\\\\ACME\\CN=HDESK.OU=IT.O=ACME"_s;

// A loader that refuses one class name and hands the others to the real one.
class RefusingLoader final : public ComponentLoader
{
public:
    explicit RefusingLoader(std::string refused)
        : m_refused(std::move(refused))
    {
    }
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

} // namespace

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

private:
    void connect(const QStringList& trees);
    ComPtr<IDispatch> session();

    QTemporaryDir m_runtime;
};

void TestEnvironment::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
}

void TestEnvironment::init()
{
    FakeDirectoryControl::liveEntries = 0;
    QFile::remove(connectionsFilePath());
}

void TestEnvironment::cleanup()
{
    QCOMPARE(FakeDirectoryControl::liveEntries, 0);
}

void TestEnvironment::connect(const QStringList& trees)
{
    QList<Connection> connections;
    for (const QString& tree : trees)
        connections.append({tree, m_runtime.filePath(tree + u".kdir"_s), u"DS:\\\\"_s + tree + u"\\CN=HDESK.O="_s + tree});
    const ConnectionsWrite written = writeConnections(connections);
    QVERIFY2(written.ok, qPrintable(written.error));
}

ComPtr<IDispatch> TestEnvironment::session()
{
    ComPtr<IDispatch> control;
    std::string error;
    RegistryLoader loader;
    if (failed(loader.create(SessionControlClass, control, &error)))
        qWarning("%s", error.c_str());
    return control;
}

void TestEnvironment::discoveryWalksTheConnectedTreesInOrder_data()
{
    QTest::addColumn<QStringList>("trees");
    QTest::addColumn<QString>("location");
    QTest::newRow("two trees: the last one wins") << QStringList{u"ACME"_s, u"BETA"_s} << u"DS:\\\\BETA"_s;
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

    QStringList expected;
    for (const QString& tree : trees)
        expected.append(u"put LocationFullName DS:\\\\"_s + tree);
    expected << u"LoggedInFullName"_s << u"EntryByFullName "_s + Operator << u"ObjectNameOf "_s + Operator
             << u"ObjectNameOf "_s + Operator << u"TreeNameOf "_s + Operator;
    QCOMPARE(dir->calls, expected);
    QCOMPARE(dir->location, location);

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

void TestEnvironment::anyControlFailureEndsDiscovery_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::newRow("collection of the wrong kind") << 0 << u"ConnectedTrees"_s << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("location refused") << 1 << u"LocationFullName"_s << int(E_INVALIDARG);
    QTest::newRow("no one logged in") << 2 << u"LoggedInFullName"_s << int(dsdir::DSDIR_E_NOTLOGGEDIN);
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
    connect({u"ACME"_s});
    ComPtr<IDispatch> sess = fault == 0 ? ComPtr<IDispatch>(makeObject<NotACollectionSession>()) : session();
    auto dir = makeObject<FakeDirectoryControl>();
    switch (fault) {
    case 1: dir->failures.insert(dsdir::DISPID_LocationFullName, E_INVALIDARG); break;
    case 2: dir->failures.insert(dsdir::DISPID_LoggedInFullName, dsdir::DSDIR_E_NOTLOGGEDIN); break;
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

    for (int opening = 0; opening < 2; ++opening) {
        IdentifyForm form(code);
        QCOMPARE(form.windowTitle(), u"Kestra - Identify Dialog"_s);
        QCOMPARE(form.fIdentifyUserObjectName->text(), code.UserObjectName);
        QCOMPARE(form.fIdentifyDefaultServer->text(), NotCodedYet);
        QCOMPARE(form.fIdentifyPreferredDSTree->text(), u"ACME"_s);
        QCOMPARE(form.fIdentifyDefaultContext->text(), code.DefaultContext);
        QCOMPARE(form.fIdentifyContextID->text(), u"0"_s);
        QCOMPARE(form.fIdentifyCommandLine->text(), code.CommandLine);
        QCOMPARE(form.fIdentifyScanDirectory->text(), code.ScanDirectory);
        for (QLineEdit* field : form.findChildren<QLineEdit*>())
            QVERIFY(field->isReadOnly());

        // The button first, then the fields in the order of the rows, Context ID last.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget* expected[] = {form.CmdIdentifyClose,        form.fIdentifyDefaultServer,
                               form.fIdentifyPreferredDSTree, form.fIdentifyDefaultContext,
                               form.fIdentifyUserObjectName,  form.fIdentifyCommandLine,
                               form.fIdentifyScanDirectory,   form.fIdentifyContextID};
        QTRY_COMPARE(QApplication::focusWidget(), expected[0]);
        for (std::size_t i = 1; i < std::size(expected); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected[i]);
        }
        // Rows run from top to bottom in the order of their captions.
        QVERIFY(form.fIdentifyDefaultServer->y() < form.fIdentifyPreferredDSTree->y());
        QVERIFY(form.fIdentifyUserObjectName->y() < form.fIdentifyContextID->y());
        QVERIFY(form.fIdentifyContextID->y() < form.fIdentifyCommandLine->y());
        QVERIFY(form.fIdentifyContextID->width() < form.fIdentifyCommandLine->width() / 2);

        QTest::mouseClick(form.CmdIdentifyClose, Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
    }
}

void TestEnvironment::operatorCheck_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("errorHas");
    QTest::newRow("right password") << 0 << int(OperatorCheckResult::Verified) << QString();
    QTest::newRow("wrong password") << 1 << int(OperatorCheckResult::WrongPassword) << QString();
    QTest::newRow("entry lookup fails") << 2 << int(OperatorCheckResult::Failed) << u"0x80040203"_s;
    QTest::newRow("verification fails") << 3 << int(OperatorCheckResult::Failed) << u"damaged"_s;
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
    DirectoryOperatorCheck check(fault == 7 ? ComPtr<IDispatch>() : ComPtr<IDispatch>(dir));
    const OperatorCheckOutcome outcome = check.verify(Operator, u"secret"_s);
    QCOMPARE(int(outcome.result), result);
    if (errorHas.isEmpty())
        QVERIFY(outcome.error.isEmpty());
    else
        QVERIFY2(outcome.error.contains(errorHas), qPrintable(outcome.error));
    if (fault != 7)
        QCOMPARE(dir->calls.value(0), u"EntryByFullName "_s + Operator);
    if (fault <= 1)
        QCOMPARE(dir->calls, (QStringList{u"EntryByFullName "_s + Operator, u"VerifyPassword"_s}));
    // The entry is released (checked in cleanup()).
}

QTEST_MAIN(TestEnvironment)
#include "tst_environment.moc"
