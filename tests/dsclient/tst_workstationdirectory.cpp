// The workstation's directory interface, as the factory picks it from a
// connection: opening, the name forms a login accepts, and the password and
// account checks. The tables say what every kind of directory must answer;
// here they run against a store imported from the demo tree.
#include "DirectoryStore.h"
#include "LdifImport.h"
#include "WorkstationDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using dsclient::DirectoryError;

// Declares the enum to Qt's meta type system, which carries the code column from addColumn to
// QFETCH. The macro specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(dsclient::DirectoryError)

namespace {

// The typed form names the entry first and the top of the tree last, each part with its attribute.
// The same user in dotted form is HDESK.IT.HQ.ACME.
const QString HdeskTyped = u"CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;

} // namespace

// The store is built once in initTestCase and shared by the tests; nothing restores it between
// rows, so a test that changed it would affect those after it. The tests that ask about entries
// open the directory anew for each row through open().
class TestWorkstationDirectory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void opening_data();
    void opening();
    void resolvesTheNameFormsOfALogin_data();
    void resolvesTheNameFormsOfALogin();
    void passwordAndAccount_data();
    void passwordAndAccount();

private:
    std::unique_ptr<dsclient::WorkstationDirectory> open();

    // Removes the store and the garbage file when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_store;
};

void TestWorkstationDirectory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_store = m_dir.filePath(u"acme.kdir"_s);
    const auto imported = directory::importLdif(QString::fromUtf8(KESTRA_DEMO_LDIF), m_store);
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    // Write access is needed for the passwords set below; the store file itself was made by the
    // import just before.
    auto store = directory::DirectoryStore::open(m_store, directory::DirectoryStore::Mode::ReadWrite);
    QVERIFY2(store.ok(), qPrintable(store.error));
    // These strings return in the password table. The three users stand for an account in order,
    // one locked by intruder detection and one disabled, and the table also has a user who gets no
    // password here.
    const std::pair<QString, QString> passwords[] = {
        {HdeskTyped, u"Kestrel-42"_s},
        {u"CN=PPEAR.OU=ORCHARD.OU=HQ.O=ACME"_s, u"Pear tree 7"_s},
        {u"CN=OLDTEMP.OU=WAREHOUSE.O=ACME"_s, u"Harvest 25"_s},
    };
    for (const auto& [typed, password] : passwords) {
        // setPassword takes the entry's id, so the typed name has to be looked up first. A failed
        // check leaves initTestCase at once, and Qt Test then skips the tests that rely on the
        // store.
        const auto user = store.value->findByTyped(typed);
        QVERIFY2(user.ok(), qPrintable(user.error));
        const directory::Status set = store.value->setPassword(user.value->id, password);
        QVERIFY2(set.ok(), qPrintable(set.error));
    }
    // A file that exists but holds no store has to be told apart from a missing one. Its content
    // reaches the disk when the QFile is destroyed at the end of this function.
    QFile garbage(m_dir.filePath(u"garbage.kdir"_s));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, '\x5a'));
}

// Gives null on failure, and the caller checks for that. QVERIFY cannot be used in here because it
// leaves the function with a plain return, which does not fit one that returns a value. The error
// is logged instead, so the reason still shows in the output.
std::unique_ptr<dsclient::WorkstationDirectory> TestWorkstationDirectory::open()
{
    auto opened = dsclient::openWorkstationDirectory({u"ACME"_s, m_store, {}, DirectoryKind::Store});
    if (!opened.ok())
        qWarning("%s", qPrintable(opened.error));
    return opened.ok() ? std::move(*opened.value) : nullptr;
}

void TestWorkstationDirectory::opening_data()
{
    QTest::addColumn<QString>("file"); // in the temporary folder
    QTest::addColumn<DirectoryError>("code");
    QTest::newRow("the tree's store") << u"acme.kdir"_s << DirectoryError::None;
    QTest::newRow("no file there") << u"none.kdir"_s << DirectoryError::NoDirectory;
    QTest::newRow("not a store") << u"garbage.kdir"_s << DirectoryError::Unavailable;
}

