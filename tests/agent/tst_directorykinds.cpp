// The registry of directory kinds: the configuration asks it and names no kind,
// a setting of another kind is said and passed over, a kind that only a test
// build registers (the in-memory directory) is served by kestrad end to end,
// and the rules every directory server shares (one DN comparison for all).
#include "AgentConfig.h"
#include "DirectoryKind.h"
#include "KestraVersion.h"
#include "LdifImport.h"
#include "MemoryDirectoryKind.h"
#include "Process.h"
#include "ResponseFile.h"
#include "ServerDirectory.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::readFile;
using testsupport::requestBytes;
using testsupport::valuesOf;
using testsupport::writeFile;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;

} // namespace

class TestDirectoryKinds : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    QString configWith(const QString& lines)
    {
        const QString scan = m_tmp.filePath(u"scan"_s);
        QDir().mkpath(scan);
        const QString path = m_tmp.filePath(u"kestrad.conf"_s);
        const QString text =
            u"seed = 17\nscan_directory = %1\naudit_log = %2\nrescan_seconds = 0.2\naccount.%3 = %4\n"_s.arg(
                scan, m_tmp.filePath(u"audit.log"_s), platform::currentAccountName(), kHdesk)
            + lines;
        return writeFile(path, text.toUtf8()) ? path : QString();
    }

