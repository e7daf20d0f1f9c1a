// The store imported from data/demo.ldif and a real slapd loaded with the same
// tree in LDAP form, side by side through the agent's own loop: the rows the
// request handler's verb table (tst_requesthandler, every backend) leaves out,
// and an inquiry that reads the same from both. Then what only the LDAP
// directory has: its configuration keys, a server that goes away and comes
// back, two URIs with the first one down, a lockout made by real wrong
// passwords, and kestrad as a process against it.
#include "Agent.h"
#include "AgentConfig.h"
#include "AgentFiles.h"
#include "AuditLog.h"
#include "Clock.h"
#include "DirectoryServer.h"
#include "DirectoryStore.h"
#include "DottedNames.h"
#include "FakeClock.h"
#include "LdapConnection.h"
#include "LdapDirectory.h"
#include "LdapNames.h"
#include "LdifImport.h"
#include "Process.h"
#include "ResponseFile.h"
#include "SlapdFixture.h"
#include "StoreDirectory.h"
#include "TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kTrainee = u"TRAINEE.IT.HQ.ACME"_s;
const QString kSdesk = u"SDESK.SALES.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
const QString kJquinton = u"JQUINTON.SALES.ACME"_s;
const QString kKcherry = u"KCHERRY.HQ.ACME"_s;
const QString kPpear = u"PPEAR.ORCHARD.HQ.ACME"_s;
const QString kOldtemp = u"OLDTEMP.WAREHOUSE.ACME"_s;
const int kSeed = 17;

// A clock the test moves on by hand.
class SteppingClock final : public Clock
{
public:
    qint64 monotonicMs() const override { return ms; }
    double secondsSinceMidnight() const override { return 0; }
    QDate today() const override { return {2026, 12, 1}; }
    qint64 ms = 1000;
};

// kestrad's own time-outs, and the most one call may then wait.
constexpr int kNetworkTimeoutMs = 2000;
constexpr int kOperationTimeoutMs = 3000;
constexpr int kCallBudgetMs = kNetworkTimeoutMs + kOperationTimeoutMs;

LdapDirectorySettings kestradTimeouts(LdapDirectorySettings settings)
{
    settings.connection.networkTimeoutMs = kNetworkTimeoutMs;
    settings.connection.operationTimeoutMs = kOperationTimeoutMs;
    return settings;
}

// One directory with the demo tree, fresh on demand.
class Backend
{
public:
    virtual ~Backend() = default;
    virtual bool reset(QString* why) = 0;
    virtual AgentDirectory& directory() = 0;
    // The user can log in with this password.
    virtual bool passwordIs(const QString& dotted, const QString& password) = 0;
};

class StoreBackend final : public Backend
{
public:
    bool reset(QString* why) override
    {
        m_directory.reset();
        m_store.reset();
        const QString path = m_dir.path() + u"/store-%1.kdir"_s.arg(++m_count);
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), path);
        if (!imported.ok()) {
            *why = imported.error;
            return false;
        }
        auto opened = directory::DirectoryStore::open(path, directory::DirectoryStore::Mode::ReadWrite);
        if (!opened.ok()) {
            *why = opened.error;
            return false;
        }
        m_store.emplace(std::move(*opened.value));
        m_directory = std::make_unique<StoreDirectory>(*m_store);
        return true;
    }
    AgentDirectory& directory() override { return *m_directory; }
    bool passwordIs(const QString& dotted, const QString& password) override
    {
        const auto verified = m_store->verifyPassword(dotted, password);
        return verified.ok() && *verified.value;
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    std::optional<directory::DirectoryStore> m_store;
    std::unique_ptr<StoreDirectory> m_directory;
};

class LdapBackend final : public Backend
{
public:
    explicit LdapBackend(const Clock& clock)
        : m_clock(clock)
    {}
    bool reset(QString* why) override
    {
        m_directory.reset();
        // The first time a new server, then the same one with its data put back.
        if (!(m_slapd.dir().isEmpty() ? m_slapd.start(why) : m_slapd.reset(why)))
            return false;
        m_directory = std::make_unique<LdapDirectory>(settings(), m_clock);
        const DirectoryResult<> connected = m_directory->connect();
        if (!connected.ok())
            *why = connected.detail;
        return connected.ok();
    }
    AgentDirectory& directory() override { return *m_directory; }
    bool passwordIs(const QString& dotted, const QString& password) override
    {
        ldapclient::Connection connection;
        ldapclient::ConnectionOptions options;
        options.uris = m_slapd.ldapiUri();
        const auto dn = ldapclient::dottedToDn(dotted, m_slapd.base());
        return dn && connection.open(options).ok()
            && connection.simpleBind(*dn, ldapclient::Secret(password.toUtf8())).status.ok();
    }

