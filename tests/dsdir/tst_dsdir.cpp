// The directory control, loaded by class name, over a store imported from the
// demo tree (and a real slapd with the same tree) and a temporary connections file.
#include "Automation.h"
#include "Connections.h"
#include "DSDirTypes.h"
#include "DirectoryStore.h"
#include "LdifImport.h"
#include "SlapdFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace automation;
using namespace Qt::StringLiterals;

namespace {

// Each backslash is doubled in the literal, so the value reads
// DS:\\ACME\CN=HDESK.OU=IT.OU=HQ.O=ACME: the tree after two backslashes, then one backslash and
// the typed entry name. The same text serves as the logged-in name in the connections file, so
// tests can compare against it directly.
const QString Hdesk = u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;
// Stored on the HDESK entry by initTestCase. Its mixed case matters: the wrong-password row
// differs from it in the case of one letter only.
const QString Password = u"Kestrel-42"_s;

// Calls a member with one string argument passed by reference, as the program does.
HRESULT callWithName(IDispatch* object, DispId id, const QString& name, Variant& result, ErrorInfo& error)
{
    // The variant refers to this string instead of holding its own text, so the string has to be a
    // named local that lives until callMethod has returned.
    std::u16string argument = name.toStdU16String();
    Variant args[] = {Variant::byRef(&argument)};
    return callMethod(object, id, args, &result, &error);
}

// Does no conversion: a variant that holds no string gives a marker text. An empty answer and an
// answer of the wrong type therefore fail a comparison in different ways.
QString textOf(const Variant& value)
{
    const std::u16string* s = value.string();
    return s ? QString::fromStdU16String(*s) : u"<not text>"_s;
}

} // namespace

// Qt Test runs initTestCase once and init before each test function and each data row. The store
// is built once and shared, while the connections file is written anew each time, so a test may
// overwrite, replace or remove that file without putting it back.
class TestDSDir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void startsAtTheHomeLocation();
    void namesAreTakenApart_data();
    void namesAreTakenApart();
    void loggedInFullNameFollowsTheLocation();
    void noOneIsLoggedInToAnUnconnectedTree_data();
    void noOneIsLoggedInToAnUnconnectedTree();
    void badCallsGetStatusCodes_data();
    void badCallsGetStatusCodes();
    void entryAndPassword_data();
    void entryAndPassword();
    void unusableStoresAreReported_data();
    void unusableStoresAreReported();
    void aServerTreeChecksPasswordsByBinding();

private:
    ComPtr<IDispatch> newControl();
    void connect(const QList<Connection>& connections);

    // Holds the store, the runtime directory and the broken store of one test, and removes them
    // from disk when the test object goes.
    QTemporaryDir m_dir;
    // Path of the imported ACME store. Tests that need a damaged store use another path, so that
    // later rows still find this one intact.
    QString m_store;
};

// Imports the demo tree, then opens the result for writing to give HDESK its password. The TRAINEE
// and ADMINS rows further down count on no password being set for those entries here.
void TestDSDir::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Has to come before the first writeConnections call, which init makes, so that the
    // connections file lands in the temporary directory and not in the user's own runtime
    // directory.
    qputenv("XDG_RUNTIME_DIR", m_dir.filePath(u"run"_s).toLocal8Bit());
    m_store = m_dir.filePath(u"acme.kdir"_s);
    const auto imported = directory::importLdif(QString::fromUtf8(KESTRA_DEMO_LDIF), m_store);
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    auto store = directory::DirectoryStore::open(m_store, directory::DirectoryStore::Mode::ReadWrite);
    QVERIFY2(store.ok(), qPrintable(store.error));
    const auto hdesk = store.value->findByTyped(u"CN=HDESK.OU=IT.OU=HQ.O=ACME"_s);
    QVERIFY(hdesk.ok());
    const directory::Status set = store.value->setPassword(hdesk.value->id, Password);
    QVERIFY2(set.ok(), qPrintable(set.error));
}

// Puts back the one connection that most tests expect: tree ACME, held in the shared store, with
// HDESK logged in.
void TestDSDir::init()
{
    connect({{u"ACME"_s, m_store, Hdesk}});
}

// Loads a fresh control for each caller, so a location set by one test does not reach the next. A
// failed load is only logged here; a caller that wants to stop on it has to check the pointer
// itself.
ComPtr<IDispatch> TestDSDir::newControl()
{
    ComPtr<IDispatch> control;
    std::string error;
    if (failed(RegistryLoader().create(dsdir::DSDirClassName, control, &error)))
        qWarning("%s", error.c_str());
    return control;
}

