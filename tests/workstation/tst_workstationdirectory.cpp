// The workstation's directory interface, as the factory picks it from a
// connection: opening, the name forms a login accepts, and the login check.
// The tables say what every kind of directory must answer, and run against a
// store imported from the demo tree and against a real slapd loaded with the
// same tree in LDAP form; a row names the answer of a directory server where
// the server answers otherwise.
#include "DirectoryStore.h"
#include "LdifImport.h"
#include "SlapdFixture.h"
#include "WorkstationDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using workstation::LoginOutcome;

namespace {

// Both tables run each of their rows once per kind; open() turns the value into a live directory,
// so a row needs to know nothing about files or URIs.
enum class Kind { Store, Server };

} // namespace

// QTest::addColumn and QFETCH pass these types through QVariant, which needs them declared as
// metatypes. The macro specializes a Qt template and has to stand at global scope, so the unnamed
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(DirectoryOutcome)
Q_DECLARE_METATYPE(workstation::LoginOutcome)
Q_DECLARE_METATYPE(Connection)
Q_DECLARE_METATYPE(Kind)

namespace {

// The typed form names the entry first and the tree's root last, with a type before each part. The
// same entry is HDESK.IT.HQ.ACME in dotted form and cn=HDESK,ou=IT,ou=HQ,o=ACME as a DN.
const QString HdeskTyped = u"CN=HDESK.OU=IT.OU=HQ.O=ACME"_s;

// A row's name, with the kind of directory it runs against.
QByteArray rowName(Kind kind, const char* title)
{
    // The title "short" becomes "store: short" and "server: short", which keeps row names distinct
    // when one table runs for both kinds, and tells from a failure which directory gave it.
    return QByteArray(kind == Kind::Store ? "store: " : "server: ") + title;
}

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order declared here, calling each
// _data slot before its test. All tests share one store file and one server, and the later ones
// change them, so the tables, which count on the state initTestCase() leaves, come before the
// tests that modify accounts.
class TestWorkstationDirectory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void opening_data();
    void opening();
    void resolvesTheNameFormsOfALogin_data();
    void resolvesTheNameFormsOfALogin();
    void checksALogin_data();
    void checksALogin();
    void serverSaysWhatThePasswordNeeds();
    // A store says it too once the helpdesk set the password for the user.
    void storeSaysAHelpdeskPasswordMustChange();
    // Stops the shared server, so it stands last: should it fail before the restart, no other test
    // is left without a server.
    void serverGoneAndBack();

private:
    Connection connectionOf(Kind kind) const;
    // Returns null when the directory does not open; callers check that before using it.
    std::unique_ptr<workstation::WorkstationDirectory> open(Kind kind);

    QTemporaryDir m_dir;
    // Path of the imported store inside m_dir, set by initTestCase(). The tests open the file anew
    // and do not share a handle.
    QString m_store;
    SlapdFixture m_slapd;
    QString m_password; // every user's who has one, in both directories
};

void TestWorkstationDirectory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    // A failure in initTestCase() makes Qt Test skip the remaining test functions, so the tests
    // can rely on a running server and a filled store.
    QVERIFY2(m_slapd.start(&why), qPrintable(why));
    // The store's users get the password the server's users already have, so one table row can
    // serve both kinds.
    m_password = m_slapd.userPassword();
    // TRAINEE has no password in the store; the same in the server.
    QVERIFY2(m_slapd.modify(u"dn: cn=TRAINEE,ou=IT,ou=HQ,o=ACME\nchangetype: modify\ndelete: userPassword\n"_s, &why),
             qPrintable(why));

    m_store = m_dir.filePath(u"acme.kdir"_s);
    const auto imported = directory::importLdif(QString::fromUtf8(KESTRA_DEMO_LDIF), m_store);
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    auto store = directory::DirectoryStore::open(m_store, directory::DirectoryStore::Mode::ReadWrite);
    QVERIFY2(store.ok(), qPrintable(store.error));
    // Gives a password to the users the login table expects to have one in the store. TRAINEE is
    // left out for the row about a user without a password, and KCHERRY gets one in
    // storeSaysAHelpdeskPasswordMustChange().
    for (const QString& typed : {HdeskTyped, u"CN=PPEAR.OU=ORCHARD.OU=HQ.O=ACME"_s, u"CN=OLDTEMP.OU=WAREHOUSE.O=ACME"_s,
                                 u"CN=BPLUM.OU=NORTH.OU=SALES.O=ACME"_s}) {
        const auto user = store.value->findByTyped(typed);
        QVERIFY2(user.ok(), qPrintable(user.error));
        const directory::Status set = store.value->setPassword(user.value->id, m_password);
        QVERIFY2(set.ok(), qPrintable(set.error));
    }
    // A file that exists but holds no store. It must open as Unavailable, while a missing file is
    // NoDirectory. QFile writes its buffer out when it goes out of scope at the end of this
    // function, before opening_data() names the file.
    QFile garbage(m_dir.filePath(u"garbage.kdir"_s));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, '\x5a'));
}