    LdapDirectorySettings settings(const QString& uris = {}) const
    {
        LdapDirectorySettings s;
        s.connection.uris = uris.isEmpty() ? m_slapd.ldapiUri() : uris;
        s.connection.caFile = m_slapd.caFile();
        s.connection.networkTimeoutMs = 3000;
        s.base = m_slapd.base();
        s.bindDn = m_slapd.agentDn();
        s.bindPasswordFile = m_slapd.agentPasswordFile();
        s.defaultPolicy = m_slapd.defaultPolicy();
        return s;
    }
    SlapdFixture& slapd() { return m_slapd; }
    LdapDirectory& ldap() { return *m_directory; }

private:
    const Clock& m_clock;
    SlapdFixture m_slapd;
    std::unique_ptr<LdapDirectory> m_directory;
};

// One row of the verb table. `effect` checks the directory afterwards through
// the backend's own answers ("" when all is well).
struct Case
{
    const char* name;
    QString operatorName;
    QStringList lines;      // line 2 and on
    QStringList keys;       // the answer's keys in order; for a shown user, its NETWORK NAME line and on are not listed
    QStringList names = {}; // an inquiry's duplicates, then the user shown
    std::function<QString(Backend&, const QString& exchangeName)> effect = {};
    QStringList ldapKeys = {}; // where the LDAP directory answers otherwise (docs/ldap.md says why)
    bool specifyAllowed = true;
};

DirectoryAccount accountOf(Backend& b, const QString& dotted)
{
    return b.directory().readAccount(dotted).value;
}

QString expect(bool ok, const QString& what)
{
    return ok ? QString() : what;
}

const QList<Case>& cases()
{
    static const QList<Case> all = {
        {"typed name", kHdesk, {u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s, u"INQUIRE"_s}, {}, {kJquince}},
        {"wildcard in a dotted name",
         kHdesk,
         {u"*.SALES.ACME"_s, u"INQUIRE"_s},
         {},
         {kJquinton, u"JSMITH.SALES.ACME"_s, kSdesk, u"BPLUM.NORTH.SALES.ACME"_s}},
        {"wildcard across levels", kHdesk, {u"J*.HQ.ACME"_s, u"INQUIRE"_s}, {}, {kJquince}},
        {"filter characters are names", kHdesk, {u"*)(|(cn*"_s, u"INQUIRE"_s}, {u"NOT FOUND"_s}},
        {"no such unit", kHdesk, {u"*.NOWHERE.ACME"_s, u"INQUIRE"_s}, {u"NOT FOUND"_s}},
        // The store keeps "disabled" apart from the password; the LDAP server
        // would enable the account with a new password, so it refuses.
        {"disabled account",
         kHdesk,
         {kOldtemp, u"CHANGE"_s},
         {u"SUCCESSFUL"_s},
         {},
         [](Backend& b, const QString&) {
             return expect(accountOf(b, kOldtemp).loginDisabled == true, u"enabled again"_s);
         },
         {u"KESTRA ERROR"_s}},
        // Joining a group that hands out helpdesk rights would hand them to the user.
        {"rights-giving group stays shut",
         kHdesk,
         {kJquinton, u"GROUPMODIFY"_s, u"Add-Group:HELPDESK-SALES.SALES.ACME"_s},
         {},
         {},
         [](Backend& b, const QString&) {
             return expect(b.directory().helpdeskSubtrees(kJquinton).value.isEmpty(), u"rights gained"_s);
         }},
        // One longest password for every directory, counted in bytes of UTF-8
        // and refused by the agent before the directory sees it.
        {"specify: the longest password",
         kHdesk,
         {kJquince, u"SPECIFY "_s + QString(256, u'A')},
         {u"SPECIFY SUCCESSFUL"_s, u"SUCCESSFUL"_s},
         {},
         [](Backend& b, const QString&) {
             return expect(b.passwordIs(kJquince, QString(256, u'a')), u"password not set"_s);
         }},
        {"specify: one byte over the longest password",
         kHdesk,
         {kJquince, u"SPECIFY "_s + QString(129, u'A') + QString(64, u'\u00c4')},
         {u"KESTRA ERROR"_s},
         {},
         [](Backend& b, const QString&) {
             return expect(!b.passwordIs(kJquince, QString(129, u'a') + QString(64, u'\u00e4')), u"password set"_s);
         }},
        {"specify: a password of 60,000 characters",
         kHdesk,
         {kJquince, u"SPECIFY "_s + QString(60000, u'A')},
         {u"KESTRA ERROR"_s},
         {},
         [](Backend& b, const QString&) {
             return expect(!b.passwordIs(kJquince, QString(60000, u'a')), u"password set"_s);
         }},
    };
    return all;
}

} // namespace

