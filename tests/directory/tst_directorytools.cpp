// The command-line tools as built: kestra-dir (import, passwd, list) and dslogin
// (log in, refusals that write nothing, log out), against a store and against a
// real slapd with the demo tree; and how every tool, kestrad too, answers --help
// and a command line it cannot use. The connections file goes to a temporary
// runtime folder.
#include "Connections.h"
#include "SlapdFixture.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using testsupport::ProcessRun;

namespace {

const QString KestraDir = QString::fromUtf8(KESTRA_DIR_BIN);
const QString DsLogin = QString::fromUtf8(DSLOGIN_BIN);
const QString Kestrad = QString::fromUtf8(KESTRAD_BIN);
const QString DemoLdif = QString::fromUtf8(KESTRA_DEMO_LDIF);

} // namespace

class TestDirectoryTools : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_store;
    SlapdFixture m_slapd;

    QString runtimeDir() const { return m_dir.filePath(u"run"_s); }
    QString connectionsFile() const { return runtimeDir() + u"/kestra/connections"_s; }

    ProcessRun run(const QString& program, const QStringList& args, const QByteArray& input = {},
                   const QString& workingDir = {})
    {
        testsupport::ProcessSetup setup;
        setup.input = input;
        setup.workingDirectory = workingDir;
        setup.environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir());
        setup.environment.insert(u"XDG_DATA_HOME"_s, m_dir.filePath(u"data-home"_s));
        setup.environment.insert(u"XDG_DATA_DIRS"_s, m_dir.filePath(u"data-dirs"_s));
        return testsupport::runProcess(program, args, setup);
    }

    QList<Connection> connections() const
    {
        auto read = readConnections(connectionsFile());
        return read.ok ? read.connections : QList<Connection>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(runtimeDir()));
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_store = m_dir.filePath(u"acme.kdir"_s);
        const ProcessRun imported = run(KestraDir, {u"import"_s, m_store, DemoLdif});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
        QVERIFY(imported.out.contains(u"12 users"_s));
        const ProcessRun passwd = run(KestraDir, {u"passwd"_s, m_store, u"HDESK.IT.HQ.ACME"_s}, "Help me 42\n");
        QVERIFY2(passwd.exitCode == 0, qPrintable(passwd.err));
        const ProcessRun locked = run(KestraDir, {u"passwd"_s, m_store, u"PPEAR.ORCHARD.HQ.ACME"_s}, "Pear tree 7\n");
        QVERIFY2(locked.exitCode == 0, qPrintable(locked.err));
        const ProcessRun disabled = run(KestraDir, {u"passwd"_s, m_store, u"OLDTEMP.WAREHOUSE.ACME"_s}, "Harvest 25\n");
        QVERIFY2(disabled.exitCode == 0, qPrintable(disabled.err));
        QString why;
        QVERIFY2(m_slapd.start(&why), qPrintable(why));
    }

    void init() { QFile::remove(connectionsFile()); }

    void kestraDirCommabeacon()
    {
        const ProcessRun list = run(KestraDir, {u"list"_s, m_store, u"*QUINCE"_s});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.out, u"user  JQUINCE.ORCHARD.HQ.ACME\nuser  MQUINCE.WAREHOUSE.ACME\n"_s);

        QCOMPARE(run(KestraDir, {u"passwd"_s, m_store, u"NOBODY.ACME"_s}, "x\n").exitCode, 1);
        const ProcessRun ambiguous = run(KestraDir, {u"passwd"_s, m_store, u"JSMITH"_s}, "long enough\n");
        QCOMPARE(ambiguous.exitCode, 1);
        QVERIFY(ambiguous.err.contains(u"JSMITH.SALES.ACME"_s));
        const ProcessRun noInput = run(KestraDir, {u"passwd"_s, m_store, u"KCHERRY"_s});
        QCOMPARE(noInput.exitCode, 1);
        QVERIFY(noInput.err.contains(u"No password"_s));

        QCOMPARE(run(KestraDir, {u"import"_s, m_store, DemoLdif}).exitCode, 1); // store exists
        QCOMPARE(run(KestraDir, {u"frobnicate"_s}).exitCode, 2);
    }

    void loginWritesConnection()
    {
        const ProcessRun r = run(DsLogin, {u"--store"_s, m_store, u"ACME"_s, u"HDESK.IT.HQ.ACME"_s}, "Help me 42\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QList<Connection> list = connections();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().tree, u"ACME"_s);
        QCOMPARE(list.first().address, QFileInfo(m_store).absoluteFilePath());
        QCOMPARE(list.first().fullName, u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s);

        // Again without --store and with the short name: the recorded store is used.
        QCOMPARE(run(DsLogin, {u"acme"_s, u"hdesk"_s}, "Help me 42\n").exitCode, 0);
        QCOMPARE(connections().size(), 1);

        QCOMPARE(run(DsLogin, {u"--logout"_s, u"ACME"_s}).exitCode, 0);
        QVERIFY(connections().isEmpty());
        QCOMPARE(run(DsLogin, {u"--logout"_s, u"ACME"_s}).exitCode, 8);
    }

    void loginRefusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString store = m_dir.filePath(u"acme.kdir"_s);
        QTest::newRow("wrong password") << QStringList{u"--store"_s, store, u"ACME"_s, u"HDESK.IT.HQ.ACME"_s}
                                        << QByteArray("help me 42\n") << 5 << u"Wrong password"_s;
        QTest::newRow("no password given") << QStringList{u"--store"_s, store, u"ACME"_s, u"HDESK.IT.HQ.ACME"_s}
                                           << QByteArray() << 5 << u"Not logged in"_s;
        QTest::newRow("user without password") << QStringList{u"--store"_s, store, u"ACME"_s, u"KCHERRY"_s}
                                               << QByteArray("anything\n") << 5 << u"Wrong password"_s;
        QTest::newRow("unknown user") << QStringList{u"--store"_s, store, u"ACME"_s, u"NOBODY.ACME"_s}
                                      << QByteArray("x\n") << 4 << u"NOBODY.ACME"_s;
        QTest::newRow("group, not user") << QStringList{u"--store"_s, store, u"ACME"_s, u"STAFF.ACME"_s}
                                         << QByteArray("x\n") << 4 << u"not a user"_s;
        QTest::newRow("unknown tree") << QStringList{u"OTHER"_s, u"HDESK"_s} << QByteArray("x\n") << 8
                                      << u"No directory store is known for the tree OTHER"_s;
        QTest::newRow("store of another tree") << QStringList{u"--store"_s, store, u"OTHER"_s, u"HDESK"_s}
                                               << QByteArray("x\n") << 8 << u"holds the tree ACME"_s;
        QTest::newRow("missing store") << QStringList{u"--store"_s, m_dir.filePath(u"none.kdir"_s), u"ACME"_s,
                                                      u"HDESK"_s}
                                       << QByteArray("x\n") << 8 << u"does not exist"_s;
        QTest::newRow("corrupt store") << QStringList{u"--store"_s, m_dir.filePath(u"garbage.kdir"_s), u"ACME"_s,
                                                      u"HDESK"_s}
                                       << QByteArray("x\n") << 3 << u"not a directory store"_s;
        QTest::newRow("locked out") << QStringList{u"--store"_s, store, u"ACME"_s, u"PPEAR.ORCHARD.HQ.ACME"_s}
                                    << QByteArray("Pear tree 7\n") << 6 << u"intruder lockout"_s;
        QTest::newRow("disabled") << QStringList{u"--store"_s, store, u"ACME"_s, u"OLDTEMP"_s}
                                  << QByteArray("Harvest 25\n") << 6 << u"is disabled"_s;
        QTest::newRow("disabled, wrong password") << QStringList{u"--store"_s, store, u"ACME"_s, u"OLDTEMP"_s}
                                                  << QByteArray("harvest 25\n") << 5 << u"Wrong password"_s;
        QTest::newRow("tree name with a dot") << QStringList{u"--store"_s, store, u"AC.ME"_s, u"HDESK"_s}
                                              << QByteArray("Help me 42\n") << 8 << u"is not a tree name"_s;
        QTest::newRow("no user") << QStringList{u"ACME"_s} << QByteArray() << 2 << u"Usage"_s;
    }
    void loginRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFile garbage(m_dir.filePath(u"garbage.kdir"_s));
        QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
        garbage.write(QByteArray(4096, '\x5a'));
        garbage.close();

        const ProcessRun r = run(DsLogin, args, input);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!QFile::exists(connectionsFile()));
    }

    // A login to a directory server records the server, its base and TLS
    // settings; the next login to the tree without options goes there again.
    void ldapLoginWritesConnection()
    {
        const QByteArray password = m_slapd.userPassword().toUtf8() + '\n';
        // The CA file as given relative to the working folder is recorded in full.
        const QString caDir = QFileInfo(m_slapd.caFile()).absolutePath();
        const ProcessRun r = run(DsLogin,
                                 {u"--ldap"_s, m_slapd.ldapUri(), u"--starttls"_s, u"--ca-file"_s,
                                  QFileInfo(m_slapd.caFile()).fileName(), u"ACME"_s, u"hdesk"_s},
                                 password, caDir);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(u"Logged in to the tree ACME as CN=HDESK.OU=IT.OU=HQ.O=ACME"_s), qPrintable(r.out));
        QList<Connection> list = connections();
        QCOMPARE(list.size(), 1);
        const Connection& c = list.first();
        QCOMPARE(c.kind, u"ldap"_s);
        QCOMPARE(c.tree, u"ACME"_s);
        QCOMPARE(c.address, m_slapd.ldapUri());
        QCOMPARE(c.base, m_slapd.base()); // the server's one tree, as none was named
        QVERIFY(c.startTls);
        QCOMPARE(c.caFile, m_slapd.caFile());
        QCOMPARE(c.fullName, u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s);
        QFile file(connectionsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readLine(), QByteArray("kestra-connections 2\n"));
        file.close();

        // Again, by dotted name and without options: the recorded server is used.
        QCOMPARE(run(DsLogin, {u"acme"_s, u"JQUINCE.ORCHARD.HQ.ACME"_s}, password).exitCode, 0);
        list = connections();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().address, m_slapd.ldapUri());
        QCOMPARE(list.first().fullName, u"DS:\\\\ACME\\CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s);

        // A store login to the same tree takes its line over.
        QCOMPARE(run(DsLogin, {u"--store"_s, m_store, u"ACME"_s, u"HDESK"_s}, "Help me 42\n").exitCode, 0);
        QCOMPARE(connections().first().kind, u"store"_s);
        QCOMPARE(run(DsLogin, {u"--logout"_s, u"ACME"_s}).exitCode, 0);
        QVERIFY(connections().isEmpty());
    }

    void ldapLoginRefusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QByteArray right = m_slapd.userPassword().toUtf8() + '\n';
        const QByteArray wrong = "not " + right;
        const QStringList ldapi{u"--ldap"_s, m_slapd.ldapiUri()};
        const QStringList ldaps{u"--ldap"_s, m_slapd.ldapsUri(), u"--ca-file"_s, m_slapd.caFile()};
        QTest::newRow("wrong password") << ldapi + QStringList{u"ACME"_s, u"JQUINCE"_s} << wrong << 5
                                        << u"Wrong password for JQUINCE.ORCHARD.HQ.ACME"_s;
        QTest::newRow("no password given")
            << ldapi + QStringList{u"ACME"_s, u"JQUINCE"_s} << QByteArray() << 5 << u"Not logged in"_s;
        QTest::newRow("locked out") << ldaps + QStringList{u"ACME"_s, u"PPEAR"_s} << right << 6
                                    << u"intruder lockout"_s;
        QTest::newRow("locked out, wrong password")
            << ldapi + QStringList{u"ACME"_s, u"PPEAR"_s} << wrong << 6 << u"intruder lockout"_s;
        QTest::newRow("disabled") << ldapi + QStringList{u"ACME"_s, u"OLDTEMP"_s} << right << 6 << u"is disabled"_s;
        QTest::newRow("password expired")
            << ldapi + QStringList{u"ACME"_s, u"BPLUM"_s} << right << 6 << u"has expired"_s;
        QTest::newRow("unknown user") << ldapi + QStringList{u"ACME"_s, u"NOBODY"_s} << right << 4
                                      << u"no user NOBODY"_s;
        QTest::newRow("a short name two users share")
            << ldapi + QStringList{u"ACME"_s, u"JSMITH"_s} << right << 4 << u"JSMITH.WAREHOUSE.ACME"_s;
        QTest::newRow("group, not user") << ldapi + QStringList{u"ACME"_s, u"STAFF.ACME"_s} << right << 4
                                         << u"not a user"_s;
        QTest::newRow("server not answering")
            << QStringList{u"--ldap"_s, u"ldap://127.0.0.1:%1"_s.arg(SlapdFixture::closedLoopbackPort()), u"ACME"_s,
                           u"HDESK"_s}
            << right << 3 << u"cannot be reached"_s;
        QTest::newRow("certificate nobody vouches for")
            << QStringList{u"--ldap"_s, m_slapd.ldapsUri(), u"ACME"_s, u"HDESK"_s} << right << 3 << u"certificate"_s;
        QTest::newRow("password unprotected")
            << QStringList{u"--ldap"_s, u"ldap://192.0.2.7"_s, u"ACME"_s, u"HDESK"_s} << right << 1 << u"unprotected"_s;
        QTest::newRow("no such base") << ldapi + QStringList{u"--base"_s, u"o=BETA"_s, u"ACME"_s, u"HDESK"_s} << right
                                      << 8 << u"holds no tree o=BETA"_s;
        QTest::newRow("a tree the server does not hold") << ldapi + QStringList{u"NOSUCHTREE"_s, u"HDESK"_s} << right
                                                         << 8 << u"holds the tree ACME, not NOSUCHTREE"_s;
        QTest::newRow("a base of another tree than named")
            << ldapi + QStringList{u"--base"_s, u"o=ACME"_s, u"BETA"_s, u"HDESK"_s} << right << 8
            << u"holds the tree ACME, not BETA"_s;
        QTest::newRow("store and server at once")
            << ldapi + QStringList{u"--store"_s, m_store, u"ACME"_s, u"HDESK"_s} << right << 2 << u"Usage"_s;
        QTest::newRow("server settings without a server")
            << QStringList{u"--starttls"_s, u"ACME"_s, u"HDESK"_s} << right << 2 << u"Usage"_s;
    }
    void ldapLoginRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const ProcessRun r = run(DsLogin, args, input);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!QFile::exists(connectionsFile()));
    }

    // A server whose policy does not report lockouts bibeacon a locked account
    // like a wrong password; dslogin still tells locked, disabled and wrong apart.
    void ldapLockStateWithoutLockoutReports_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("locked, right password") << u"PPEAR"_s << true << 6 << u"intruder lockout"_s;
        QTest::newRow("locked, wrong password") << u"PPEAR"_s << false << 6 << u"intruder lockout"_s;
        QTest::newRow("disabled") << u"OLDTEMP"_s << true << 6 << u"is disabled"_s;
        QTest::newRow("not locked, wrong password") << u"JQUINCE"_s << false << 5 << u"Wrong password"_s;
        QTest::newRow("not locked, right password") << u"JQUINCE"_s << true << 0 << QString();
    }
    void ldapLockStateWithoutLockoutReports()
    {
        QFETCH(QString, user);
        QFETCH(bool, rightPassword);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString config = u"dn: olcOverlay={1}ppolicy,olcDatabase={1}mdb,cn=config\nchangetype: modify\n"
                               "replace: olcPPolicyUseLockout\nolcPPolicyUseLockout: %1\n"_s;
        QString why;
        QVERIFY2(m_slapd.modify(config.arg(u"FALSE"_s), &why), qPrintable(why));
        const QByteArray password =
            (rightPassword ? QByteArray() : QByteArray("not ")) + m_slapd.userPassword().toUtf8();
        const ProcessRun r = run(DsLogin, {u"--ldap"_s, m_slapd.ldapiUri(), u"ACME"_s, user}, password + '\n');
        QVERIFY2(m_slapd.modify(config.arg(u"TRUE"_s), &why), qPrintable(why));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.exitCode, exitCode);
    }

    // Every tool: --help prints the usage on standard output and exits 0; a
    // command line it cannot use is said on standard error with exit 2.
    void helpAndUsageErrors_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("dslogin --help") << DsLogin << QStringList{u"--help"_s} << 0;
        QTest::newRow("dslogin, unknown option") << DsLogin << QStringList{u"--frobnicate"_s, u"ACME"_s, u"X"_s} << 2;
        QTest::newRow("kestra-dir --help") << KestraDir << QStringList{u"--help"_s} << 0;
        QTest::newRow("kestra-dir, nothing to do") << KestraDir << QStringList() << 2;
        QTest::newRow("kestrad --help") << Kestrad << QStringList{u"--help"_s} << 0;
        QTest::newRow("kestrad, unknown option") << Kestrad << QStringList{u"--frobnicate"_s} << 2;
        QTest::newRow("kestrad, stray argument") << Kestrad << QStringList{u"kestrad.conf"_s} << 2;
    }
    void helpAndUsageErrors()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const ProcessRun r = run(program, args);
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY2(r.out.contains(u"Usage:"_s) && r.out.contains(u"--help"_s), qPrintable(r.out));
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        } else {
            QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
            QVERIFY2(!r.err.isEmpty(), "a usage error says nothing");
        }
    }

    // A connections file of a version this dslogin does not know is neither
    // half-read nor overwritten: logging in and out are refused.
    void newerConnectionsFileIsLeftAlone()
    {
        const QByteArray newer = "kestra-connections 99\nsomething this version cannot read\n";
        QDir().mkpath(QFileInfo(connectionsFile()).absolutePath());
        QFile file(connectionsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(newer);
        file.close();
        QVERIFY(QFile::setPermissions(connectionsFile(), QFile::ReadOwner | QFile::WriteOwner));

        const ProcessRun login = run(DsLogin, {u"--store"_s, m_store, u"ACME"_s, u"HDESK"_s}, "Help me 42\n");
        QCOMPARE(login.exitCode, 7);
        QVERIFY2(login.err.contains(u"of version \"99\""_s), qPrintable(login.err));
        QCOMPARE(run(DsLogin, {u"--logout"_s, u"ACME"_s}).exitCode, 7);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), newer);
    }

    // A tree of a kind of directory that a later program logged in to: this
    // dslogin says it cannot reach it, and keeps its line when it logs in
    // to another tree.
    void aKindThisProgramCannotReachIsKept()
    {
        const QByteArray later = "BEACON\tbeacon\tbeacon://h\tDS:\\\\BEACON\\CN=X.O=BEACON\tO=BEACON\tno\t\n";
        QDir().mkpath(QFileInfo(connectionsFile()).absolutePath());
        QFile file(connectionsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kestra-connections 4\n" + later);
        file.close();
        QVERIFY(QFile::setPermissions(connectionsFile(), QFile::ReadOwner | QFile::WriteOwner));

        const ProcessRun refused = run(DsLogin, {u"BEACON"_s, u"X"_s}, "Help me 42\n");
        QCOMPARE(refused.exitCode, 3);
        QVERIFY2(refused.err.contains(u"cannot reach (\"beacon\")"_s), qPrintable(refused.err));

        QCOMPARE(run(DsLogin, {u"--store"_s, m_store, u"ACME"_s, u"HDESK"_s}, "Help me 42\n").exitCode, 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        QVERIFY2(after.startsWith(QByteArray("kestra-connections 4\n" + later + "ACME\tstore\t")), after.constData());
    }
};

QTEST_GUILESS_MAIN(TestDirectoryTools)
#include "tst_directorytools.moc"