// A failed QVERIFY2 returns from this helper only: the failure is recorded, but the calling test
// carries on. Inside this class the name also hides QObject::connect.
void TestDSDir::connect(const QList<Connection>& connections)
{
    const ConnectionsWrite written = writeConnections(connections);
    QVERIFY2(written.ok, qPrintable(written.error));
}

void TestDSDir::startsAtTheHomeLocation()
{
    ComPtr<IDispatch> control = newControl();
    QVERIFY(control);
    Variant location;
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LocationFullName, location), S_OK);
    QCOMPARE(textOf(location), u"DS:\\\\HOME\\home"_s);
    // A location may be a tree alone, with no entry after it, and it reads back exactly as it was
    // put.
    QCOMPARE(putProperty(control.get(), dsdir::DISPID_LocationFullName, Variant(u"DS:\\\\ACME")), S_OK);
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LocationFullName, location), S_OK);
    QCOMPARE(textOf(location), u"DS:\\\\ACME"_s);
}

void TestDSDir::namesAreTakenApart_data()
{
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("objectName"); // "!" = refused as no full name
    QTest::addColumn<QString>("treeName");
    // The name types are dropped and the order is kept: CN=HDESK.OU=IT.OU=HQ.O=ACME becomes
    // HDESK.IT.HQ.ACME.
    QTest::newRow("operator") << Hdesk << u"HDESK.IT.HQ.ACME"_s << u"ACME"_s;
    // The prefix and the name types are recognised in lower case too, while the names themselves
    // come back in the case they were given.
    QTest::newRow("any case") << u"ds:\\\\Acme\\cn=Hdesk.ou=It.o=Acme"_s << u"Hdesk.It.Acme"_s << u"Acme"_s;
    // A tree without an entry is still a full name: the object name is empty and the call
    // succeeds.
    QTest::newRow("a tree's own name") << u"DS:\\\\ACME"_s << QString() << u"ACME"_s;
    // Here the two members disagree: "home" has no name type and is refused as an object name, but
    // the tree in front of it can still be read.
    QTest::newRow("start location") << u"DS:\\\\HOME\\home"_s << u"!"_s << u"HOME"_s;
    QTest::newRow("dotted name") << u"HDESK.IT.HQ.ACME"_s << u"!"_s << u"!"_s;
    QTest::newRow("empty: names no one") << QString() << QString() << QString();
}

// Puts one input through both members on the same control and checks each against its own column.
void TestDSDir::namesAreTakenApart()
{
    QFETCH(QString, fullName);
    QFETCH(QString, objectName);
    QFETCH(QString, treeName);
    ComPtr<IDispatch> control = newControl();
    const std::pair<DispId, QString> cases[] = {{dsdir::DISPID_ObjectNameOf, objectName},
                                                {dsdir::DISPID_TreeNameOf, treeName}};
    for (const auto& [id, expected] : cases) {
        Variant result;
        ErrorInfo error;
        const HRESULT hr = callWithName(control.get(), id, fullName, result, error);
        if (expected == u"!"_s) {
            QCOMPARE(hr, dsdir::DSDIR_E_BADNAME);
            // The text is checked as well as the code, so that the error shown to a user says what
            // was wrong with the name.
            QVERIFY(QString::fromStdU16String(error.description).contains(u"not a full directory name"_s));
        } else {
            QCOMPARE(hr, S_OK);
            QCOMPARE(textOf(result), expected);
        }
    }
}

void TestDSDir::loggedInFullNameFollowsTheLocation()
{
    ComPtr<IDispatch> control = newControl();
    Variant name;
    ErrorInfo error;
    // No one is logged in to the start location's tree: the empty name.
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LoggedInFullName, name, &error), S_OK);
    QCOMPARE(textOf(name), QString());

    // The tree is put in lower case while the connection says ACME, so the match must ignore case.
    // The answer is the name stored with the connection, unchanged by the spelling of the
    // location.
    QCOMPARE(putProperty(control.get(), dsdir::DISPID_LocationFullName, Variant(u"DS:\\\\acme")), S_OK);
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LoggedInFullName, name, &error), S_OK);
    QCOMPARE(textOf(name), Hdesk);

    // A connections file that cannot be trusted is an error, not "nobody".
    QFile file(connectionsFilePath());
    // Replaces the good file after the control has already read a name from it. The error that
    // follows shows that the property reads the file again and does not answer from memory.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a connections file\n");
    file.close();
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LoggedInFullName, name, &error), dsdir::DSDIR_E_CONNECTIONS);
    QVERIFY(!error.description.empty());
}