class TestAgentBackends : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    FakeClock m_clock{QDate(2026, 12, 1)};
    StoreBackend m_store;
    LdapBackend m_ldap{m_clock};
    bool m_storeFresh = false;
    bool m_ldapFresh = false;
    int m_counter = 0;

    Backend& backend(const QString& name) { return name == "ldap"_L1 ? static_cast<Backend&>(m_ldap) : m_store; }

    // Serves one request through the agent's own loop and returns the answer
    // (empty when none was written).
    QList<ResponsePair> ask(AgentDirectory& directory, const AgentConfig& config, const QStringList& lines,
                            QString* exchangeName = nullptr)
    {
        AuditLog audit;
        QString message;
        if (!audit.open(m_tmp.path() + u"/audit.log"_s, &message))
            qFatal("cannot open the audit log");
        const auto files = AgentFiles::create();
        Agent agent(config, directory, audit, m_clock, *files);
        const QString name = u"B%1"_s.arg(++m_counter, 7, 10, QChar(u'0'));
        if (exchangeName)
            *exchangeName = name;
        if (!writeFile(config.scanDirectory + u'/' + name + u".1ST"_s, requestBytes(lines)))
            qFatal("cannot write a request");
        if (agent.serveFile(name + u".1ST"_s) != Agent::FileResult::Served)
            qWarning("request %s was not served", qPrintable(name));
        const QString response = config.scanDirectory + u'/' + name + u".2ND"_s;
        QList<ResponsePair> pairs = parseResponse(readFile(response));
        QFile::remove(response);
        return pairs;
    }

    AgentConfig configFor(const QString& operatorName, bool specifyAllowed = true)
    {
        AgentConfig config;
        config.seedNumber = kSeed;
        config.scanDirectory = m_tmp.path() + u"/scan"_s;
        config.setAsideDirectory = config.scanDirectory + u"/bad"_s;
        config.specifyAllowed = specifyAllowed;
        config.accounts = {{platform::currentAccountName(), operatorName}};
        QDir().mkpath(config.scanDirectory);
        return config;
    }

    QString kestradConfig(const QString& extra)
    {
        const QString scan = m_tmp.path() + u"/scan"_s;
        QDir().mkpath(scan);
        return u"seed = %1\nscan_directory = %2\naudit_log = %3\naccount.%4 = %5\n"_s.arg(kSeed).arg(
                   scan, m_tmp.path() + u"/process-audit.log"_s, platform::currentAccountName(), kHdesk)
            + extra;
    }

    QString ldapKeys(const QString& uris) const
    {
        const LdapDirectorySettings s = m_ldap.settings(uris);
        return u"directory = ldap\nldap_uri = %1\nldap_base = %2\nldap_bind_dn = %3\nldap_bind_password_file = %4\n"
               "ldap_default_policy = %5\nldap_ca_file = %6\n"_s.arg(
                   s.connection.uris, s.base, s.bindDn, s.bindPasswordFile, s.defaultPolicy, s.connection.caFile);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString why;
        QVERIFY2(m_store.reset(&why), qPrintable(why));
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_storeFresh = m_ldapFresh = true;
    }

    void verbs_data()
    {
        QTest::addColumn<QString>("backendName");
        QTest::addColumn<int>("index");
        for (const char* name : {"store", "ldap"}) {
            for (qsizetype i = 0; i < cases().size(); ++i)
                QTest::addRow("%s: %s", name, cases().at(i).name) << QString::fromLatin1(name) << int(i);
        }
    }
    void verbs()
    {
        QFETCH(QString, backendName);
        QFETCH(int, index);
        const Case& c = cases().at(index);
        Backend& b = backend(backendName);
        bool& fresh = backendName == "ldap"_L1 ? m_ldapFresh : m_storeFresh;
        if (!fresh) {
            QString why;
            QVERIFY2(b.reset(&why), qPrintable(why));
        }
        const QString verb = c.lines.value(1);

        QString exchange;
        const QList<ResponsePair> pairs = ask(b.directory(), configFor(c.operatorName, c.specifyAllowed),
                                              QStringList{c.operatorName} + c.lines, &exchange);
        const QStringList keys = keysOf(pairs);
        // Only an answer of success (or a group change, which has none) may
        // have changed the tree.
        fresh = fresh && !keys.contains(u"SUCCESSFUL"_s) && verb != "GROUPMODIFY"_L1;
        if (!c.names.isEmpty()) {
            // Duplicates first; the shown user is the last name listed.
            QStringList listed;
            for (const ResponsePair& p : pairs) {
                if (p.key == "KESTRA DUPLICATE NAME"_L1 || p.key == "NETWORK NAME"_L1)
                    listed.append(p.value);
            }
            QCOMPARE(listed, c.names);
            QVERIFY(keys.contains(u"FULL NAME"_s));
        } else {
            const QStringList expected = backendName == "ldap"_L1 && !c.ldapKeys.isEmpty() ? c.ldapKeys : c.keys;
            QCOMPARE(keys, expected);
        }
        if (c.effect) {
            const QString wrong = c.effect(b, exchange);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // An inquiry shows the same lines from both directories, but for what LDAP
    // cannot know (the login before the last one, an intruder's address), and
    // for what the store keeps per user while LDAP takes it from the user's
    // password policy: the demo trees agree there for JQUINCE only.
    void sameInquiryFromBoth_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("alsoLeftOut");
        const QStringList policy{u"PASSWORD UNIQUE REQUIRED"_s, u"LOGIN GRACE REMAINING"_s, u"LOGIN GRACE LIMIT"_s};
        QTest::newRow("every field") << kJquince << QStringList();
        // The store's demo has 7 attempts; slapd stops counting at the lock (3).
        QTest::newRow("locked out") << kPpear << policy + QStringList{u"LOGIN INTRUDER ATTEMPTS"_s};
        QTest::newRow("postal fields, more logins") << kKcherry << policy;
        QTest::newRow("operator, protected group") << kHdesk << policy;
    }
    void sameInquiryFromBoth()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, alsoLeftOut);
        QString why;
        if (!m_storeFresh)
            QVERIFY2(m_store.reset(&why), qPrintable(why));
        if (!m_ldapFresh)
            QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_storeFresh = m_ldapFresh = true;
        const QStringList lines{kHdesk, user, u"INQUIRE"_s};
        QList<ResponsePair> fromStore = ask(m_store.directory(), configFor(kHdesk), lines);
        QList<ResponsePair> fromLdap = ask(m_ldap.directory(), configFor(kHdesk), lines);
        const QStringList unknownToLdap = QStringList{u"LAST LOGIN TIME"_s, u"LOGIN INTRUDER ADDRESS"_s} + alsoLeftOut;
        const auto drop = [&](QList<ResponsePair>& pairs) {
            pairs.removeIf([&](const ResponsePair& p) { return unknownToLdap.contains(p.key); });
        };
        drop(fromStore);
        drop(fromLdap);
        QStringList store;
        QStringList ldap;
        for (const ResponsePair& p : fromStore)
            store.append(p.key + u": "_s + p.value);
        for (const ResponsePair& p : fromLdap)
            ldap.append(p.key + u": "_s + p.value);
        QCOMPARE(ldap, store);
    }

    // ---- The LDAP directory only.

    void ldapConfiguration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("passwordPermissions");
        QTest::addColumn<QString>("error"); // "" when accepted

        const QString keys = u"directory = ldap\nldap_uri = ldapi://%2Fsrv%2Fldapi\nldap_base = o=ACME\n"
                             "ldap_bind_dn = cn=kestrad,ou=services,o=ACME\nldap_bind_password_file = bind.pw\n"
                             "ldap_default_policy = cn=default,ou=policies,o=ACME\n"_s;
        QTest::newRow("ldapi") << keys << 0600 << QString();
        QTest::newRow("StartTLS to another host")
            << keys + u"ldap_uri = ldap://ldap.example.org\nldap_starttls = yes\nldap_ca_file = bind.pw\n"_s << 0600
            << QString();
        QTest::newRow("two URIs, ldaps") << keys + u"ldap_uri = ldaps://a.example.org ldaps://b.example.org\n"_s << 0600
                                         << QString();
        QTest::newRow("plain to another host")
            << keys + u"ldap_uri = ldap://ldap.example.org\n"_s << 0600 << u"unprotected"_s;
        QTest::newRow("plain to loopback") << keys + u"ldap_uri = ldap://127.0.0.1:389\n"_s << 0600 << QString();
        QTest::newRow("password file readable by others") << keys << 0640 << u"chmod 600"_s;
        QTest::newRow("no password file")
            << keys + u"ldap_bind_password_file = none.pw\n"_s << 0600 << u"does not exist"_s;
        QTest::newRow("no URI") << u"directory = ldap\n"_s << 0600 << u"ldap_uri is not set"_s;
        QTest::newRow("no default policy")
            << keys + u"ldap_default_policy =\n"_s << 0600 << u"ldap_default_policy is not set"_s;
        QTest::newRow("base not a DN") << keys + u"ldap_base = ACME\n"_s << 0600 << u"ldap_base"_s;
        QTest::newRow("base without dotted name") << keys + u"ldap_base = o=acme.com\n"_s << 0600 << u"dotted"_s;
        QTest::newRow("unknown kind") << keys + u"directory = nis\n"_s << 0600 << u"store, ldap or ad"_s;
        QTest::newRow("StartTLS not a flag") << keys + u"ldap_starttls = maybe\n"_s << 0600 << u"yes or no"_s;
        QTest::newRow("tree with a dot") << keys + u"tree = A.B\n"_s << 0600 << u"tree name"_s;
        QTest::newRow("no CA file") << keys + u"ldap_ca_file = none.pem\n"_s << 0600 << u"CA file"_s;
        QTest::newRow("time-outs") << keys
                + u"ldap_network_timeout = 1.5\nldap_timeout = 2.5\nldap_retry_seconds = 60\n"_s
                                   << 0600 << QString();
        QTest::newRow("time-out of no time") << keys + u"ldap_timeout = 0\n"_s << 0600 << u"0.1 to 8"_s;
        QTest::newRow("time-out past the program's wait") << keys + u"ldap_timeout = 20\n"_s << 0600 << u"0.1 to 8"_s;
        QTest::newRow("time-out not a number") << keys + u"ldap_timeout = nan\n"_s << 0600 << u"0.1 to 8"_s;
        QTest::newRow("network time-out in words")
            << keys + u"ldap_network_timeout = soon\n"_s << 0600 << u"0.1 to 4"_s;
        QTest::newRow("no retry period") << keys + u"ldap_retry_seconds = 0\n"_s << 0600 << u"1 to 3600"_s;
        QTest::newRow("replicas") << keys
                + u"ldap_replicas = ldaps://a.example.org ldaps://b.example.org\nldap_replica_timeout = 0.5\n"_s
                                  << 0600 << QString();
        QTest::newRow("replica reached in the clear")
            << keys + u"ldap_replicas = ldaps://a.example.org ldap://b.example.org\n"_s << 0600 << u"ldap_replicas"_s;
        QTest::newRow("replicas not URIs") << keys + u"ldap_replicas = b.example.org\n"_s << 0600 << u"ldap_replicas"_s;
        QTest::newRow("replica time-out past an inquiry's wait")
            << keys + u"ldap_replica_timeout = 6\n"_s << 0600 << u"0.1 to 5"_s;
    }
    void ldapConfiguration()
    {
        QFETCH(QString, text);
        QFETCH(int, passwordPermissions);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"scan"_s));
        QVERIFY(writeFile(dir.path() + u"/bind.pw"_s, "secret\n"));
        QVERIFY(::chmod(QFile::encodeName(dir.path() + u"/bind.pw"_s).constData(), mode_t(passwordPermissions)) == 0);
        const QString path = dir.path() + u"/kestrad.conf"_s;
        QVERIFY(writeFile(
            path, (u"scan_directory = scan\naudit_log = a.log\naccount.ops = HDESK.IT.HQ.ACME\n"_s + text).toUtf8()));
        const ConfigResult r = loadAgentConfig(path);
        if (error.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.message));
            QCOMPARE(r.config.directory, u"ldap"_s);
            const auto* ldap = dynamic_cast<const LdapKindSettings*>(r.config.directorySettings.get());
            QVERIFY(ldap);
            QCOMPARE(ldap->server.bindPasswordFile, dir.path() + u"/bind.pw"_s);
            QCOMPARE(ldap->server.tree, u"ACME"_s);
            // One call waits at most both time-outs: well inside the program's 15 s.
            QVERIFY(ldap->server.networkTimeoutMs + ldap->server.timeoutMs <= 12000);
            if (qstrcmp(QTest::currentDataTag(), "replicas") == 0)
                QVERIFY(ldap->server.replicaTimeoutMs == 500 && ldap->server.replicas.contains(u"b.example.org"_s));
            if (qstrcmp(QTest::currentDataTag(), "time-outs") == 0)
                QVERIFY(ldap->server.networkTimeoutMs == 1500 && ldap->server.timeoutMs == 2500
                        && ldap->server.retryMs == 60000);
        } else {
            QVERIFY(!r.ok);
            QVERIFY2(r.message.contains(error), qPrintable(r.message));
            QVERIFY(!r.message.contains(u"secret"_s));
        }
    }

    // The server goes away while the agent serves: the request is answered
    // with the reason, the agent goes on, and serves again once it is back.
    void ldapServerGoneAndBack()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_ldapFresh = false;
        const QStringList inquiry{kHdesk, u"JQUINCE"_s, u"INQUIRE"_s};
        QCOMPARE(valuesOf(ask(m_ldap.directory(), configFor(kHdesk), inquiry), u"NETWORK NAME"_s),
                 QStringList{kJquince});

        QVERIFY2(m_ldap.slapd().stop(&why), qPrintable(why));
        const QList<ResponsePair> down = ask(m_ldap.directory(), configFor(kHdesk), inquiry);
        QCOMPARE(keysOf(down), (QStringList{u"NOT FOUND"_s, u"KESTRA ERROR"_s}));
        QVERIFY2(down.last().value.contains(u"not available"_s), qPrintable(down.last().value));
        const QList<ResponsePair> change = ask(m_ldap.directory(), configFor(kHdesk), {kHdesk, kPpear, u"IRESET"_s});
        QCOMPARE(keysOf(change), QStringList{u"KESTRA ERROR"_s});

        QVERIFY2(m_ldap.slapd().restart(&why), qPrintable(why));
        QCOMPARE(valuesOf(ask(m_ldap.directory(), configFor(kHdesk), inquiry), u"NETWORK NAME"_s),
                 QStringList{kJquince});
        QCOMPARE(keysOf(ask(m_ldap.directory(), configFor(kHdesk), {kHdesk, kPpear, u"IRESET"_s})),
                 QStringList{u"SUCCESSFUL"_s});
    }

    void ldapFailover()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        LdapDirectorySettings settings = m_ldap.settings(
            u"ldap://127.0.0.1:%1 %2"_s.arg(SlapdFixture::closedLoopbackPort()).arg(m_ldap.slapd().ldapUri()));
        settings.connection.startTls = true;
        LdapDirectory directory(settings, m_clock);
        const DirectoryResult<> connected = directory.connect();
        QVERIFY2(connected.ok(), qPrintable(connected.detail));
        QCOMPARE(u"ldap://"_s + directory.peer(), m_ldap.slapd().ldapUri());
        QCOMPARE(valuesOf(ask(directory, configFor(kHdesk), {kHdesk, u"KCHERRY"_s, u"INQUIRE"_s}), u"NETWORK NAME"_s),
                 QStringList{kKcherry});
    }

    // A first server that takes the connection and never answers (a listener
    // that never accepts; one whose listen queue is full, so that even the
    // connection waits) costs one time-out at start-up; the inquiries after it
    // go straight to the second server.
    void ldapHungFirstServer_data()
    {
        QTest::addColumn<bool>("fullQueue");
        QTest::newRow("never accepts") << false;
        QTest::newRow("full listen queue") << true;
    }
    void ldapHungFirstServer()
    {
        QFETCH(bool, fullQueue);
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        const HungListener hung(fullQueue);
        QVERIFY(hung.port() > 0);
        SystemClock clock;
        LdapDirectory directory(kestradTimeouts(m_ldap.settings(hung.uri() + u' ' + m_ldap.slapd().ldapUri())), clock);
        QElapsedTimer timer;
        timer.start();
        const DirectoryResult<> connected = directory.connect();
        const qint64 startUp = timer.elapsed();
        QVERIFY2(connected.ok(), qPrintable(connected.detail));
        QCOMPARE(u"ldap://"_s + directory.peer(), m_ldap.slapd().ldapUri());
        QVERIFY2(startUp < kCallBudgetMs + 2000, qPrintable(QString::number(startUp)));
        qint64 slowest = 0;
        for (int i = 0; i < 3; ++i) {
            timer.restart();
            const QString& operatorName = i % 2 ? kSdesk : kHdesk;
            QCOMPARE(valuesOf(ask(directory, configFor(operatorName), {operatorName, kJquinton, u"INQUIRE"_s}),
                              u"NETWORK NAME"_s),
                     QStringList{kJquinton});
            slowest = std::max(slowest, timer.elapsed());
        }
        // Far below one time-out: none of them waited on the hung server.
        QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));
        qInfo("start-up past the hung server: %lld ms; slowest inquiry after it: %lld ms",
              static_cast<long long>(startUp), static_cast<long long>(slowest));
    }

    // The only server stops (SIGSTOP) under the agent: the inquiry waiting on
    // it is answered "not available" after one time-out, the next operator's
    // at once instead of waiting out another, and so is every one in the
    // server's retry period; after it, the server is used again.
    void ldapFrozenOnlyServer()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_ldapFresh = false;
        SystemClock clock;
        LdapDirectorySettings settings = kestradTimeouts(m_ldap.settings(m_ldap.slapd().ldapUri()));
        settings.retryPeriodMs = 4000;
        LdapDirectory directory(settings, clock);
        QVERIFY(directory.connect().ok());
        const QStringList inquiry{kHdesk, kJquinton, u"INQUIRE"_s};
        const QStringList otherInquiry{kSdesk, kJquinton, u"INQUIRE"_s};

        QVERIFY2(m_ldap.slapd().freeze(&why), qPrintable(why));
        QElapsedTimer timer;
        timer.start();
        const QList<ResponsePair> first = ask(directory, configFor(kHdesk), inquiry);
        const qint64 firstMs = timer.elapsed();
        const QList<ResponsePair> other = ask(directory, configFor(kSdesk), otherInquiry);
        const qint64 otherMs = timer.elapsed();
        const QList<ResponsePair> later = ask(directory, configFor(kHdesk), inquiry);
        const qint64 laterMs = timer.elapsed() - otherMs;
        m_ldap.slapd().thaw();
        for (const QList<ResponsePair>* answer : {&first, &other, &later}) {
            QCOMPARE(keysOf(*answer), (QStringList{u"NOT FOUND"_s, u"KESTRA ERROR"_s}));
            QVERIFY2(answer->last().value.contains(u"not available"_s), qPrintable(answer->last().value));
        }
        // Another operator, filed behind the first, waits at most 5 s.
        QVERIFY2(otherMs < 5000, qPrintable(QString::number(otherMs)));
        QVERIFY2(laterMs < 1000, qPrintable(QString::number(laterMs)));
        qInfo("frozen only server: first inquiry %lld ms, the next operator's done %lld ms after the first was filed",
              static_cast<long long>(firstMs), static_cast<long long>(otherMs));

        // Back, and used again once its retry period is over.
        QTRY_COMPARE_WITH_TIMEOUT(valuesOf(ask(directory, configFor(kHdesk), inquiry), u"NETWORK NAME"_s),
                                  QStringList{kJquinton}, 15000);
    }

    // The first of two servers stops (SIGSTOP) while the agent is bound to it:
    // the inquiry waiting on it is answered through the second after one
    // time-out, the next operator's at once. A change that timed out is not
    // sent to the second: it may have been made.
    void ldapFrozenFirstServer()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_ldapFresh = false;
        SlapdFixture second;
        QVERIFY2(second.startLike(m_ldap.slapd(), &why), qPrintable(why));
        SystemClock clock;
        const LdapDirectorySettings settings =
            kestradTimeouts(m_ldap.settings(m_ldap.slapd().ldapUri() + u' ' + second.ldapUri()));
        const QStringList inquiry{kHdesk, kJquince, u"INQUIRE"_s};
        {
            LdapDirectory directory(settings, clock);
            QVERIFY(directory.connect().ok());
            QCOMPARE(u"ldap://"_s + directory.peer(), m_ldap.slapd().ldapUri());
            QVERIFY2(m_ldap.slapd().freeze(&why), qPrintable(why));
            QElapsedTimer timer;
            timer.start();
            const QList<ResponsePair> first = ask(directory, configFor(kHdesk), inquiry);
            const qint64 failover = timer.elapsed();
            timer.restart();
            const QList<ResponsePair> other = ask(directory, configFor(kSdesk), {kSdesk, kJquinton, u"INQUIRE"_s});
            const qint64 otherMs = timer.elapsed();
            m_ldap.slapd().thaw();
            QCOMPARE(valuesOf(first, u"NETWORK NAME"_s), QStringList{kJquince});
            QCOMPARE(valuesOf(other, u"NETWORK NAME"_s), QStringList{kJquinton});
            QCOMPARE(u"ldap://"_s + directory.peer(), second.ldapUri());
            QVERIFY2(failover < kCallBudgetMs + 1000, qPrintable(QString::number(failover)));
            QVERIFY2(otherMs < 1000, qPrintable(QString::number(otherMs)));
            qInfo("frozen first server: inquiry failed over in %lld ms; the next operator's then took %lld ms",
                  static_cast<long long>(failover), static_cast<long long>(otherMs));
        }
        // A change that timed out is not sent to the second server: it may
        // have been made on the first.
        {
            serverdir::BoundConnection bound({settings.connection, settings.bindDn, settings.bindPasswordFile}, clock);
            QVERIFY(bound.ensureConnected().ok());
            QVERIFY2(m_ldap.slapd().freeze(&why), qPrintable(why));
            const QString group = u"cn=SALES-TEAM,ou=SALES,o=ACME"_s;
            const QString member = u"cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME"_s;
            const ldapclient::Status changed =
                bound.write(group, {{ldapclient::Modification::Op::Add, u"member"_s, {member}}});
            ldapclient::SearchRequest request;
            request.base = group;
            request.scope = ldapclient::Scope::Base;
            request.attributes = {u"member"_s};
            const ldapclient::SearchResult after = bound.read(request);
            m_ldap.slapd().thaw();
            QCOMPARE(changed.error, ldapclient::Error::TimedOut);
            QVERIFY2(after.status.ok() && after.entries.size() == 1, qPrintable(after.status.message));
            QCOMPARE(u"ldap://"_s + bound.peer(), second.ldapUri());
            QVERIFY(!protocol::hasName(after.entries.first().values(u"member"_s), member));
        }
    }

    // The LDAP directory answers calls about a user just read from that read,
    // and keeps the helpdesk groups' reach a while: a change the agent makes
    // is seen at once, one made by someone else once those times are up, and
    // who belongs to a helpdesk group is read afresh every time.
    void ldapKeepsWhatItReadOnlyBriefly()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_ldapFresh = false;
        FakeClock clock(QDate(2026, 12, 1));
        clock.setMonotonicMs(1000);
        LdapDirectory d(m_ldap.settings(), clock);
        QVERIFY(d.connect().ok());
        const auto modify = [&](const QString& ldif) { return m_ldap.slapd().modify(ldif, &why); };

        QCOMPARE(d.searchUsers(u"KCHERRY"_s, {u"ACME"_s}, 10).value.names, QStringList{kKcherry});
        QVERIFY(d.changeConcurrentLogins(kKcherry, -1, u"T1"_s).ok());
        QCOMPARE(d.readAccount(kKcherry).value.maxConcurrentLogins, std::optional<int>(2));

        QCOMPARE(d.searchUsers(u"JSMITH"_s, {u"ACME"_s}, 10).value.names.size(), 2);
        QVERIFY2(
            modify(u"dn: cn=JSMITH,ou=WAREHOUSE,o=ACME\nchangetype: modify\nreplace: title\ntitle: Night Shift\n"_s),
            qPrintable(why));
        clock.advanceMs(LdapDirectory::kRecentMs + 1);
        QCOMPARE(d.readAccount(u"JSMITH.WAREHOUSE.ACME"_s).value.title, u"Night Shift"_s);

        QCOMPARE(d.helpdeskSubtrees(kSdesk).value, QStringList{u"SALES.ACME"_s});
        QVERIFY2(modify(u"dn: cn=HELPDESK-SALES,ou=SALES,o=ACME\nchangetype: modify\nreplace: kestraHelpdeskOver\n"
                        "kestraHelpdeskOver: ou=WAREHOUSE,o=ACME\n"_s),
                 qPrintable(why));
        clock.advanceMs(LdapDirectory::kHelpdeskGroupsMs + 1);
        QCOMPARE(d.helpdeskSubtrees(kSdesk).value, QStringList{u"WAREHOUSE.ACME"_s});
        QVERIFY2(modify(u"dn: cn=HELPDESK-SALES,ou=SALES,o=ACME\nchangetype: modify\ndelete: member\n"
                        "member: cn=SDESK,ou=SALES,o=ACME\n-\nadd: member\nmember: cn=HDESK,ou=IT,ou=HQ,o=ACME\n"_s),
                 qPrintable(why));
        QCOMPARE(d.helpdeskSubtrees(kSdesk).value, QStringList());
    }

    // Wrong passwords typed at a real login lock the account; the agent shows
    // the lockout and its reset lets the right password in again.
    void ldapLockoutByRealBinds()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_ldapFresh = false;
        const QString user = u"JSMITH.WAREHOUSE.ACME"_s;
        for (int i = 0; i < 3; ++i)
            QVERIFY(!m_ldap.passwordIs(user, u"wrong-%1"_s.arg(i)));
        QVERIFY(!m_ldap.passwordIs(user, m_ldap.slapd().userPassword()));
        const QList<ResponsePair> shown = ask(m_ldap.directory(), configFor(kHdesk), {kHdesk, user, u"INQUIRE"_s});
        QCOMPARE(valuesOf(shown, u"ACCOUNT LOCKOUT"_s), QStringList{u"TRUE"_s});
        QCOMPARE(valuesOf(shown, u"LOGIN INTRUDER ATTEMPTS"_s), QStringList{u"3"_s});
        QCOMPARE(keysOf(ask(m_ldap.directory(), configFor(kHdesk), {kHdesk, user, u"IRESET"_s})),
                 QStringList{u"SUCCESSFUL"_s});
        QVERIFY(m_ldap.passwordIs(user, m_ldap.slapd().userPassword()));
    }

    void kestradWithLdap()
    {
        QString why;
        QVERIFY2(m_ldap.reset(&why), qPrintable(why));
        m_ldapFresh = false;
        const QString program = QCoreApplication::applicationDirPath() + u"/kestrad"_s;
        QVERIFY(QFile::exists(program));
        const QString scan = m_tmp.path() + u"/scan"_s;
        const QString configPath = m_tmp.path() + u"/kestrad-ldap.conf"_s;
        const auto runOnce = [&](const QString& extra, QString* errors) {
            QVERIFY(writeFile(configPath, kestradConfig(extra).toUtf8()));
            const ProcessRun once = runProcess(program, {u"--allow-root"_s, u"--config"_s, configPath, u"--once"_s});
            *errors = once.err;
            QVERIFY2(once.exitCode == 0, qPrintable(once.err));
        };

        QString errors;
        QVERIFY(writeFile(scan + u"/ONCE0001.1ST"_s, requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s})));
        runOnce(ldapKeys(m_ldap.slapd().ldapiUri()), &errors);
        QCOMPARE(valuesOf(parseResponse(readFile(scan + u"/ONCE0001.2ND"_s)), u"NETWORK NAME"_s),
                 QStringList{kJquince});
        QVERIFY(!errors.contains(m_ldap.slapd().agentPassword()));

        // A server that is down does not stop the agent: the request gets the reason.
        QVERIFY2(m_ldap.slapd().stop(&why), qPrintable(why));
        QVERIFY(writeFile(scan + u"/ONCE0002.1ST"_s, requestBytes({kHdesk, u"JQUINCE"_s, u"INQUIRE"_s})));
        runOnce(ldapKeys(m_ldap.slapd().ldapUri()) + u"ldap_starttls = yes\n"_s, &errors);
        QCOMPARE(keysOf(parseResponse(readFile(scan + u"/ONCE0002.2ND"_s))),
                 (QStringList{u"NOT FOUND"_s, u"KESTRA ERROR"_s}));
        QVERIFY(errors.contains(u"cannot be reached"_s));

        // A wrong bind password stops it at once, saying why.
        QVERIFY2(m_ldap.slapd().restart(&why), qPrintable(why));
        const QString wrong = m_tmp.path() + u"/wrong.pw"_s;
        QVERIFY(writeFile(wrong, "not-the-password\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(writeFile(
            configPath,
            kestradConfig(ldapKeys(m_ldap.slapd().ldapiUri()) + u"ldap_bind_password_file = %1\n"_s.arg(wrong))
                .toUtf8()));
        const ProcessRun bad = runProcess(program, {u"--allow-root"_s, u"--config"_s, configPath, u"--once"_s});
        QCOMPARE(bad.exitCode, 2);
        QVERIFY2(bad.err.contains(u"password is wrong"_s), qPrintable(bad.err));
        QVERIFY(!bad.err.contains(u"not-the-password"_s));
    }
};

int main(int argc, char* argv[])
{
    // The demo trees write local times of this zone (the store) and UTC (LDAP).
    qputenv("TZ", "Europe/London");
    tzset();
    QCoreApplication app(argc, argv);
    TestAgentBackends test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agentbackends.moc"
