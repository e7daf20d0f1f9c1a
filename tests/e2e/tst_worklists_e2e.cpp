// The Worklists window's bulk reset against the real server agent kestrad, on
// a directory store and on a real slapd (started once for the binary), or,
// built with KESTRA_WORKLISTS_ON_AD, on a throwaway Active Directory domain.
// The sales office's operator lists the locked accounts of SALES: one of them
// holds helpdesk rights (protected, never sent), and the directory fails
// under one reset in the middle of the run (the store's file held by another
// writer; the slapd stopped; the domain controller's processes held still).
// Each row shows its own outcome, every other account is reset, each account
// is answered once, and the audit holds one record per reset, all with the
// run's batch id.
#include "EndToEnd.h"
#include "TestHelpers.h"
#include "WorklistsWindow.h"
#ifdef KESTRA_WORKLISTS_ON_AD
#include "LdapTestClient.h"
#include "SambaDcFixture.h"
#else
#include "LdapConnection.h"
#include "LdapNames.h"
#include "LdifImport.h"
#include "SlapdFixture.h"
#endif

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTableView>
#include <QThread>

#ifndef KESTRA_WORKLISTS_ON_AD
#include <sqlite3.h>
#endif

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kSdesk = u"SDESK.SALES.ACME"_s;

struct Row
{
    QString name;
    QString outcome; // how the row's outcome starts
};

// The JSON audit records of one verb.
QList<QJsonObject> recordsOf(const QString& log, const QString& verb)
{
    QList<QJsonObject> out;
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("verb"_L1).toString() == verb)
            out.append(o);
    }
    return out;
}

#ifndef KESTRA_WORKLISTS_ON_AD
// Holds the store's file with a write transaction of its own, as another
// writer would, until it goes.
class StoreWriter
{
public:
    explicit StoreWriter(const QString& path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK
            || sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            m_why = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    ~StoreWriter()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;
    QString why() const { return m_why; }

private:
    sqlite3* m_db = nullptr;
    QString m_why;
};
#endif

} // namespace

class TestWorklistsEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
#ifdef KESTRA_WORKLISTS_ON_AD
    void bulkResetOnTheDomain();
#else
    void bulkResetOnTheStore();
    void bulkResetOnSlapd();
#endif

private:
    // The window's bulk reset of every listed account as SDESK over SALES.
    // `fail(row, done)` is called as each row's outcome is written, so the
    // directory can be made to fail under the next one and come back after.
    void bulkReset(const std::function<void(const QString& name)>& outcomeWritten, const QList<Row>& expected);

#ifdef KESTRA_WORKLISTS_ON_AD
    SambaDcFixture m_dc;
#else
    SlapdFixture m_slapd;
#endif
    std::unique_ptr<e2e::Run> m_run;
};

void TestWorklistsEndToEnd::initTestCase()
{
    e2e::useTimeZoneOfNoon();
    QString why;
#ifdef KESTRA_WORKLISTS_ON_AD
    QVERIFY2(m_dc.start(&why), qPrintable(why));
#else
    QVERIFY2(m_slapd.start(&why), qPrintable(why));
#endif
}

void TestWorklistsEndToEnd::cleanup()
{
    m_run.reset();
#ifdef KESTRA_WORKLISTS_ON_AD
    m_dc.resume();
#endif
}