Connection TestWorkstationDirectory::connectionOf(Kind kind) const
{
    // A store's address is a file path and it takes no base; a server's address is a URI and the
    // base names its tree. Giving a store a base is an error, as a row of opening_data() shows.
    if (kind == Kind::Store)
        return {u"ACME"_s, m_store, {}, u"store"_s};
    return {u"ACME"_s, m_slapd.ldapiUri(), {}, u"ldap"_s, m_slapd.base()};
}

std::unique_ptr<workstation::WorkstationDirectory> TestWorkstationDirectory::open(Kind kind)
{
    // Opens a new directory on each call, so no row inherits a connection from the one before.
    // QVERIFY cannot be used here, since it returns without a value; the reason is printed as a
    // warning and the caller's QVERIFY fails on the null pointer.
    auto opened = workstation::openWorkstationDirectory(connectionOf(kind));
    if (!opened.ok())
        qWarning("%s", qPrintable(opened.detail));
    return opened.ok() ? std::move(opened.value) : nullptr;
}

void TestWorkstationDirectory::opening_data()
{
    QTest::addColumn<Connection>("connection");
    QTest::addColumn<DirectoryOutcome>("code");
    // For a failure this is a piece of the error text, for a server that opens it is the base
    // expected in connection(), and for a store that opens it is empty and not looked at.
    QTest::addColumn<QString>("said"); // in the error, or the base found
    // The connection's tree is the caller's to check against the directory's own.
    const auto store = [&](const QString& file) {
        // The tree is named OTHER on purpose: opening must succeed all the same, and opening()
        // then expects treeName() to give ACME, the store's own name.
        return Connection{u"OTHER"_s, m_dir.filePath(file), {}, u"store"_s};
    };
    QTest::newRow("the tree's store") << store(u"acme.kdir"_s) << DirectoryOutcome::Done << QString();
    QTest::newRow("no file there") << store(u"none.kdir"_s) << DirectoryOutcome::NoDirectory << u"none.kdir"_s;
    QTest::newRow("not a store") << store(u"garbage.kdir"_s) << DirectoryOutcome::Unavailable << u"garbage.kdir"_s;
    // A copy of the connection that opens in the first row, with only the base added, so the base
    // alone can be the cause of the refusal.
    Connection storeWithBase = store(u"acme.kdir"_s);
    storeWithBase.base = u"o=ACME"_s;
    QTest::newRow("a store with a server's setting") << storeWithBase << DirectoryOutcome::BadSettings
                                                     << u"a directory store has no base"_s;
    // A line of the connections file that a later program wrote.
    Connection later = store(u"acme.kdir"_s);
    // The address still names a good store, so the failure must come from the kind and not from
    // the file.
    later.kind = u"beacon"_s;
    QTest::newRow("a kind this program cannot reach")
        << later << DirectoryOutcome::Unavailable << u"names a kind of directory this program cannot reach (\"beacon\")"_s;

    const auto server = [&](const QString& uris, const QString& base, bool startTls = false, const QString& ca = {}) {
        return Connection{u"ACME"_s, uris, {}, u"ldap"_s, base, startTls, ca};
    };
    const QString base = m_slapd.base();
    QTest::newRow("over ldapi") << server(m_slapd.ldapiUri(), base) << DirectoryOutcome::Done << base;
    // The expected base is the fixture's although none was given: the directory has to find it by
    // asking the server.
    QTest::newRow("no base: the server's one tree") << server(m_slapd.ldapiUri(), {}) << DirectoryOutcome::Done << base;
    QTest::newRow("StartTLS") << server(m_slapd.ldapUri(), base, true, m_slapd.caFile()) << DirectoryOutcome::Done
                              << base;
    QTest::newRow("ldaps") << server(m_slapd.ldapsUri(), base, false, m_slapd.caFile()) << DirectoryOutcome::Done << base;
    // The address is a list of URIs separated by a space, and success shows that the second is
    // tried when the first refuses. The ldapi URI is inserted last because it can hold escapes
    // such as %2F, which a later arg() would take for a place marker.
    QTest::newRow("the first URI down") << server(
        u"ldap://127.0.0.1:%1 %2"_s.arg(SlapdFixture::closedLoopbackPort()).arg(m_slapd.ldapiUri()), base)
                                        << DirectoryOutcome::Done << base;
    // The server answers but has no such tree, hence NoDirectory; in the next row no server
    // answers, hence Unavailable.
    QTest::newRow("no such base") << server(m_slapd.ldapiUri(), u"o=BETA"_s) << DirectoryOutcome::NoDirectory
                                  << u"o=BETA"_s;
    QTest::newRow("nothing answers") << server(u"ldap://127.0.0.1:%1"_s.arg(SlapdFixture::closedLoopbackPort()), base)
                                     << DirectoryOutcome::Unavailable << u"cannot be reached"_s;
    // The URI and base of the ldaps row without its CA file, so the certificate is the only thing
    // that can fail.
    QTest::newRow("a certificate no CA given vouches for")
        << server(m_slapd.ldapsUri(), base) << DirectoryOutcome::Unavailable << u"certificate"_s;
    // Refused as a bad setting, not as an unreachable server: the check has to come before any
    // attempt to connect. The row where nothing answers also uses plain ldap, but to loopback, and
    // gets as far as trying.
    QTest::newRow("plain ldap to another host")
        << server(u"ldap://192.0.2.7"_s, base) << DirectoryOutcome::BadSettings << u"unprotected"_s;
    QTest::newRow("not a URI") << server(u"http://example.org"_s, base) << DirectoryOutcome::BadSettings
                               << u"http://example.org"_s;
    // The server is up, so the missing file itself must be reported, as a bad setting and by name.
    QTest::newRow("no CA file there") << server(m_slapd.ldapsUri(), base, false, m_dir.filePath(u"none.pem"_s))
                                      << DirectoryOutcome::BadSettings << u"none.pem"_s;
    QTest::newRow("a base that is no DN")
        << server(m_slapd.ldapiUri(), u"ACME"_s) << DirectoryOutcome::BadSettings << u"not a DN"_s;
}