private Q_SLOTS:
    void builtInKinds()
    {
        const DirectoryKinds& kinds = builtInDirectoryKinds();
        QCOMPARE(directoryKindNames(kinds), u"store, ldap or ad"_s);
        QVERIFY(findDirectoryKind(kinds, u"LDAP"));
        QVERIFY(!findDirectoryKind(kinds, u"memory"));
        const AgentDirectoryKind* ad = findDirectoryKind(kinds, u"ad");
        QVERIFY(ad->declares(u"AD_HELPDESK_GROUP.SALES.ACME"_s));
        QVERIFY(!ad->declares(u"ad_helpdesk_group."_s)); // a family needs a member
        QVERIFY(!ad->declares(u"ldap_default_policy"_s));
    }

    void settingsOfTheKinds_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("error");   // "" when the file is good
        QTest::addColumn<QString>("warning"); // what is said at start-up
        const QString store = u"store = %1\n"_s.arg(m_tmp.filePath(u"none.kdir"_s));
        QTest::newRow("store") << store << QString() << QString();
        QTest::newRow("store not set") << u"directory = store\n"_s << u"store is not set"_s << QString();
        QTest::newRow("a setting of ldap beside a store")
            << store + u"ldap_uri = ldaps://a.example.org\n"_s << QString() << u"a setting of directory = ldap"_s;
        QTest::newRow("a setting of ad beside a store")
            << store + u"ad_protected_group = CN=X,DC=a\n"_s << QString() << u"a setting of directory = ad"_s;
        QTest::newRow("no kind declares it") << store + u"ldap_urii = x\n"_s << u"unknown setting"_s << QString();
        QTest::newRow("a kind kestrad does not know")
            << u"directory = memory\n"_s << u"the directory is store, ldap or ad"_s << QString();
    }

    void settingsOfTheKinds()
    {
        QFETCH(QString, lines);
        QFETCH(QString, error);
        QFETCH(QString, warning);
        const QString path = configWith(lines);
        QVERIFY(!path.isEmpty());
        const ConfigResult r = loadAgentConfig(path);
        if (!error.isEmpty()) {
            QVERIFY(!r.ok);
            QVERIFY2(r.message.contains(error), qPrintable(r.message));
            return;
        }
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.config.directory, u"store"_s);
        if (warning.isEmpty())
            QVERIFY(r.config.warnings.isEmpty());
        else
            QVERIFY2(r.config.warnings.join(u'\n').contains(warning), qPrintable(r.config.warnings.join(u'\n')));
    }

    void aKindOfATestBuild()
    {
        const QString path = configWith(u"directory = memory\nmemory_tree = ACME\nmemory_from_store = x.kdir\n"_s);
        const ConfigResult r = loadAgentConfig(path, builtInDirectoryKinds() + DirectoryKinds{memoryDirectoryKind()});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.config.directory, u"memory"_s);
        const ConfigResult missing = loadAgentConfig(configWith(u"directory = memory\nmemory_tree = ACME\n"_s),
                                                     builtInDirectoryKinds() + DirectoryKinds{memoryDirectoryKind()});
        QVERIFY(!missing.ok);
        QVERIFY2(missing.message.contains(u"memory_from_store is not set"_s), qPrintable(missing.message));
    }

    // kestrad built with the memory kind serves it like any other: an inquiry
    // and a change answered from memory. kestrad itself does not know it.
    void kestradServesAKindFromTheRegistry()
    {
        const QString store = m_tmp.filePath(u"demo.kdir"_s);
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), store);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        const QString path =
            configWith(u"directory = memory\nmemory_tree = ACME\nmemory_from_store = %1\n"_s.arg(store));
        const QString scan = m_tmp.filePath(u"scan"_s);
        const QStringList run{u"--allow-root"_s, u"--config"_s, path, u"--once"_s};

        QProcess plain;
        plain.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s, run);
        QVERIFY(plain.waitForFinished(30000));
        QCOMPARE(plain.exitCode(), 2);
        QVERIFY(plain.readAllStandardError().contains("the directory is store, ldap or ad"));

        QVERIFY(writeFile(scan + u"/KIND0001.1ST"_s, requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s})));
        QVERIFY(writeFile(scan + u"/KIND0002.1ST"_s, requestBytes({kHdesk, u"PPEAR"_s, u"IRESET"_s})));
        QProcess memory;
        memory.start(QCoreApplication::applicationDirPath() + u"/kestrad-memory"_s, run);
        QVERIFY(memory.waitForFinished(30000));
        const QByteArray said = memory.readAllStandardError();
        QVERIFY2(memory.exitCode() == 0, said.constData());
        QCOMPARE(valuesOf(parseResponse(readFile(scan + u"/KIND0001.2ND"_s)), u"NETWORK NAME"_s),
                 QStringList{u"JQUINCE.ORCHARD.HQ.ACME"_s});
        QVERIFY(!parseResponse(readFile(scan + u"/KIND0002.2ND"_s)).isEmpty());
        QVERIFY(readFile(m_tmp.filePath(u"audit.log"_s)).contains("KIND0002"));
    }

    // The start-up line names the version, and an account line naming an
    // account this system does not have is warned about (the agent serves all
    // the same: the account may come later).
    void startUpSaysVersionAndUnknownAccounts()
    {
        const QString store = m_tmp.filePath(u"startup.kdir"_s);
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), store);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        const QString path = configWith(u"store = %1\naccount.kestra-no-such-account = SDESK.SALES.ACME\n"
                                        "account.4000000007 = JQUINCE.ORCHARD.HQ.ACME\n"_s.arg(store));
        QProcess agent;
        agent.start(QCoreApplication::applicationDirPath() + u"/kestrad"_s, {u"--allow-root"_s, u"--config"_s, path});
        agent.setReadChannel(QProcess::StandardError);
        QByteArray said;
        while (!said.contains(" serving ") && agent.waitForReadyRead(30000))
            said += agent.readAllStandardError();
        agent.terminate();
        QVERIFY(agent.waitForFinished(30000));
        said += agent.readAllStandardError();
        QVERIFY2(said.contains("(version " KESTRA_VERSION ", store "), said.constData());
        QVERIFY2(said.contains("warning: account.kestra-no-such-account: this system has no account "
                               "kestra-no-such-account"),
                 said.constData());
        QVERIFY2(said.contains("warning: account.4000000007: this system has no account"), said.constData());
        // The account it runs as is known: no word about it.
        QCOMPARE(said.count("has no account"), 2);
    }

    // What every directory server kind shares decides which scopes a search
    // reads: one entry spelled two ways is one scope, not two that each hide
    // inside the other (which left no scope at all and found nobody).
    void searchScopes_data()
    {
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<QStringList>("outer");
        QTest::newRow("one entry, two spellings")
            << QStringList{u"ou=Sales,o=ACME"_s, u"OU=sales, O=acme"_s} << QStringList{u"ou=Sales,o=ACME"_s};
        QTest::newRow("escaped and plain")
            << QStringList{u"ou=A\\2CB,o=ACME"_s, u"ou=A\\,B,o=ACME"_s} << QStringList{u"ou=A\\2CB,o=ACME"_s};
        QTest::newRow("a unit inside another")
            << QStringList{u"ou=ORCHARD,ou=HQ,o=ACME"_s, u"ou=HQ,o=ACME"_s} << QStringList{u"ou=HQ,o=ACME"_s};
        QTest::newRow("side by side") << QStringList{u"ou=HQ,o=ACME"_s, u"ou=SALES,o=ACME"_s}
                                      << QStringList{u"ou=HQ,o=ACME"_s, u"ou=SALES,o=ACME"_s};
    }

    void searchScopes()
    {
        QFETCH(QStringList, dns);
        QFETCH(QStringList, outer);
        QCOMPARE(ServerDirectory::outermostScopes(dns), outer);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryKinds)
#include "tst_directorykinds.moc"