void TestWorklistsEndToEnd::bulkReset(const std::function<void(const QString& name)>& outcomeWritten,
                                      const QList<Row>& expected)
{
    QString operatorName = kSdesk;
    QString exchangePath;
    const QString scan = m_run->path(u"scan"_s);
    SystemClock clock;
    SeededRandom random;
    random.seed(clock.secondsSinceMidnight());
    FakeUi ui;
    Exchange exchange({scan, operatorName, exchangePath}, clock, random);
    WorklistsWindow window(exchange, ui, u"SALES.ACME"_s);
    window.show();

    window.findChild<QPushButton*>(u"cmdRefresh"_s)->click();
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.lastText()));
    QStandardItemModel* model = window.model();
    QStringList listed;
    for (int r = 0; r < model->rowCount(); ++r)
        listed.append(model->item(r, WorklistsWindow::NameColumn)->text());
    QStringList names;
    for (const Row& row : expected)
        names.append(row.name);
    QCOMPARE(listed, names);

    QObject::connect(model, &QStandardItemModel::itemChanged, &window, [&](QStandardItem* item) {
        if (item->column() == WorklistsWindow::OutcomeColumn && !item->text().isEmpty())
            outcomeWritten(model->item(item->row(), WorklistsWindow::NameColumn)->text());
    });
    window.findChild<QTableView*>(u"tblAccounts"_s)->selectAll();
    ui.onNextDialog([](QDialog&) { return int(QMessageBox::Yes); });
    window.findChild<QPushButton*>(u"cmdResetLockout"_s)->click();
    QVERIFY(!window.findChild<QPushButton*>(u"cmdCancel"_s)->isEnabled());

    QStringList sent;
    QStringList failed;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString outcome = model->item(r, WorklistsWindow::OutcomeColumn)->text();
        QVERIFY2(outcome.startsWith(expected.at(r).outcome), qPrintable(expected.at(r).name + u": "_s + outcome));
        if (!outcome.startsWith(u"refused"_s))
            sent.append(expected.at(r).name);
        if (outcome.startsWith(u"failed"_s))
            failed.append(expected.at(r).name);
    }

    // One record per reset sent, each account once, one batch for the run.
    QList<QJsonObject> records;
    QTRY_VERIFY_WITH_TIMEOUT((records = recordsOf(m_run->auditLog(), u"IRESET"_s)).size() >= sent.size(), 10000);
    QCOMPARE(records.size(), sent.size());
    QStringList targets;
    const QString batch = records.first().value("batch"_L1).toString();
    QVERIFY2(QRegularExpression(u"^[0-9A-F]{16}$"_s).match(batch).hasMatch(), qPrintable(batch));
    for (const QJsonObject& o : std::as_const(records)) {
        targets.append(o.value("target"_L1).toString());
        QCOMPARE(o.value("batch"_L1).toString(), batch);
        QCOMPARE(o.value("outcome"_L1).toString(),
                 failed.contains(targets.last()) ? u"FAILED"_s : u"SUCCESSFUL"_s);
    }
    QCOMPARE(targets, sent);
    // Nothing is left unanswered or answered twice in the scan directory.
    QTRY_COMPARE(QDir(scan).entryList({u"*.1ST"_s, u"*.2ND"_s}, QDir::Files), QStringList());

    // A reset of one account carries no batch.
    QVERIFY(exchange.SendRequest({sent.last(), u"IRESET"_s}, RequestStyle::Plain).ok);
    QCOMPARE(exchange.AwaitResponse(Exchange::kFixedWait), WaitResult::Ready);
    QVERIFY(exchange.ReadResponse().ok);
    QTRY_COMPARE_WITH_TIMEOUT(recordsOf(m_run->auditLog(), u"IRESET"_s).size(), sent.size() + 1, 10000);
    QVERIFY(!recordsOf(m_run->auditLog(), u"IRESET"_s).last().contains("batch"_L1));
}

