// The workstation against a real Samba domain controller: the AD kind of the
// workstation's directory (settings, the name forms of a login, what each
// kind of refused bind turns into) and dslogin --ad as a process (message,
// exit status and the connection it records).
#include "AdWorkstationDirectory.h"
#include "Connections.h"
#include "LdapTestClient.h"
#include "SambaDcFixture.h"
#include "TestHelpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using testsupport::ProcessRun;
using workstation::LoginOutcome;

namespace {

// Checks logins to a Samba domain along two routes: through the directory object that
// openWorkstationDirectory returns, and through the dslogin program run as a child process. One
// controller is started before the first test and serves the whole run, so account changes and
// failed logins carry over from test to test. Most of the checks are tables in which a row gives a
// name and a kind of password, and the test compares the outcome, or the exit status and message.
// The dslogin tests also read back the connections file, which is kept in a temporary runtime
// directory.
const QString kDsLogin = QString::fromUtf8(DSLOGIN_BIN);
// The typed form runs from the entry upwards with dots between the parts, and the domain's DC
// parts become one O=. So CN=JQUINCE,OU=ORCHARD,OU=HQ,DC=acme,DC=test is written
// CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME.
const QString kJquinceTyped = u"CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"_s;
// The entry is named JSMITH while its account name is JSMITH2, so a test that logs in as JSMITH2
// must end at this name.
const QString kJsmith2Typed = u"CN=JSMITH.OU=WAREHOUSE.O=ACME"_s;

} // namespace

// Failed logins count against an account in the shared domain. Further wrong-password rows for the
// same user can therefore lock it and change what later rows get.
class TestAdWorkstation : public QObject
{
    Q_OBJECT

private:
    SambaDcFixture m_dc;
    // Stands in for the user's runtime directory, so that the logins recorded here stay apart from
    // those of whoever runs the tests.
    QTemporaryDir m_runtime;

    // The values are given by position, so a change in the order of Connection's members must be
    // followed here. An empty base leaves the domain to be learned from the server.
    Connection connection(const QString& base = {}) const
    {
        return Connection{u"ACME"_s, m_dc.uri(), {}, u"ad"_s, base, false, m_dc.caFile()};
    }
    std::unique_ptr<workstation::WorkstationDirectory> open()
    {
        auto opened = workstation::openWorkstationDirectory(connection());
        // QVERIFY returns without a value and cannot be used in a function that returns one, so a
        // failure here ends the whole run.
        if (!opened.ok())
            qFatal("the domain cannot be opened: %s", qPrintable(opened.detail));
        return std::move(opened.value);
    }
    // Turns the word in a test row into a password. Any word other than "right" and "wrong" gives
    // the empty password, so a misspelt one tests that case without a warning.
    QString secretOf(const QString& password) const
    {
        return password == u"right"_s ? m_dc.userPassword()
            : password == u"wrong"_s  ? u"not-the-password"_s
                                      : QString();
    }
    QString connectionsFile() const { return m_runtime.filePath(u"kestra/connections"_s); }

    // Runs dslogin to its end with the input on its standard input. The environment variable makes
    // it record connections where connectionsFile() looks.
    ProcessRun dslogin(const QStringList& args, const QByteArray& input)
    {
        testsupport::ProcessSetup setup;
        setup.input = input;
        setup.environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        return testsupport::runProcess(kDsLogin, args, setup);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QString why;
        QVERIFY2(m_dc.start(&why), qPrintable(why));
        // An account whose end date has passed; nothing else about it is wrong.
        LdapTestClient admin(m_dc.uri(), m_dc.caFile());
        QVERIFY(admin.bind(m_dc.adminName(), m_dc.adminPassword()).ok());
        // The value counts steps of 100 nanoseconds from 1601. Taking off the 116444736000000000
        // steps up to 1970 leaves 1655526400 seconds of Unix time, in June 2022. The change is not
        // undone, and the "account expired" rows of both login tables depend on it.
        const LdapTestClient::Result expired = admin.modify(
            u"CN=KCHERRY,OU=HQ,"_s + m_dc.baseDn(),
            {{LdapTestClient::Change::Replace, u"accountExpires"_s, {"133000000000000000"}}}); // 2022-06-17
        QVERIFY2(expired.ok(), qPrintable(expired.text));
    }