void TestWorkstationDirectory::opening()
{
    QFETCH(QString, file);
    QFETCH(DirectoryError, code);
    const QString path = m_dir.filePath(file);
    // The connection's tree is the caller's to check against the directory's own.
    const auto opened = dsclient::openWorkstationDirectory({u"OTHER"_s, path, {}, DirectoryKind::Store});
    QCOMPARE(opened.code, code);
    if (code != DirectoryError::None) {
        QVERIFY(!opened.ok());
        QVERIFY2(opened.error.contains(QDir::toNativeSeparators(path)), qPrintable(opened.error));
        // A failed result has no directory to look into, so the checks below must not be reached.
        return;
    }
    QVERIFY(opened.ok());
    QCOMPARE((*opened.value)->treeName(), u"ACME"_s);
    QCOMPARE((*opened.value)->location(), QDir::toNativeSeparators(path));
}

void TestWorkstationDirectory::resolvesTheNameFormsOfALogin_data()
{
    // The last three columns count only where the code is None; the failing rows fill them with
    // empty values that are not compared.
    QTest::addColumn<QString>("name");
    QTest::addColumn<DirectoryError>("code");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<bool>("isUser");
    const QString hdeskDotted = u"HDESK.IT.HQ.ACME"_s;
    QTest::newRow("short") << u"hdesk"_s << DirectoryError::None << HdeskTyped << hdeskDotted << true;
    QTest::newRow("dotted, any case") << u"Hdesk.It.Hq.Acme"_s << DirectoryError::None << HdeskTyped << hdeskDotted
                                      << true;
    QTest::newRow("typed") << HdeskTyped << DirectoryError::None << HdeskTyped << hdeskDotted << true;
    QTest::newRow("full") << u"DS:\\\\ACME\\"_s + HdeskTyped << DirectoryError::None << HdeskTyped << hdeskDotted
                          << true;
    QTest::newRow("a group") << u"STAFF"_s << DirectoryError::None << u"CN=STAFF.O=ACME"_s << u"STAFF.ACME"_s << false;
    // The dotted name does not say what its parts are. That IT and HQ are units and ACME an
    // organisation comes from the entry found.
    QTest::newRow("a unit") << u"IT.HQ.ACME"_s << DirectoryError::None << u"OU=IT.OU=HQ.O=ACME"_s << u"IT.HQ.ACME"_s
                            << false;
    // A short name gives no context, so with two users of that name the lookup refuses to choose
    // either of them.
    QTest::newRow("a short name two users share")
        << u"JSMITH"_s << DirectoryError::Ambiguous << QString() << QString() << false;
    QTest::newRow("nobody") << u"NOBODY.ACME"_s << DirectoryError::NotFound << QString() << QString() << false;
    QTest::newRow("another tree's full name")
        << u"DS:\\\\BETA\\CN=HDESK.O=BETA"_s << DirectoryError::NotFound << QString() << QString() << false;
    // A wildcard makes the name itself invalid, so the answer is BadName and not NotFound, and no
    // matching entry is picked.
    QTest::newRow("a pattern") << u"HD*"_s << DirectoryError::BadName << QString() << QString() << false;
    QTest::newRow("empty") << QString() << DirectoryError::BadName << QString() << QString() << false;
}

void TestWorkstationDirectory::resolvesTheNameFormsOfALogin()
{
    QFETCH(QString, name);
    QFETCH(DirectoryError, code);
    QFETCH(QString, typed);
    QFETCH(QString, dotted);
    QFETCH(bool, isUser);
    const auto directory = open();
    QVERIFY(directory);
    const auto entry = directory->resolve(name);
    QCOMPARE(entry.code, code);
    if (code != DirectoryError::None) {
        QVERIFY(!entry.ok());
        QVERIFY(!entry.error.isEmpty());
        return;
    }
    QVERIFY(entry.ok());
    QCOMPARE(entry.value->typed, typed);
    QCOMPARE(entry.value->dotted, dotted);
    QCOMPARE(entry.value->isUser, isUser);
}