#ifndef KESTRA_WORKLISTS_ON_AD
// Four locked in SALES; BOSS holds rights over the whole tree. KPLUM's reset
// finds the store's file taken by another writer, and fails.
void TestWorklistsEndToEnd::bulkResetOnTheStore()
{
    m_run = std::make_unique<e2e::Run>();
    QVERIFY(m_run->isValid());
    QFile demo(QStringLiteral(KESTRA_DEMO_LDIF));
    QVERIFY(demo.open(QIODevice::ReadOnly));
    QByteArray ldif = demo.readAll() + '\n';
    for (const char* cn : {"BOSS", "KLIME", "KPLUM", "KROSE"}) {
        ldif += QByteArray("dn: cn=") + cn + ",ou=SALES,o=ACME\nobjectClass: inetOrgPerson\ncn: " + cn
            + "\nfullName: Locked " + cn + "\nkestraPasswordRequired: TRUE\nkestraLockedByIntruder: TRUE\n"
            + "kestraLoginIntruderAttempts: 3\n";
        if (qstrcmp(cn, "BOSS") == 0)
            ldif += "kestraHelpdeskOver: o=ACME\n";
        ldif += '\n';
    }
    const QString ldifPath = m_run->path(u"sales.ldif"_s);
    QVERIFY(testsupport::writeFile(ldifPath, ldif));
    const QString storePath = m_run->path(u"acme.kdir"_s);
    const auto imported = directory::importLdif(ldifPath, storePath, u"ACME"_s);
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    CHECKED(m_run->startAgent(kSdesk, u"store = acme.kdir\naudit_format = json\n"_s));

    std::unique_ptr<StoreWriter> writer;
    bulkReset(
        [&](const QString& name) {
            if (name == u"KLIME.SALES.ACME"_s) {
                writer = std::make_unique<StoreWriter>(storePath);
                QVERIFY2(writer->why().isEmpty(), qPrintable(writer->why()));
            } else if (name == u"KPLUM.SALES.ACME"_s) {
                writer.reset();
            }
        },
        {{u"BOSS.SALES.ACME"_s, u"refused: protected account"_s},
         {u"KLIME.SALES.ACME"_s, u"done"_s},
         {u"KPLUM.SALES.ACME"_s, u"failed: the directory is not available"_s},
         {u"KROSE.SALES.ACME"_s, u"done"_s}});
}