void TestDSDir::noOneIsLoggedInToAnUnconnectedTree_data()
{
    QTest::addColumn<QString>("location"); // empty: the start location
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("connections"); // "none": no connections file at all
    // An empty connections column keeps the file that init wrote, which connects ACME only. HOME
    // and BETA are therefore both without a login.
    QTest::newRow("start location") << QString() << u"HOME"_s << QString();
    QTest::newRow("no connections file") << QString() << u"HOME"_s << u"none"_s;
    QTest::newRow("another tree") << u"DS:\\\\BETA"_s << u"BETA"_s << QString();
}

void TestDSDir::noOneIsLoggedInToAnUnconnectedTree()
{
    QFETCH(QString, location);
    QFETCH(QString, tree);
    QFETCH(QString, connections);
    // Must happen before the control is made and asked, so that every call in this row meets a
    // missing file.
    if (connections == u"none"_s)
        QVERIFY(QFile::remove(connectionsFilePath()));
    ComPtr<IDispatch> control = newControl();
    if (!location.isEmpty())
        QCOMPARE(putProperty(control.get(), dsdir::DISPID_LocationFullName, Variant(location.toStdU16String())), S_OK);

    // Discovery's calls all answer, with empty names.
    Variant name;
    ErrorInfo error;
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LoggedInFullName, name, &error), S_OK);
    QCOMPARE(textOf(name), QString());
    Variant entry;
    // An empty full name is no error: it yields an entry object that stands for no one. That lets
    // a caller feed LoggedInFullName straight into this call without testing for an empty name
    // first.
    QCOMPARE(callWithName(control.get(), dsdir::DISPID_EntryByFullName, QString(), entry, error), S_OK);
    ComPtr<IDispatch> dispatch;
    QCOMPARE(dispatchOf(entry, dispatch), S_OK);
    ComPtr<dsdir::IDSEntry> noOne;
    QCOMPARE(dispatch.as(noOne), S_OK);

    // The entry of no one verifies no password, not even the operator's of
    // another tree, and says why.
    for (const QString& password : {Password, QString()}) {
        Variant answer;
        ErrorInfo refused;
        // The refusal is a status and not the answer False, so a caller can tell "nobody is logged
        // in" from "wrong password". The empty password is tried too, since it must not pass for
        // an entry that has none.
        QCOMPARE(callWithName(noOne.get(), dsdir::DISPID_VerifyPassword, password, answer, refused),
                 dsdir::DSDIR_E_NOTLOGGEDIN);
        QVERIFY(answer.isEmpty());
        // The message names the tree of the control's current location, as the entry of no one
        // carries no tree in its name: HOME for the start location, BETA once that was put.
        QCOMPARE(QString::fromStdU16String(refused.description),
                 u"No one is logged in to the directory tree %1 at this workstation."_s.arg(tree));
    }

    // A named entry in a tree without a connection is still refused.
    Variant named;
    // QString::arg replaces both %1 marks, so tree BETA gives DS:\\BETA\CN=HDESK.O=BETA.
    QCOMPARE(callWithName(control.get(), dsdir::DISPID_EntryByFullName, u"DS:\\\\%1\\CN=HDESK.O=%1"_s.arg(tree), named,
                          error),
             dsdir::DSDIR_E_NOTLOGGEDIN);
    QVERIFY(named.isEmpty());
}