void TestWorkstationDirectory::opening()
{
    QFETCH(Connection, connection);
    QFETCH(DirectoryOutcome, code);
    QFETCH(QString, said);
    const auto opened = workstation::openWorkstationDirectory(connection);
    QCOMPARE(opened.outcome, code);
    // The outcome alone does not show that the failure had the expected cause, so the text must
    // also name the file, URI or setting at fault.
    if (code != DirectoryOutcome::Done) {
        QVERIFY(!opened.ok());
        QVERIFY2(opened.detail.contains(said), qPrintable(opened.detail));
        return;
    }
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    const workstation::WorkstationDirectory& directory = *opened.value;
    // A store answers with its own tree name and its file path in the platform's notation. A
    // server keeps the tree name and the address as the connection gave them, including a list of
    // two URIs.
    if (connection.kind == u"store"_s) {
        QCOMPARE(directory.treeName(), u"ACME"_s);
        QCOMPARE(directory.location(), QDir::toNativeSeparators(connection.address));
        return;
    }
    // What a login records: the tree as named, the servers, and the base found.
    QCOMPARE(directory.treeName(), connection.tree);
    QCOMPARE(directory.location(), connection.address);
    const Connection reached = directory.connection();
    QCOMPARE(reached.kind, u"ldap"_s);
    // With an empty base in the connection this must still be the base found, so that the
    // connection returned can be recorded and used again.
    QCOMPARE(reached.base, said);
    QCOMPARE(reached.startTls, connection.startTls);
    QCOMPARE(reached.caFile, connection.caFile);
    // A short name needs a search, so this shows that the opened connection can really be used,
    // over TLS as well.
    QVERIFY(directory.resolve(u"HDESK"_s).ok());
}

