// The command-line tools as built: kestra-dir (import, passwd, list) and dslogin
// (log in, refusals that write nothing, log out). The connections file goes to a
// temporary runtime folder.
#include "Connections.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString KestraDir = QString::fromUtf8(KESTRA_DIR_BIN);
const QString DsLogin = QString::fromUtf8(DSLOGIN_BIN);
const QString DemoLdif = QString::fromUtf8(KESTRA_DEMO_LDIF);

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestDirectoryTools : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_store;

    QString runtimeDir() const { return m_dir.filePath(u"run"_s); }
    QString connectionsFile() const { return runtimeDir() + u"/kestra/connections"_s; }

    Run run(const QString& program, const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir());
        env.insert(u"XDG_DATA_HOME"_s, m_dir.filePath(u"data-home"_s));
        env.insert(u"XDG_DATA_DIRS"_s, m_dir.filePath(u"data-dirs"_s));
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000))
            return {};
        return Run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                   QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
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
        const Run imported = run(KestraDir, {u"import"_s, m_store, DemoLdif});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
        QVERIFY(imported.out.contains(u"12 users"_s));
        const Run passwd = run(KestraDir, {u"passwd"_s, m_store, u"HDESK.IT.HQ.ACME"_s}, "Help me 42\n");
        QVERIFY2(passwd.exitCode == 0, qPrintable(passwd.err));
        const Run locked = run(KestraDir, {u"passwd"_s, m_store, u"PPEAR.ORCHARD.HQ.ACME"_s}, "Pear tree 7\n");
        QVERIFY2(locked.exitCode == 0, qPrintable(locked.err));
        const Run disabled = run(KestraDir, {u"passwd"_s, m_store, u"OLDTEMP.WAREHOUSE.ACME"_s}, "Harvest 25\n");
        QVERIFY2(disabled.exitCode == 0, qPrintable(disabled.err));
    }

    void init() { QFile::remove(connectionsFile()); }

    void kestraDirCommands()
    {
        const Run list = run(KestraDir, {u"list"_s, m_store, u"*QUINCE"_s});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.out, u"user  JQUINCE.ORCHARD.HQ.ACME\nuser  MQUINCE.WAREHOUSE.ACME\n"_s);

        QCOMPARE(run(KestraDir, {u"passwd"_s, m_store, u"NOBODY.ACME"_s}, "x\n").exitCode, 1);
        const Run ambiguous = run(KestraDir, {u"passwd"_s, m_store, u"JSMITH"_s}, "long enough\n");
        QCOMPARE(ambiguous.exitCode, 1);
        QVERIFY(ambiguous.err.contains(u"JSMITH.SALES.ACME"_s));
        const Run noInput = run(KestraDir, {u"passwd"_s, m_store, u"KCHERRY"_s});
        QCOMPARE(noInput.exitCode, 1);
        QVERIFY(noInput.err.contains(u"No password"_s));

        QCOMPARE(run(KestraDir, {u"import"_s, m_store, DemoLdif}).exitCode, 1); // store exists
        QCOMPARE(run(KestraDir, {u"frobnicate"_s}).exitCode, 2);
    }

    void loginWritesConnection()
    {
        const Run r = run(DsLogin, {u"--store"_s, m_store, u"ACME"_s, u"HDESK.IT.HQ.ACME"_s}, "Help me 42\n");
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
        QCOMPARE(run(DsLogin, {u"--logout"_s, u"ACME"_s}).exitCode, 2);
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
        QTest::newRow("unknown tree") << QStringList{u"OTHER"_s, u"HDESK"_s} << QByteArray("x\n") << 2
                                      << u"No directory store is known for the tree OTHER"_s;
        QTest::newRow("store of another tree") << QStringList{u"--store"_s, store, u"OTHER"_s, u"HDESK"_s}
                                               << QByteArray("x\n") << 2 << u"holds the tree ACME"_s;
        QTest::newRow("missing store") << QStringList{u"--store"_s, m_dir.filePath(u"none.kdir"_s), u"ACME"_s,
                                                      u"HDESK"_s}
                                       << QByteArray("x\n") << 2 << u"does not exist"_s;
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
                                              << QByteArray("Help me 42\n") << 2 << u"is not a tree name"_s;
        QTest::newRow("no user") << QStringList{u"ACME"_s} << QByteArray() << 1 << u"Usage"_s;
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

        const Run r = run(DsLogin, args, input);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!QFile::exists(connectionsFile()));
    }

    // A connections file of a version this dslogin does not know is neither
    // half-read nor overwritten: logging in and out are refused.
    void newerConnectionsFileIsLeftAlone()
    {
        const QByteArray newer = "kestra-connections 2\nsomething this version cannot read\n";
        QDir().mkpath(QFileInfo(connectionsFile()).absolutePath());
        QFile file(connectionsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(newer);
        file.close();
        QVERIFY(QFile::setPermissions(connectionsFile(), QFile::ReadOwner | QFile::WriteOwner));

        const Run login = run(DsLogin, {u"--store"_s, m_store, u"ACME"_s, u"HDESK"_s}, "Help me 42\n");
        QCOMPARE(login.exitCode, 7);
        QVERIFY2(login.err.contains(u"of version \"2\""_s), qPrintable(login.err));
        QCOMPARE(run(DsLogin, {u"--logout"_s, u"ACME"_s}).exitCode, 7);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), newer);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryTools)
#include "tst_directorytools.moc"