// Members are given by number, and a number has meaning only together with its object: 13 is used
// on the control and on the entry for different members, and 1 is known to the control but not to
// the entry.
void TestDSDir::badCallsGetStatusCodes_data()
{
    QTest::addColumn<bool>("onEntry");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("argument"); // 0 none, 1 a name, 2 a number, 3 null
    QTest::addColumn<int>("status");
    // The columns are plain int, so the enumerators are converted here and turned back into
    // InvokeKind at the call.
    const int get = int(InvokeKind::Get), put = int(InvokeKind::Put), method = int(InvokeKind::Method);
    QTest::newRow("unknown member") << false << 99 << get << 0 << int(DISP_E_MEMBERNOTFOUND);
    QTest::newRow("unknown entry member") << true << 1 << get << 0 << int(DISP_E_MEMBERNOTFOUND);
    QTest::newRow("put LoggedInFullName") << false << 7 << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("put EntryByFullName") << false << 10 << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("put ObjectNameOf") << false << 11 << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("put TreeNameOf") << false << 13 << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("put VerifyPassword") << true << 13 << put << 1 << int(CTL_E_SETNOTSUPPORTED);
    QTest::newRow("location of a number") << false << 1 << put << 2 << int(DISP_E_TYPEMISMATCH);
    // The argument is the dotted name HDESK.IT.HQ.ACME. It is a string, so the type check lets it
    // through and the name check refuses it.
    QTest::newRow("location of no full name") << false << 1 << put << 1 << int(dsdir::DSDIR_E_BADNAME);
    QTest::newRow("entry of a number") << false << 10 << method << 2 << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("object name of null") << false << 11 << method << 3 << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("tree name of nothing") << false << 13 << method << 0 << int(DISP_E_BADPARAMCOUNT);
    QTest::newRow("password of a number") << true << 13 << method << 2 << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("password of null") << true << 13 << method << 3 << int(DISP_E_TYPEMISMATCH);
    QTest::newRow("logged-in name with an argument") << false << 7 << get << 1 << int(DISP_E_BADPARAMCOUNT);
}

void TestDSDir::badCallsGetStatusCodes()
{
    QFETCH(bool, onEntry);
    QFETCH(int, id);
    QFETCH(int, kind);
    QFETCH(int, argument);
    QFETCH(int, status);
    ComPtr<IDispatch> control = newControl();
    // Starts as the control and is replaced by the HDESK entry for the rows that test an entry
    // member.
    ComPtr<IDispatch> target = control;
    if (onEntry) {
        Variant entry;
        ErrorInfo error;
        QCOMPARE(callWithName(control.get(), dsdir::DISPID_EntryByFullName, Hdesk, entry, error), S_OK);
        QCOMPARE(dispatchOf(entry, target), S_OK);
    }
    // Declared outside the switch because the by-reference variant made there points at it until
    // Invoke has returned.
    std::u16string name = u"HDESK.IT.HQ.ACME";
    Variant args[1];
    switch (argument) {
    case 1: args[0] = Variant::byRef(&name); break;
    case 2: args[0] = Variant(std::int32_t(42)); break;
    case 3: args[0] = Variant::null(); break;
    }
    Variant result;
    ErrorInfo error;
    // Calls Invoke directly because the row chooses the kind of call. Argument 0 gives an empty
    // span, which is how a call with no argument at all is tested.
    const HRESULT hr =
        target->Invoke(id, InvokeKind(kind), std::span<Variant>(args, argument ? 1 : 0), &result, &error);
    QCOMPARE(int(hr), status);
    // The status has to arrive twice, as the return value and in the error record, together with a
    // text.
    QCOMPARE(int(error.code), status);
    QVERIFY(!error.description.empty());
}

void TestDSDir::entryAndPassword_data()
{
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<int>("lookup");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("verified");
    QTest::newRow("right password") << Hdesk << int(S_OK) << Password << true;
    // Differs from the right password in the case of its first letter: passwords are compared
    // exactly, although the "any case" row shows that names are not.
    QTest::newRow("wrong password") << Hdesk << int(S_OK) << u"kestrel-42"_s << false;
    QTest::newRow("empty password") << Hdesk << int(S_OK) << QString() << false;
    // An entry without a password must not be opened by an empty one. The call succeeds and the
    // answer is False.
    QTest::newRow("user without a password")
        << u"DS:\\\\ACME\\CN=TRAINEE.OU=IT.OU=HQ.O=ACME"_s << int(S_OK) << QString() << false;
    // An entry that is no user can still be looked up; the check then answers False and raises no
    // error.
    QTest::newRow("a group") << u"DS:\\\\ACME\\CN=ADMINS.OU=IT.OU=HQ.O=ACME"_s << int(S_OK) << Password << false;
    QTest::newRow("any case") << u"DS:\\\\acme\\cn=hdesk.ou=it.ou=hq.o=acme"_s << int(S_OK) << Password << true;
    // In this row and the two after it the lookup itself fails, so the password and verified
    // columns are not used.
    QTest::newRow("unknown entry") << u"DS:\\\\ACME\\CN=NOBODY.OU=IT.OU=HQ.O=ACME"_s << int(dsdir::DSDIR_E_NOTFOUND)
                                   << QString() << false;
    QTest::newRow("tree without connection")
        << u"DS:\\\\BETA\\CN=HDESK.O=BETA"_s << int(dsdir::DSDIR_E_NOTLOGGEDIN) << QString() << false;
    // Refused here although LocationFullName accepts the same text: an entry lookup needs an entry
    // name behind the tree.
    QTest::newRow("a tree's own name") << u"DS:\\\\ACME"_s << int(dsdir::DSDIR_E_BADNAME) << QString() << false;
}