void TestWorkstationDirectory::resolvesTheNameFormsOfALogin_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<DirectoryOutcome>("code");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<bool>("isUser");
    for (const Kind kind : {Kind::Store, Kind::Server}) {
        // Returns a pointer because QTestData cannot be copied, and a lambda returning auto would
        // try to. The temporary row name may die here, since newRow() keeps its own copy.
        const auto row = [&](const char* title) { return &QTest::newRow(rowName(kind, title).constData()); };
        const auto found = [&](const char* title, const QString& name, const QString& typed, const QString& dotted,
                               bool isUser) {
            *row(title) << kind << name << DirectoryOutcome::Done << typed << dotted << isUser;
        };
        // The last three values are only fillers: each row must fill every column, and the test
        // stops before reading them when the code is not Done.
        const auto failed = [&](const char* title, const QString& name, DirectoryOutcome code) {
            *row(title) << kind << name << code << QString() << QString() << false;
        };
        const QString hdeskDotted = u"HDESK.IT.HQ.ACME"_s;
        found("short", u"hdesk"_s, HdeskTyped, hdeskDotted, true);
        found("dotted, any case", u"Hdesk.It.Hq.Acme"_s, HdeskTyped, hdeskDotted, true);
        found("dotted, leading dot", u".HDESK.IT.HQ.ACME"_s, HdeskTyped, hdeskDotted, true);
        found("typed", HdeskTyped, HdeskTyped, hdeskDotted, true);
        // With the escapes resolved the name reads DS:\\ACME\CN=HDESK.OU=IT.OU=HQ.O=ACME, the
        // tree's name followed by the typed form.
        found("full", u"DS:\\\\ACME\\"_s + HdeskTyped, HdeskTyped, hdeskDotted, true);
        found("a group by its dotted name", u"STAFF.ACME"_s, u"CN=STAFF.O=ACME"_s, u"STAFF.ACME"_s, false);
        found("a unit", u"IT.HQ.ACME"_s, u"OU=IT.OU=HQ.O=ACME"_s, u"IT.HQ.ACME"_s, false);
        // An anonymous search sees no group's name, only users' uid.
        if (kind == Kind::Store)
            found("a group by its short name", u"STAFF"_s, u"CN=STAFF.O=ACME"_s, u"STAFF.ACME"_s, false);
        else
            failed("a group by its short name", u"STAFF"_s, DirectoryOutcome::NotFound);
        // Two matches must be an error of their own; taking either one could log in the wrong
        // person.
        failed("a short name two users share", u"JSMITH"_s, DirectoryOutcome::Ambiguous);
        failed("nobody", u"NOBODY.ACME"_s, DirectoryOutcome::NotFound);
        failed("nobody, short", u"NOBODY"_s, DirectoryOutcome::NotFound);
        failed("another tree's full name", u"DS:\\\\BETA\\CN=HDESK.O=BETA"_s, DirectoryOutcome::NotFound);
        // Taken as a wildcard this would match HDESK. It has to be refused as a name, not answered
        // with whatever it matches.
        failed("a pattern", u"HD*"_s, DirectoryOutcome::BadName);
        failed("empty", QString(), DirectoryOutcome::BadName);
        // Outside input never widens a search or names another entry.
        failed("filter characters", u"HDESK)(|(objectClass"_s, DirectoryOutcome::NotFound);
        // Pasted unescaped into a DN, this would read as cn=HDESK below ou=IT, so the comma has to
        // count as part of the name.
        failed("DN characters", u"HDESK,ou=IT"_s, DirectoryOutcome::NotFound);
    }
}

void TestWorkstationDirectory::resolvesTheNameFormsOfALogin()
{
    QFETCH(Kind, kind);
    QFETCH(QString, name);
    QFETCH(DirectoryOutcome, code);
    QFETCH(QString, typed);
    QFETCH(QString, dotted);
    QFETCH(bool, isUser);
    const auto directory = open(kind);
    QVERIFY(directory);
    const auto entry = directory->resolve(name);
    // QVERIFY2 instead of QCOMPARE, so that a mismatch prints the directory's own explanation.
    QVERIFY2(entry.outcome == code, qPrintable(entry.detail));
    if (code != DirectoryOutcome::Done) {
        QVERIFY(!entry.ok());
        QVERIFY(!entry.detail.isEmpty());
        return;
    }
    QVERIFY(entry.ok());
    QCOMPARE(entry.value.typed, typed);
    QCOMPARE(entry.value.dotted, dotted);
    QCOMPARE(entry.value.isUser, isUser);
}