    void opening_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("startTls");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("systemCas");
        QTest::addColumn<DirectoryOutcome>("error");

        // No port is given, so the rows that expect Done need the controller on the standard ports
        // of this machine, 636 for LDAPS and 389 for StartTLS.
        const QString uri = u"ldaps://127.0.0.1"_s;
        QTest::newRow("LDAPS, the server's own domain") << uri << false << QString() << false << DirectoryOutcome::Done;
        QTest::newRow("StartTLS, the base given")
            << u"ldap://127.0.0.1"_s << true << u"dc=ACME,dc=test"_s << false << DirectoryOutcome::Done;
        QTest::newRow("plain LDAP, even to this machine")
            << u"ldap://127.0.0.1"_s << false << QString() << false << DirectoryOutcome::BadSettings;
        // The first address is protected, yet the list as a whole is refused: otherwise a fallback
        // to the second could send a password in the clear.
        QTest::newRow("one unprotected URI of two")
            << uri + u" ldap://127.0.0.1"_s << false << QString() << false << DirectoryOutcome::BadSettings;
        QTest::newRow("a base that is no domain's")
            << uri << false << u"o=ACME"_s << false << DirectoryOutcome::BadSettings;
        // The base is well formed, so it passes as a setting, and the refusal has its own outcome
        // because this server does not hold that domain.
        QTest::newRow("another domain") << uri << false << u"DC=beta,DC=test"_s << false
                                        << DirectoryOutcome::NoDirectory;
        QTest::newRow("a certificate nobody vouches for")
            << uri << false << QString() << true << DirectoryOutcome::Unavailable;
    }
    void opening()
    {
        QFETCH(QString, address);
        QFETCH(bool, startTls);
        QFETCH(QString, base);
        QFETCH(bool, systemCas);
        QFETCH(DirectoryOutcome, error);
        Connection c = connection(base);
        c.address = address;
        c.startTls = startTls;
        // Without the fixture's CA file only the system's authorities can vouch for the
        // controller, and the connection must fail.
        if (systemCas)
            c.caFile.clear();
        const auto opened = workstation::openWorkstationDirectory(c);
        QCOMPARE(opened.outcome, error);
        if (error != DirectoryOutcome::Done) {
            QVERIFY(!opened.detail.isEmpty());
            return;
        }
        QCOMPARE(opened.value->treeName(), u"ACME"_s);
        // The base is filled in even when the row gave none. Case is ignored because DNs compare
        // that way and the StartTLS row writes dc=ACME.
        QCOMPARE(opened.value->connection().base.toLower(), m_dc.baseDn().toLower());
    }

    // One login per row, by each name form, and each way a domain refuses one.
    void logins_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password"); // "right", "wrong" or "empty"
        QTest::addColumn<LoginOutcome>("outcome");
        QTest::addColumn<QString>("typed"); // the entry found; "" when the domain did not say

        QTest::newRow("account name") << u"JQUINCE"_s << u"right"_s << LoginOutcome::Accepted << kJquinceTyped;
        QTest::newRow("account name in any case")
            << u"jquince"_s << u"right"_s << LoginOutcome::Accepted << kJquinceTyped;
        QTest::newRow("account name apart from the entry's name")
            << u"JSMITH2"_s << u"right"_s << LoginOutcome::Accepted << kJsmith2Typed;
        QTest::newRow("principal name") << u"jsmith2@acme.test"_s << u"right"_s << LoginOutcome::Accepted
                                        << kJsmith2Typed;
        QTest::newRow("dotted name") << u"JQUINCE.ORCHARD.HQ.ACME"_s << u"right"_s << LoginOutcome::Accepted
                                     << kJquinceTyped;
        QTest::newRow("typed name") << kJquinceTyped << u"right"_s << LoginOutcome::Accepted << kJquinceTyped;
        QTest::newRow("full name") << u"DS:\\\\ACME\\"_s + kJquinceTyped << u"right"_s << LoginOutcome::Accepted
                                   << kJquinceTyped;
        QTest::newRow("wrong password") << u"SDESK"_s << u"wrong"_s << LoginOutcome::WrongPassword << QString();
        // In LDAP a simple bind with a name and no password is an unauthenticated bind, which a
        // server may answer with success. Sending it could pass for a login.
        QTest::newRow("empty password, never sent")
            << u"SDESK"_s << u"empty"_s << LoginOutcome::WrongPassword << QString();
        QTest::newRow("unknown user") << u"NOBODY"_s << u"right"_s << LoginOutcome::WrongPassword << QString();
        // The typed name already says which entry is meant, so it comes back even though the login
        // is refused. The short names in the refused rows give no entry.
        QTest::newRow("a group") << u"CN=STAFF.O=ACME"_s << u"right"_s << LoginOutcome::WrongPassword
                                 << u"CN=STAFF.O=ACME"_s;
        QTest::newRow("locked out") << u"PPEAR"_s << u"right"_s << LoginOutcome::IntruderLocked << QString();
        // A locked account is locked whatever the password: the domain says so to anyone.
        QTest::newRow("locked out, wrong password")
            << u"PPEAR"_s << u"wrong"_s << LoginOutcome::IntruderLocked << QString();
        QTest::newRow("disabled") << u"OLDTEMP.WAREHOUSE.ACME"_s << u"right"_s << LoginOutcome::Disabled
                                  << u"CN=OLDTEMP.OU=WAREHOUSE.O=ACME"_s;
        QTest::newRow("must change the password") << u"BPLUM"_s << u"right"_s << LoginOutcome::MustChange << QString();
        // Together with the row above, this shows that the need for a change is told only to
        // someone who has the right password.
        QTest::newRow("must change, wrong password")
            << u"BPLUM"_s << u"wrong"_s << LoginOutcome::WrongPassword << QString();
        QTest::newRow("account expired") << u"KCHERRY"_s << u"right"_s << LoginOutcome::AccountExpired << QString();
    }
    void logins()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(LoginOutcome, outcome);
        QFETCH(QString, typed);
        const auto dir = open();
        const auto login = dir->checkLoginByName(name, secretOf(password));
        // A refused login is still an answer: ok() says that the check could be made, and the
        // outcome inside the value says how it went.
        QVERIFY2(login.ok(), qPrintable(login.detail));
        QCOMPARE(login.value.check.outcome, outcome);
        QCOMPARE(login.value.entry.typed, typed);
        if (outcome == LoginOutcome::Accepted)
            QVERIFY(login.value.entry.isUser);
        // The directory control's check, by the typed name, answers the same.
        if (!typed.isEmpty()) {
            // This runs on the directory that has just made the first check, so an earlier login
            // or refusal must not affect it.
            const auto checked = dir->checkLogin(typed, secretOf(password));
            QVERIFY2(checked.ok(), qPrintable(checked.detail));
            QCOMPARE(checked.value.outcome, outcome);
        }
    }

    // Without a password the domain says nothing: names are taken by their
    // form, and a short name is found only at a login.
    void namesByForm()
    {
        const auto dir = open();
        QVERIFY(!dir->findsNamesBeforeLogin());
        auto entry = dir->resolve(u"DS:\\\\ACME\\CN=Administrator.CN=Users.O=ACME"_s);
        QVERIFY2(entry.ok(), qPrintable(entry.detail));
        QCOMPARE(entry.value.dotted, u"Administrator.Users.ACME"_s);
        QVERIFY(entry.value.isUser);
        entry = dir->resolve(u"OU=HQ.O=ACME"_s);
        QVERIFY(entry.ok());
        QVERIFY(!entry.value.isUser);
        // BadName here does not mean that the user is missing. A short name has no place in the
        // tree, and finding it takes a login.
        QCOMPARE(dir->resolve(u"HDESK"_s).outcome, DirectoryOutcome::BadName);
        // This name is complete but belongs to another tree, hence NotFound and not BadName.
        QCOMPARE(dir->resolve(u"CN=HDESK.O=BETA"_s).outcome, DirectoryOutcome::NotFound);
        QCOMPARE(dir->resolve(u"DS:\\\\BETA\\CN=HDESK.O=BETA"_s).outcome, DirectoryOutcome::NotFound);
        QCOMPARE(dir->resolve(u"J*"_s).outcome, DirectoryOutcome::BadName);
        // The right display name comes with a login.
        const auto login = dir->checkLoginByName(u"JQUINCE"_s, m_dc.userPassword());
        QVERIFY(login.ok());
        QVERIFY2(!login.value.entry.displayName.isEmpty(), "no display name");
    }

    // dslogin --ad: each outcome its own message and exit status; only a
    // login that went through is recorded.
    void dsloginOutcomes_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("right password") << u"JQUINCE"_s << u"right"_s << 0
                                        << u"Logged in to the tree ACME as "_s + kJquinceTyped;
        QTest::newRow("wrong password") << u"SDESK"_s << u"wrong"_s << 5
                                        << u"Wrong password for SDESK, or no such user"_s;
        // Four kinds of refusal share exit status 6, so only the message tells them apart.
        QTest::newRow("locked out") << u"PPEAR"_s << u"right"_s << 6 << u"locked after incorrect logins"_s;
        QTest::newRow("disabled") << u"OLDTEMP@ACME.TEST"_s << u"right"_s << 6 << u"is disabled"_s;
        QTest::newRow("must change") << u"BPLUM"_s << u"right"_s << 6
                                     << u"must be changed before the directory takes it"_s;
        QTest::newRow("account expired") << u"KCHERRY"_s << u"right"_s << 6 << u"has expired"_s;
        QTest::newRow("a name outside the tree")
            << u"CN=HDESK.O=BETA"_s << u"right"_s << 4 << u"not in the tree ACME"_s;
    }
    void dsloginOutcomes()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Clears the record of an earlier row, which would otherwise make a refused login look
        // recorded.
        QFile::remove(connectionsFile());
        const ProcessRun r = dslogin({u"--ad"_s, m_dc.uri(), u"--ca-file"_s, m_dc.caFile(), u"ACME"_s, user},
                                     secretOf(password).toUtf8() + '\n');
        // Success is reported on standard output and refusals on standard error; the row's message
        // need only be a part of the text.
        QVERIFY2((exitCode == 0 ? r.out : r.err).contains(message), qPrintable(r.out + r.err));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!r.err.contains(m_dc.userPassword()));
        const ConnectionsRead read = readConnections(connectionsFile());
        QVERIFY2(read.ok, qPrintable(read.error));
        if (exitCode != 0) {
            // The file was removed above, so reading must succeed with an empty list when nothing
            // was recorded.
            QVERIFY(read.connections.isEmpty());
            return;
        }
        QCOMPARE(read.connections.size(), 1);
        const Connection& c = read.connections.first();
        QCOMPARE(c.kind, u"ad"_s);
        QCOMPARE(c.fullName, u"DS:\\\\ACME\\"_s + kJquinceTyped);
        // No base was given on the command line, so the one recorded was learned from the domain.
        QCOMPARE(c.base.toLower(), m_dc.baseDn().toLower());
        QCOMPARE(c.caFile, m_dc.caFile());
        QFile file(connectionsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Pins the exact first line, version number included; a new version of the format has to
        // change it here too.
        QCOMPARE(file.readLine(), QByteArray("kestra-connections 3\n"));

        // Logging in again goes to the domain of the last login.
        const ProcessRun again = dslogin({u"ACME"_s, u"JQUINCE@ACME.TEST"_s}, m_dc.userPassword().toUtf8() + '\n');
        // This second run names no server, kind or CA file, so it can succeed only with the record
        // that the first one left.
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    }

    void dsloginRefusesUnprotectedSettings()
    {
        const ProcessRun r = dslogin({u"--ad"_s, u"ldap://127.0.0.1"_s, u"ACME"_s, u"JQUINCE"_s}, "x\n");
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"unprotected"_s), qPrintable(r.err));
        // Naming both kinds of directory is an error of usage, with status 2, while the
        // unprotected address above gives 1.
        QCOMPARE(dslogin({u"--ad"_s, m_dc.uri(), u"--ldap"_s, m_dc.uri(), u"ACME"_s, u"JQUINCE"_s}, "x\n").exitCode, 2);
        // The tree is the domain's to say: DC=acme,DC=test is the tree ACME.
        const ProcessRun other =
            dslogin({u"--ad"_s, m_dc.uri(), u"--ca-file"_s, m_dc.caFile(), u"BETA"_s, u"JQUINCE"_s}, "x\n");
        // Status 8 is for a tree that the server does not hold; a user name outside the right tree
        // gives 4 in the table above.
        QCOMPARE(other.exitCode, 8);
        QVERIFY2(other.err.contains(u"holds the tree ACME, not BETA"_s), qPrintable(other.err));
    }
};

QTEST_GUILESS_MAIN(TestAdWorkstation)
#include "tst_adworkstation.moc"