void TestDSDir::entryAndPassword()
{
    QFETCH(QString, fullName);
    QFETCH(int, lookup);
    QFETCH(QString, password);
    QFETCH(bool, verified);
    ComPtr<IDispatch> control = newControl();
    Variant entry;
    ErrorInfo error;
    QCOMPARE(int(callWithName(control.get(), dsdir::DISPID_EntryByFullName, fullName, entry, error)), lookup);
    if (lookup != S_OK) {
        QVERIFY(!error.description.empty());
        return;
    }
    ComPtr<IDispatch> dispatch;
    QCOMPARE(dispatchOf(entry, dispatch), S_OK);
    ComPtr<dsdir::IDSEntry> asEntry;
    QCOMPARE(dispatch.as(asEntry), S_OK);

    Variant answer;
    QCOMPARE(callWithName(asEntry.get(), dsdir::DISPID_VerifyPassword, password, answer, error), S_OK);
    QCOMPARE(answer.type(), VarType::Bool);
    // Starts as the opposite of what is expected, so a toBool that succeeds without writing its
    // result cannot pass the test.
    bool matches = !verified;
    QCOMPARE(answer.toBool(matches), S_OK);
    QCOMPARE(matches, verified);
}

void TestDSDir::unusableStoresAreReported_data()
{
    QTest::addColumn<QString>("content"); // written to the store file; "-" = no file at all
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("described");
    QTest::newRow("corrupt store") << u"this is not a directory store, just text"_s << u"ACME"_s << u"cannot be read"_s;
    QTest::newRow("missing store") << u"-"_s << u"ACME"_s << u"cannot be read"_s;
    // Empty content keeps the good store. What fails is the connection: the file holds ACME, but
    // it is registered under BETA.
    QTest::newRow("store of another tree") << QString() << u"BETA"_s << u"holds the tree ACME"_s;
}

void TestDSDir::unusableStoresAreReported()
{
    QFETCH(QString, content);
    QFETCH(QString, tree);
    QFETCH(QString, described);
    QString store = m_store;
    if (!content.isEmpty()) {
        store = m_dir.filePath(u"broken.kdir"_s);
        // Both broken rows share this path. The corrupt row leaves its file behind, so the
        // missing-store row has to delete it first.
        QFile::remove(store);
        if (content != u"-"_s) {
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The 40-byte text repeated 200 times makes 8000 bytes, so the store is turned down
            // for its content and not just for being almost empty. The file is closed at the end
            // of this block, before the control meets it.
            file.write(content.toUtf8().repeated(200));
        }
    }
    // The entry part is the same for both trees and exists in the store, which leaves the state of
    // the store or the tree's name as the cause of the failure.
    const QString name = u"DS:\\\\"_s + tree + u"\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;
    ComPtr<IDispatch> control = newControl();

    // An entry taken while the store was sound meets the damage at its check.
    Variant entry;
    ErrorInfo error;
    QCOMPARE(callWithName(control.get(), dsdir::DISPID_EntryByFullName, Hdesk, entry, error), S_OK);
    ComPtr<IDispatch> held;
    QCOMPARE(dispatchOf(entry, held), S_OK);

    // Both trees point at the same file, and the row's name decides which connection is used. In
    // the BETA row that file is still the good store.
    connect({{u"ACME"_s, store, Hdesk}, {u"BETA"_s, store, name}});
    Variant none;
    QCOMPARE(callWithName(control.get(), dsdir::DISPID_EntryByFullName, name, none, error), dsdir::DSDIR_E_STORE);
    QVERIFY2(QString::fromStdU16String(error.description).contains(described),
             qPrintable(QString::fromStdU16String(error.description)));
    QVERIFY(none.isEmpty());

    // The held entry belongs to ACME, whose store is damaged only in the ACME rows. Its check
    // fails although the lookup came earlier, so the entry goes back to the connections and the
    // store for each password.
    if (tree == u"ACME"_s) {
        Variant answer;
        QCOMPARE(callWithName(held.get(), dsdir::DISPID_VerifyPassword, Password, answer, error), dsdir::DSDIR_E_STORE);
        QVERIFY(answer.isEmpty());
    }
}