void TestWorkstationDirectory::checksALogin_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("password");
    QTest::addColumn<DirectoryOutcome>("code");
    QTest::addColumn<LoginOutcome>("outcome");
    const QString ppear = u"CN=PPEAR.OU=ORCHARD.OU=HQ.O=ACME"_s;
    const QString oldtemp = u"CN=OLDTEMP.OU=WAREHOUSE.O=ACME"_s;
    const QString right = m_password;
    // The added x makes it longer than the right password, so it is wrong even if the fixture's
    // password has no lower-case letters.
    const QString wrong = m_password.toUpper() + u'x';
    for (const Kind kind : {Kind::Store, Kind::Server}) {
        const bool server = kind == Kind::Server;
        // The code defaults to Done because a refused login is still a completed check. Where a
        // row gives another code, checksALogin() returns before comparing the outcome, and the
        // WrongPassword there is a filler.
        const auto row = [&](const char* title, const QString& typed, const QString& password, LoginOutcome outcome,
                             DirectoryOutcome code = DirectoryOutcome::Done) {
            QTest::newRow(rowName(kind, title).constData()) << kind << typed << password << code << outcome;
        };
        row("right password", HdeskTyped, right, LoginOutcome::Accepted);
        row("typed in any case", u"cn=hdesk.ou=it.ou=hq.o=acme"_s, right, LoginOutcome::Accepted);
        row("wrong password", HdeskTyped, wrong, LoginOutcome::WrongPassword);
        // An LDAP simple bind with a name and an empty password counts as unauthenticated, and a
        // server may answer it with success. It must not pass for a login.
        row("no password given", HdeskTyped, QString(), LoginOutcome::WrongPassword);
        // The password is the one the other users have; initTestCase() removed TRAINEE's from the
        // server and set none in the store.
        row("a user without a password", u"CN=TRAINEE.OU=IT.OU=HQ.O=ACME"_s, right, LoginOutcome::WrongPassword);
        row("locked by intruder detection", ppear, right, LoginOutcome::IntruderLocked);
        row("disabled", oldtemp, right, LoginOutcome::Disabled);
        // The store tells why only to someone who knows the password; the
        // server tells anyone that the account is locked.
        row("locked, wrong password", ppear, wrong,
            server ? LoginOutcome::IntruderLocked : LoginOutcome::WrongPassword);
        row("disabled, wrong password", oldtemp, wrong, server ? LoginOutcome::Disabled : LoginOutcome::WrongPassword);
        // The store does not hold a login to the password's expiry; the server does.
        row("expired, no grace logins left", u"CN=BPLUM.OU=NORTH.OU=SALES.O=ACME"_s, right,
            server ? LoginOutcome::PasswordExpired : LoginOutcome::Accepted);
        // The entry exists, so the check completes and refuses, as for a user without a password;
        // NotFound is kept for names that lead to no entry.
        row("a group", u"CN=STAFF.O=ACME"_s, right, LoginOutcome::WrongPassword);
        row("gone", u"CN=NOBODY.O=ACME"_s, right, LoginOutcome::WrongPassword, DirectoryOutcome::NotFound);
        row("outside the tree", u"CN=HDESK.O=BETA"_s, right, LoginOutcome::WrongPassword, DirectoryOutcome::NotFound);
        // resolve() finds this short name, but checkLogin() takes typed names only, so a login has
        // to resolve first and pass on the typed form it got.
        row("not a typed name", u"HDESK"_s, right, LoginOutcome::WrongPassword, DirectoryOutcome::NotFound);
    }
}

void TestWorkstationDirectory::checksALogin()
{
    QFETCH(Kind, kind);
    QFETCH(QString, typed);
    QFETCH(QString, password);
    QFETCH(DirectoryOutcome, code);
    QFETCH(LoginOutcome, outcome);
    const auto directory = open(kind);
    QVERIFY(directory);
    const auto checked = directory->checkLogin(typed, password);
    QVERIFY2(checked.outcome == code, qPrintable(checked.detail));
    if (code != DirectoryOutcome::Done) {
        QVERIFY(!checked.detail.isEmpty());
        return;
    }
    QCOMPARE(checked.value.outcome, outcome);
    // Holds for refused logins too. KCHERRY, the user whose password is marked for change, is in
    // no row and has tests of its own.
    QVERIFY(!checked.value.mustChange);
}