// Four locked in SALES by real wrong passwords; JSMITH holds rights over the
// whole tree. The server is stopped under JQUINTON's reset and started again.
void TestWorklistsEndToEnd::bulkResetOnSlapd()
{
    QString why;
    QVERIFY2(m_slapd.reset(&why), qPrintable(why));
    QVERIFY2(m_slapd.modify(u"dn: cn=JSMITH,ou=SALES,o=ACME\nchangetype: modify\nadd: kestraHelpdeskOver\n"
                            "kestraHelpdeskOver: o=ACME\n\n"
                            "dn: cn=KLIME,ou=SALES,o=ACME\nchangetype: add\nobjectClass: inetOrgPerson\n"
                            "cn: KLIME\nuid: KLIME\nsn: Lime\nuserPassword: %1\n"_s.arg(m_slapd.userPassword()),
                            &why),
             qPrintable(why));
    for (const QString& user :
         {u"BPLUM.NORTH.SALES.ACME"_s, u"JQUINTON.SALES.ACME"_s, u"JSMITH.SALES.ACME"_s, u"KLIME.SALES.ACME"_s}) {
        const auto dn = ldapclient::dottedToDn(user, m_slapd.base());
        QVERIFY(dn);
        for (int i = 0; i < 3; ++i) {
            ldapclient::Connection connection;
            ldapclient::ConnectionOptions options;
            options.uris = m_slapd.ldapiUri();
            QVERIFY(connection.open(options).ok());
            (void)connection.simpleBind(*dn, ldapclient::Secret(QByteArray("not the password")), true);
        }
    }

    m_run = std::make_unique<e2e::Run>();
    QVERIFY(m_run->isValid());
    CHECKED(m_run->startAgent(
        kSdesk, u"directory = ldap\nldap_uri = %1\nldap_base = %2\nldap_bind_dn = %3\nldap_bind_password_file = %4\n"
                "ldap_default_policy = %5\nldap_ca_file = %6\ntree = ACME\naudit_format = json\n"_s.arg(
                    m_slapd.ldapiUri(), m_slapd.base(), m_slapd.agentDn(), m_slapd.agentPasswordFile(),
                    m_slapd.defaultPolicy(), m_slapd.caFile())));
    bulkReset(
        [&](const QString& name) {
            QString why;
            if (name == u"BPLUM.NORTH.SALES.ACME"_s)
                QVERIFY2(m_slapd.stop(&why), qPrintable(why));
            else if (name == u"JQUINTON.SALES.ACME"_s)
                QVERIFY2(m_slapd.restart(&why), qPrintable(why));
        },
        {{u"BPLUM.NORTH.SALES.ACME"_s, u"done"_s},
         {u"JQUINTON.SALES.ACME"_s, u"failed: the directory is not available"_s},
         {u"JSMITH.SALES.ACME"_s, u"refused: protected account"_s},
         {u"KLIME.SALES.ACME"_s, u"done"_s}});
    if (!m_slapd.isRunning())
        QVERIFY2(m_slapd.restart(&why), qPrintable(why));
}
#else
// Four locked in SALES by real wrong passwords; JSMITH, made a member of
// HELPDESK, holds rights over the whole domain. The domain controller is held
// still under JQUINTON's reset, which waits out the agent's short timeout and
// fails; it goes on again, and SDESK's reset comes once the agent's retry
// period is over.
void TestWorklistsEndToEnd::bulkResetOnTheDomain()
{
    LdapTestClient admin(m_dc.uri(), m_dc.caFile());
    QVERIFY(admin.bind(m_dc.adminName(), m_dc.adminPassword()).ok());
    const LdapTestClient::Result added = admin.modify(
        u"CN=HELPDESK,OU=IT,OU=HQ,"_s + m_dc.baseDn(),
        {{LdapTestClient::Change::Add, u"member"_s, {(u"CN=JSMITH,OU=SALES,"_s + m_dc.baseDn()).toUtf8()}}});
    QVERIFY2(added.ok(), qPrintable(added.text));
    for (const char* user : {"BPLUM", "JQUINTON", "JSMITH", "SDESK"}) {
        for (int i = 0; i < 3; ++i)
            QVERIFY(!bindOnce(m_dc.uri(), m_dc.caFile(), m_dc.upn(QString::fromLatin1(user)), u"not-theirs"_s).ok());
    }

    constexpr int kRetryMs = 1000;
    m_run = std::make_unique<e2e::Run>();
    QVERIFY(m_run->isValid());
    CHECKED(
        m_run->startAgent(kSdesk,
                          u"directory = ad\nldap_uri = %1\nldap_ca_file = %2\nldap_base = %3\nldap_bind_dn = %4\n"
                          "ldap_bind_password_file = %5\nad_helpdesk_group.ACME = CN=HELPDESK,OU=IT,OU=HQ,%3\n"
                          "ad_helpdesk_group.SALES.ACME = CN=SALES-HELPDESK,OU=SALES,%3\nldap_timeout = 1\n"
                          "ldap_network_timeout = 1\nldap_retry_seconds = %6\naudit_format = json\n"_s
                              .arg(m_dc.uri(), m_dc.caFile(), m_dc.baseDn(), m_dc.agentName(), m_dc.agentPasswordFile())
                              .arg(kRetryMs / 1000)));
    bulkReset(
        [&](const QString& name) {
            QString why;
            if (name == u"BPLUM.NORTH.SALES.ACME"_s) {
                QVERIFY2(m_dc.pause(&why), qPrintable(why));
            } else if (name == u"JQUINTON.SALES.ACME"_s) {
                m_dc.resume();
                QThread::msleep(kRetryMs + 100);
            }
        },
        {{u"BPLUM.NORTH.SALES.ACME"_s, u"done"_s},
         {u"JQUINTON.SALES.ACME"_s, u"failed: the directory is not available"_s},
         {u"JSMITH.SALES.ACME"_s, u"refused: protected account"_s},
         {u"SDESK.SALES.ACME"_s, u"done"_s}});
}
#endif

QTEST_MAIN(TestWorklistsEndToEnd)
#include "tst_worklists_e2e.moc"
