// The Active Directory kind asking its domain controllers about lockout
// (ldap_replicas): a second controller is too heavy for the test machine, so
// the one controller of the test domain is named twice, as both replicas, and
// the code that asks each controller and resets the lock where it lives runs
// against a real domain.
#include "Agent.h"
#include "AgentConfig.h"
#include "AgentFiles.h"
#include "AdDirectory.h"
#include "AuditLog.h"
#include "Clock.h"
#include "LdapConnection.h"
#include "LdapNames.h"
#include "Process.h"
#include "ResponseFile.h"
#include "SambaDcFixture.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {
const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kMquince = u"MQUINCE.WAREHOUSE.ACME"_s;
} // namespace

class TestReplicasAd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    SystemClock m_clock;
    SambaDcFixture m_dc;
    int m_counter = 0;

    AdDirectorySettings settings() const
    {
        AdDirectorySettings s;
        s.connection.uris = m_dc.uri();
        s.connection.caFile = m_dc.caFile();
        s.base = m_dc.baseDn();
        s.tree = u"ACME"_s;
        s.bindName = m_dc.agentName();
        s.bindPasswordFile = m_dc.agentPasswordFile();
        s.helpdeskGroups = {{u"ACME"_s, u"CN=HELPDESK,OU=IT,OU=HQ,"_s + m_dc.baseDn()}};
        return s;
    }

    QList<ResponsePair> ask(AgentDirectory& directory, const QStringList& lines)
    {
        AuditLog audit;
        QString message;
        if (!audit.open(m_tmp.path() + u"/audit.log"_s, &message))
            qFatal("cannot open the audit log");
        AgentConfig c;
        c.seedNumber = 17;
        c.scanDirectory = m_tmp.path() + u"/scan"_s;
        c.setAsideDirectory = c.scanDirectory + u"/bad"_s;
        c.accounts = {{platform::currentAccountName(), kHdesk}};
        QDir().mkpath(c.scanDirectory);
        const auto files = AgentFiles::create();
        Agent agent(c, directory, audit, m_clock, *files);
        const QString name = u"D%1"_s.arg(++m_counter, 7, 10, QChar(u'0'));
        if (!writeFile(c.scanDirectory + u'/' + name + u".1ST"_s, requestBytes(QStringList{kHdesk} + lines)))
            qFatal("cannot write a request");
        if (agent.serveFile(name + u".1ST"_s) != Agent::FileResult::Served)
            qWarning("request %s was not served", qPrintable(name));
        const QString response = c.scanDirectory + u'/' + name + u".2ND"_s;
        QList<ResponsePair> pairs = parseResponse(readFile(response));
        QFile::remove(response);
        return pairs;
    }

    // A real login as the user; the bind's refusal says whether the password was right.
    bool binds(const QString& dotted, const QString& password)
    {
        const auto dn = ldapclient::treeDottedToDn(dotted, m_dc.baseDn(), u"ACME"_s);
        ldapclient::Connection c;
        ldapclient::ConnectionOptions o;
        o.uris = m_dc.uri();
        o.caFile = m_dc.caFile();
        return dn && c.open(o).ok() && c.simpleBind(*dn, ldapclient::Secret(password.toUtf8())).status.ok();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_dc.start(&why), qPrintable(why));
    }

    // Three wrong passwords lock the account: each "controller" shows the
    // lockout and its own count, a reset clears it on both, and the right
    // password binds again.
    void lockoutOnEachController()
    {
        AdDirectory directory(settings(), m_clock);
        directory.setReplicas({m_dc.uri(), m_dc.uri()}, 2000);
        QVERIFY(directory.connect().ok());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!binds(kMquince, u"not-hers-%1"_s.arg(i)));
        QVERIFY(!binds(kMquince, m_dc.userPassword()));

        const QList<ResponsePair> shown = ask(directory, {kMquince, u"INQUIRE"_s});
        QCOMPARE(valuesOf(shown, u"ACCOUNT LOCKOUT"_s), QStringList{u"TRUE"_s});
        QCOMPARE(valuesOf(shown, u"LOGIN INTRUDER ATTEMPTS"_s), QStringList{u"3"_s});
        QCOMPARE(valuesOf(shown, u"INTRUDER LOCKOUT ON"_s), (QStringList{m_dc.uri(), m_dc.uri()}));
        QCOMPARE(valuesOf(shown, u"INTRUDER LOCKOUT UNKNOWN"_s), QStringList());

        QCOMPARE(keysOf(ask(directory, {kMquince, u"IRESET"_s})), QStringList{u"SUCCESSFUL"_s});
        const QList<ResponsePair> after = ask(directory, {kMquince, u"INQUIRE"_s});
        QCOMPARE(valuesOf(after, u"ACCOUNT LOCKOUT"_s), QStringList{u"FALSE"_s});
        QCOMPARE(valuesOf(after, u"INTRUDER LOCKOUT ON"_s), QStringList());
        QVERIFY(binds(kMquince, m_dc.userPassword()));
    }
};

QTEST_GUILESS_MAIN(TestReplicasAd)
#include "tst_replicas_ad.moc"
