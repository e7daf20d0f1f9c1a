// Two sites against one directory held by two servers: each site has its own
// scan directory and its own kestrad, which prefers the server nearest to it
// (ldap_uri = near far). Two slapd sandboxes loaded with the same tree stand
// for the two servers (they do not replicate: what each received shows which
// agent wrote to it). Each agent writes to its near server, and when that one
// stops, to the far one.
#include "FakeClock.h"
#include "LdapDirectory.h"
#include "Process.h"
#include "ResponseFile.h"
#include "SlapdFixture.h"
#include "TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kKcherry = u"KCHERRY.HQ.ACME"_s; // concurrent-login limit 3 in the demo tree
constexpr int kWaitMs = 20000;

// One site: a scan directory and the kestrad that serves it.
class Site
{
public:
    ~Site()
    {
        if (m_agent.state() != QProcess::NotRunning) {
            m_agent.terminate();
            if (!m_agent.waitForFinished(5000))
                m_agent.kill();
        }
    }

    bool start(const QString& folder, const QString& name, const QString& uris, const SlapdFixture& slapd)
    {
        m_scan = folder + u"/scan"_s;
        if (!QDir().mkpath(m_scan))
            return false;
        const QString config = folder + u"/kestrad.conf"_s;
        // Short time-outs and a short pass-over, so that a stopped server
        // costs the test little.
        const QString text =
            u"seed = 17\nscan_directory = %1\naudit_log = %2\naccount.%3 = %4\nagent_name = %5\n"
            "directory = ldap\nldap_uri = %6\nldap_base = %7\nldap_bind_dn = %8\nldap_bind_password_file = %9\n"_s
                .arg(m_scan, folder + u"/audit.log"_s, platform::currentAccountName(), kHdesk, name, uris,
                     slapd.base(), slapd.agentDn(), slapd.agentPasswordFile())
            + u"ldap_default_policy = %1\nldap_network_timeout = 0.5\nldap_timeout = 1\nldap_retry_seconds = 1\n"_s
                  .arg(slapd.defaultPolicy());
        if (!writeFile(config, text.toUtf8()))
            return false;
        m_agent.setProgram(QCoreApplication::applicationDirPath() + u"/kestrad"_s);
        m_agent.setArguments({u"--allow-root"_s, u"--config"_s, config});
        m_agent.start();
        return m_agent.waitForStarted();
    }

    bool isServing()
    {
        m_err += QString::fromUtf8(m_agent.readAllStandardError());
        return m_err.contains(u"serving "_s);
    }
    QString err()
    {
        m_err += QString::fromUtf8(m_agent.readAllStandardError());
        return m_err;
    }

    // Writes a request as the program does and waits for its answer.
    QList<ResponsePair> ask(const QStringList& lines)
    {
        const QString exchange = u"S%1"_s.arg(++m_count, 7, 10, QChar(u'0'));
        const QString final = m_scan + u'/' + exchange + u".1ST"_s;
        if (!writeFile(final + u".0a.tmp"_s, requestBytes(lines)) || !QFile::rename(final + u".0a.tmp"_s, final))
            return {};
        const QString answer = m_scan + u'/' + exchange + u".2ND"_s;
        if (!QTest::qWaitFor([&] { return QFile::exists(answer); }, kWaitMs))
            return {};
        return parseResponse(readFile(answer));
    }

private:
    QProcess m_agent;
    QString m_scan;
    QString m_err;
    int m_count = 0;
};

} // namespace

class TestTwoSites : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    FakeClock m_clock{QDate(2026, 12, 1)};
    SlapdFixture m_server1;
    SlapdFixture m_server2;

    // What one server holds, asked of that server alone.
    int loginLimitOn(const SlapdFixture& server, const QString& dotted)
    {
        LdapDirectorySettings s;
        s.connection.uris = server.ldapiUri();
        s.base = server.base();
        s.bindDn = server.agentDn();
        s.bindPasswordFile = server.agentPasswordFile();
        s.defaultPolicy = server.defaultPolicy();
        LdapDirectory directory(s, m_clock);
        if (!directory.connect().ok())
            return -1;
        const DirectoryResult<DirectoryAccount> account = directory.readAccount(dotted);
        return account.ok() ? account.value.maxConcurrentLogins.value_or(-1) : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString why;
        QVERIFY2(m_server1.start(&why), qPrintable(why));
        QVERIFY2(m_server2.startLike(m_server1, &why), qPrintable(why));
    }

    void eachSiteWritesToItsNearServerThenTheFarOne()
    {
        Site site1;
        Site site2;
        const QString uri1 = m_server1.ldapUri();
        const QString uri2 = m_server2.ldapUri();
        QVERIFY(QDir().mkpath(m_tmp.path() + u"/site1"_s) && QDir().mkpath(m_tmp.path() + u"/site2"_s));
        QVERIFY(site1.start(m_tmp.path() + u"/site1"_s, u"site1"_s, uri1 + u' ' + uri2, m_server1));
        QVERIFY(site2.start(m_tmp.path() + u"/site2"_s, u"site2"_s, uri2 + u' ' + uri1, m_server1));
        QTRY_VERIFY_WITH_TIMEOUT(site1.isServing() && site2.isServing(), kWaitMs);
        const QStringList alogin{kHdesk, kKcherry, u"ALOGIN"_s};
        const QStringList inquiry{kHdesk, u"KCHERRY"_s, u"INQUIRE"_s};

        // Both servers up: each site's change reaches its own server only.
        QCOMPARE(keysOf(site1.ask(alogin)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(loginLimitOn(m_server1, kKcherry), 4);
        QCOMPARE(loginLimitOn(m_server2, kKcherry), 3);
        QCOMPARE(keysOf(site2.ask(alogin)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(keysOf(site2.ask(alogin)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(loginLimitOn(m_server1, kKcherry), 4);
        QCOMPARE(loginLimitOn(m_server2, kKcherry), 5);

        // Site 1's server stops: site 1 goes on against server 2; site 2 never noticed.
        QString why;
        QVERIFY2(m_server1.stop(&why), qPrintable(why));
        QCOMPARE(valuesOf(site1.ask(inquiry), u"LOGIN MAXIMUM SIMULTANEOUS"_s), QStringList{u"5"_s});
        QCOMPARE(keysOf(site1.ask(alogin)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(keysOf(site2.ask(alogin)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(loginLimitOn(m_server2, kKcherry), 7);

        // And the other way round.
        QVERIFY2(m_server1.restart(&why), qPrintable(why));
        QVERIFY2(m_server2.stop(&why), qPrintable(why));
        QCOMPARE(valuesOf(site2.ask(inquiry), u"LOGIN MAXIMUM SIMULTANEOUS"_s), QStringList{u"4"_s});
        QCOMPARE(keysOf(site2.ask(alogin)), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(loginLimitOn(m_server1, kKcherry), 5);
        QVERIFY2(m_server2.restart(&why), qPrintable(why));
        QCOMPARE(loginLimitOn(m_server2, kKcherry), 7);
    }
};

int main(int argc, char* argv[])
{
    // The LDAP tree's times are UTC; the agent's local zone is fixed for the test.
    qputenv("TZ", "Europe/London");
    tzset();
    QCoreApplication app(argc, argv);
    TestTwoSites test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twosites.moc"