void TestWorkstationDirectory::passwordAndAccount_data()
{
    // The code tells whether the question could be answered, and matches holds the answer: a wrong
    // password is code None with matches false. The disabled and locked columns are compared only
    // where the password matches.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("password");
    QTest::addColumn<DirectoryError>("code");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("locked");
    QTest::newRow("right password") << HdeskTyped << u"Kestrel-42"_s << DirectoryError::None << true << false << false;
    QTest::newRow("typed in any case") << u"cn=hdesk.ou=it.ou=hq.o=acme"_s << u"Kestrel-42"_s << DirectoryError::None
                                       << true << false << false;
    // Only the first letter differs from the real password. Case counts in a password, while the
    // row above finds the user by a name in lower case.
    QTest::newRow("wrong password") << HdeskTyped << u"kestrel-42"_s << DirectoryError::None << false << false << false;
    QTest::newRow("no password given") << HdeskTyped << QString() << DirectoryError::None << false << false << false;
    // An empty password given for a user who has none is still no match, so such an account cannot
    // be entered by typing nothing.
    QTest::newRow("a user without a password")
        << u"CN=TRAINEE.OU=IT.OU=HQ.O=ACME"_s << QString() << DirectoryError::None << false << false << false;
    // The password check answers true for a locked account, and for the disabled one below. Only
    // loginState reports the lock, so a login has to ask both.
    QTest::newRow("locked by intruder detection")
        << u"CN=PPEAR.OU=ORCHARD.OU=HQ.O=ACME"_s << u"Pear tree 7"_s << DirectoryError::None << true << false << true;
    QTest::newRow("disabled") << u"CN=OLDTEMP.OU=WAREHOUSE.O=ACME"_s << u"Harvest 25"_s << DirectoryError::None << true
                              << true << false;
    // A group exists but has no password to match, so the answer is false and not an error. An
    // entry that is not there, as in the last row, gives NotFound.
    QTest::newRow("a group") << u"CN=STAFF.O=ACME"_s << u"Kestrel-42"_s << DirectoryError::None << false << false
                             << false;
    QTest::newRow("gone") << u"CN=NOBODY.O=ACME"_s << u"Kestrel-42"_s << DirectoryError::NotFound << false << false
                          << false;
}

void TestWorkstationDirectory::passwordAndAccount()
{
    QFETCH(QString, typed);
    QFETCH(QString, password);
    QFETCH(DirectoryError, code);
    QFETCH(bool, matches);
    QFETCH(bool, disabled);
    QFETCH(bool, locked);
    const auto directory = open();
    QVERIFY(directory);
    const auto checked = directory->verifyPassword(typed, password);
    QCOMPARE(checked.code, code);
    if (code != DirectoryError::None) {
        QVERIFY(!checked.error.isEmpty());
        // Both calls must agree about a missing entry, whichever of them is asked first.
        QCOMPARE(directory->loginState(typed).code, code);
        return;
    }
    // The value may be read here because a code other than None has already returned above.
    QCOMPARE(*checked.value, matches);
    // The account is asked about only where the password matched, as a login does.
    if (!matches)
        return;
    const auto state = directory->loginState(typed);
    QVERIFY2(state.ok(), qPrintable(state.error));
    // The two states are separate: the disabled user is not locked, and the locked one is not
    // disabled.
    QCOMPARE(state.value->disabled, disabled);
    QCOMPARE(state.value->intruderLocked, locked);
}

// A QCoreApplication is enough here, as nothing in these tests needs a window.
QTEST_GUILESS_MAIN(TestWorkstationDirectory)
#include "tst_workstationdirectory.moc"