// A tree held by a directory server: the same names and answers, each
// password checked by a bind of its own; an account the server will not let in
// and a server that is gone are failures that say why.
void TestDSDir::aServerTreeChecksPasswordsByBinding()
{
    SlapdFixture slapd;
    QString why;
    QVERIFY2(slapd.start(&why), qPrintable(why));
    const QString ppear = u"DS:\\\\ACME\\CN=PPEAR.OU=ORCHARD.OU=HQ.O=ACME"_s;
    // Replaces the connection from init. The second field is now the server's address in place of
    // a file path, and the two added fields give the kind of connection and the base of the tree
    // on the server.
    connect({{u"ACME"_s, slapd.ldapiUri(), Hdesk, u"ldap"_s, slapd.base()}});
    ComPtr<IDispatch> control = newControl();
    QVERIFY(control);
    QCOMPARE(putProperty(control.get(), dsdir::DISPID_LocationFullName, Variant(u"DS:\\\\ACME")), S_OK);
    Variant name;
    QCOMPARE(getProperty(control.get(), dsdir::DISPID_LoggedInFullName, name), S_OK);
    QCOMPARE(textOf(name), Hdesk);
    ErrorInfo error;
    QCOMPARE(callWithName(control.get(), dsdir::DISPID_ObjectNameOf, Hdesk, name, error), S_OK);
    QCOMPARE(textOf(name), u"HDESK.IT.HQ.ACME"_s);

    // Looks the entry up afresh on each call and hands back the first failing status, from the
    // lookup or from the check. Only the check writes to the outer error, so a test can read its
    // text afterwards.
    const auto verify = [&](const QString& fullName, const QString& password, Variant& answer) {
        Variant entry;
        ErrorInfo lookup;
        HRESULT hr = callWithName(control.get(), dsdir::DISPID_EntryByFullName, fullName, entry, lookup);
        if (failed(hr))
            return hr;
        ComPtr<IDispatch> dispatch;
        if (failed(dispatchOf(entry, dispatch)))
            return E_FAIL;
        // Clears what an earlier call left, so that an old description cannot satisfy the test for
        // "locked" below.
        error = {};
        return callWithName(dispatch.get(), dsdir::DISPID_VerifyPassword, password, answer, error);
    };
    Variant answer;
    bool matches = false;
    QCOMPARE(verify(Hdesk, slapd.userPassword(), answer), S_OK);
    QVERIFY(answer.toBool(matches) == S_OK && matches);
    // One extra letter makes the password wrong. As matches is still true from the step before,
    // the next check also proves that the answer was really written.
    QCOMPARE(verify(Hdesk, slapd.userPassword() + u'x', answer), S_OK);
    QVERIFY(answer.toBool(matches) == S_OK && !matches);
    // The password is the right one for the fixture's users, yet the server refuses the account.
    // That is reported as a status, since False would tell the user to type the password again.
    QCOMPARE(verify(ppear, slapd.userPassword(), answer), dsdir::DSDIR_E_ACCOUNT);
    QVERIFY2(QString::fromStdU16String(error.description).contains(u"locked"_s),
             qPrintable(QString::fromStdU16String(error.description)));
    Variant none;
    QCOMPARE(callWithName(control.get(), dsdir::DISPID_EntryByFullName,
                          u"DS:\\\\ACME\\CN=NOBODY.OU=IT.OU=HQ.O=ACME"_s, none, error),
             dsdir::DSDIR_E_NOTFOUND);

    QVERIFY2(slapd.stop(&why), qPrintable(why));
    // With the server gone either step inside verify may be the one that fails; the test asks only
    // that the outcome is the store error and not a False answer.
    QCOMPARE(verify(Hdesk, slapd.userPassword(), answer), dsdir::DSDIR_E_STORE);
}

// The class with Q_OBJECT is defined in this source file, so the generated tst_dsdir.moc has to be
// included after it.
QTEST_MAIN(TestDSDir)
#include "tst_dsdir.moc"