// A directory server says more about a password than a store: that it was set
// by someone else and must be changed, and how many grace logins an expired one
// has left.
void TestWorkstationDirectory::serverSaysWhatThePasswordNeeds()
{
    QString why;
    QVERIFY2(
        m_slapd.modify(u"dn: cn=KCHERRY,ou=HQ,o=ACME\nchangetype: modify\nreplace: pwdReset\npwdReset: TRUE\n"_s, &why),
        qPrintable(why));
    const auto directory = open(Kind::Server);
    QVERIFY(directory);
    // The password itself was not changed, so the login is accepted and the need to change it
    // comes as a flag beside that, not as a refusal.
    const auto reset = directory->checkLogin(u"CN=KCHERRY.OU=HQ.O=ACME"_s, m_password);
    QVERIFY2(reset.ok(), qPrintable(reset.detail));
    QCOMPARE(reset.value.outcome, LoginOutcome::Accepted);
    QVERIFY(reset.value.mustChange);

    // JQUINCE has used 4 of 6 grace logins; a password older than the policy's
    // 90 days makes the next login one more.
    QVERIFY2(m_slapd.modify(u"dn: cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME\nchangetype: modify\n"
                            "replace: pwdChangedTime\npwdChangedTime: 20200101000000Z\n"_s,
                            &why),
             qPrintable(why));
    // Of 6 grace logins 4 are used, and this one is the fifth, which leaves 6 - 5 = 1. Each
    // further login would use up another, so the check is made just once.
    const auto grace = directory->checkLogin(u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s, m_password);
    QVERIFY2(grace.ok(), qPrintable(grace.detail));
    QCOMPARE(grace.value.outcome, LoginOutcome::Accepted);
    QCOMPARE(grace.value.graceLoginsLeft, 1);
}

void TestWorkstationDirectory::storeSaysAHelpdeskPasswordMustChange()
{
    const QString kcherry = u"CN=KCHERRY.OU=HQ.O=ACME"_s;
    // Returns a bool because QVERIFY cannot return from a lambda that has a result. The store
    // handle is local, so it is gone before the directory under test opens the same file.
    const auto setFor = [&](bool mustChange) {
        auto store = directory::DirectoryStore::open(m_store, directory::DirectoryStore::Mode::ReadWrite);
        if (!store.ok())
            return false;
        const auto user = store.value->findByTyped(kcherry);
        return user.ok() && store.value->setPassword(user.value->id, m_password, {}, mustChange).ok();
    };
    // The order matters: the second pass sets the same password without the flag and so shows that
    // the mark from the first pass is cleared, not merely absent.
    for (const bool mustChange : {true, false}) {
        QVERIFY(setFor(mustChange));
        const auto directory = open(Kind::Store);
        QVERIFY(directory);
        const auto checked = directory->checkLogin(kcherry, m_password);
        QVERIFY2(checked.ok(), qPrintable(checked.detail));
        QCOMPARE(checked.value.outcome, LoginOutcome::Accepted);
        QCOMPARE(checked.value.mustChange, mustChange);
    }
}

// The directory keeps one connection for its lookups; a server that went away
// and came back is reached again, and one that is gone is said to be so.
void TestWorkstationDirectory::serverGoneAndBack()
{
    const auto directory = open(Kind::Server);
    QVERIFY(directory);
    // Makes sure the lookup connection has been used before the server stops, so the next lookup
    // meets a connection that has gone dead.
    QVERIFY(directory->resolve(u"HDESK"_s).ok());
    QString why;
    QVERIFY2(m_slapd.stop(&why), qPrintable(why));
    const auto gone = directory->resolve(u"HDESK"_s);
    QCOMPARE(gone.outcome, DirectoryOutcome::Unavailable);
    // The login check must also report the lost server, as Unavailable and with its address, and
    // not as a wrong password.
    const auto noLogin = directory->checkLogin(HdeskTyped, m_password);
    QCOMPARE(noLogin.outcome, DirectoryOutcome::Unavailable);
    QVERIFY2(noLogin.detail.contains(m_slapd.ldapiUri()), qPrintable(noLogin.detail));
    QVERIFY2(m_slapd.restart(&why), qPrintable(why));
    // The same directory object as before the stop, with no new open(): it has to replace its dead
    // connection by itself, for lookups and then for logins.
    QVERIFY(directory->resolve(u"HDESK"_s).ok());
    const auto back = directory->checkLogin(HdeskTyped, m_password);
    QVERIFY2(back.ok(), qPrintable(back.detail));
    QCOMPARE(back.value.outcome, LoginOutcome::Accepted);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestWorkstationDirectory)
#include "tst_workstationdirectory.moc"
