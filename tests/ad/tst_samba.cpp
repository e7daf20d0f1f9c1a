// The throwaway Samba AD domain the Active Directory tests use, and what the
// agent and the workstation rely on from a domain controller: how binds fail,
// how lockout comes and goes, password resets, file times, policies, groups and
// the agent account's delegated rights. Everything goes through libldap over
// LDAPS, checked against the domain's own CA.
#include "LdapTestClient.h"
#include "SambaDcFixture.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Change = LdapTestClient::Change;

constexpr qint64 kNever = 9223372036854775807LL; // 0x7FFFFFFFFFFFFFFF
constexpr qint64 kDay = 864000000000LL;          // one day in 100 ns steps
constexpr int kLockedOut = 0x10;                 // msDS-User-Account-Control-Computed
constexpr int kPasswordExpired = 0x800000;

const QString kBase = u"DC=acme,DC=test"_s;

// Some CA that has nothing to do with the domain.
const char kOtherCa[] = R"(-----BEGIN CERTIFICATE-----
MIIBjjCCATWgAwIBAgIUUd6ixcm2QgSk779m5LFyWGAJYRgwCgYIKoZIzj0EAwIw
HTEbMBkGA1UECgwSU29tZSBvdGhlciB0ZXN0IENBMB4XDTI2MTIxNjE4MDM1N1oX
DTM2MTIxMzE4MDM1N1owHTEbMBkGA1UECgwSU29tZSBvdGhlciB0ZXN0IENBMFkw
EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEtr0oFX6L4A5aKOqu6BydzoeKI1NUxO4f
Z6FrAvn9ALSTxfGUDx1vZvuv35n19dOWw5fBWgMV0Ej2/1dbBhVFIaNTMFEwHQYD
VR0OBBYEFDUtMf95Eq/31rQ9Zab+nRN33ZShMB8GA1UdIwQYMBaAFDUtMf95Eq/3
1rQ9Zab+nRN33ZShMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIg
A1fnRDdspd/kiDAvQZAN5kXL7s2WQH6wfRfDLZfv/RoCIGxKWZ4HOPPyFgLNF11k
//tBpsgrIjUPmTJRYUf/plpI
-----END CERTIFICATE-----
)";

QString dn(const QString& relative)
{
    return relative + u',' + kBase;
}

// Windows file time (100 ns steps since 1601-01-01 UTC) to a UTC date.
QDateTime fromFileTime(qint64 fileTime)
{
    constexpr qint64 kUnixEpoch = 116444736000000000LL;
    return QDateTime::fromMSecsSinceEpoch((fileTime - kUnixEpoch) / 10000, Qt::UTC);
}

Change replace(const QString& attribute, const QByteArray& value)
{
    return Change{Change::Replace, attribute, {value}};
}

} // namespace

class tst_Samba : public QObject
{
    Q_OBJECT

private:
    SambaDcFixture m_dc;
    std::unique_ptr<LdapTestClient> m_agent;
    std::unique_ptr<LdapTestClient> m_admin;

    LdapTestClient::Result bindAs(const QString& who, const QString& password)
    {
        return bindOnce(m_dc.uri(), m_dc.caFile(), who, password);
    }
    LdapTestClient::Entry readAsAgent(const QString& relative, const QStringList& attributes)
    {
        LdapTestClient::Result r;
        LdapTestClient::Entry e = m_agent->read(dn(relative), attributes, &r);
        if (!r.ok())
            qWarning("reading %s: %d %s", qPrintable(relative), r.code, qPrintable(r.text));
        return e;
    }
    qint64 number(const QString& relative, const QString& attribute)
    {
        return readAsAgent(relative, {attribute}).value(attribute).toLongLong();
    }
    LdapTestClient::Result resetPassword(const QString& relative, const QString& password, bool mustChange = true)
    {
        QList<Change> changes{replace(u"unicodePwd"_s, LdapTestClient::unicodePwd(password))};
        if (mustChange)
            changes.append(replace(u"pwdLastSet"_s, "0"));
        return m_agent->modify(dn(relative), changes);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_dc.start(&why), qPrintable(why));
        const SambaDcFixture::Timings t = m_dc.timings();
        qInfo("Samba domain: template %lld ms, copy %lld ms, serving until the first LDAPS bind %lld ms", t.templateMs,
              t.cloneMs, t.readyMs);
        m_agent = std::make_unique<LdapTestClient>(m_dc.uri(), m_dc.caFile());
        const LdapTestClient::Result agent = m_agent->bind(m_dc.agentName(), m_dc.agentPassword());
        QVERIFY2(agent.ok(), qPrintable(agent.text));
        m_admin = std::make_unique<LdapTestClient>(m_dc.uri(), m_dc.caFile());
        const LdapTestClient::Result admin = m_admin->bind(m_dc.adminName(), m_dc.adminPassword());
        QVERIFY2(admin.ok(), qPrintable(admin.text));
    }

    // The server is trusted through the domain's CA only, by its address (for
    // "localhost" libldap checks the certificate against the machine's own
    // name); a simple bind needs TLS (LDAPS, or StartTLS on 389).
    void transportAndTrust()
    {
        const QString agent = m_dc.agentName();
        const QString password = m_dc.agentPassword();
        QVERIFY(QFile::exists(m_dc.caFile()));
        QVERIFY(m_dc.caFile().endsWith(u"/private/tls/ca.pem"_s));
        QCOMPARE(bindOnce(m_dc.uri(), m_dc.caFile(), agent, password).code, 0);

        QTemporaryDir elsewhere;
        QFile otherCa(elsewhere.filePath(u"other-ca.pem"_s));
        QVERIFY(otherCa.open(QIODevice::WriteOnly) && otherCa.write(kOtherCa) == qint64(qstrlen(kOtherCa)));
        otherCa.close();
        const LdapTestClient::Result untrusted = bindOnce(m_dc.uri(), otherCa.fileName(), agent, password);
        QCOMPARE(untrusted.code, -1); // LDAP_SERVER_DOWN: the TLS handshake failed

        LdapTestClient plain(m_dc.startTlsUri(), m_dc.caFile());
        const LdapTestClient::Result cleartext = plain.bind(agent, password);
        QCOMPARE(cleartext.code, 8); // strongerAuthRequired
        QVERIFY2(cleartext.text.contains(u"Transport encryption required"_s), qPrintable(cleartext.text));

        LdapTestClient startTls(m_dc.startTlsUri(), m_dc.caFile());
        QVERIFY(startTls.startTls().ok());
        QCOMPARE(startTls.bind(agent, password).code, 0);
    }

    // A failed bind says why after "data " in the server's text.
    void bindDiagnostics_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("password"); // "right", "wrong" or "empty"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("data");

        QTest::newRow("principal name") << u"JQUINCE@ACME.TEST"_s << u"right"_s << 0 << QString();
        QTest::newRow("distinguished name") << dn(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s) << u"right"_s << 0 << QString();
        QTest::newRow("down-level name") << u"ACME\\JQUINCE"_s << u"right"_s << 0 << QString();
        QTest::newRow("second JSMITH by account name") << u"JSMITH2@ACME.TEST"_s << u"right"_s << 0 << QString();
        QTest::newRow("wrong password") << u"SDESK@ACME.TEST"_s << u"wrong"_s << 49 << u"52e"_s;
        // An empty password is no anonymous bind here: it is a wrong one.
        QTest::newRow("empty password") << u"SDESK@ACME.TEST"_s << u"empty"_s << 49 << u"52e"_s;
        QTest::newRow("unknown user reads as wrong password") << u"NOBODY@ACME.TEST"_s << u"wrong"_s << 49 << u"52e"_s;
        QTest::newRow("disabled") << u"OLDTEMP@ACME.TEST"_s << u"right"_s << 49 << u"533"_s;
        QTest::newRow("disabled, wrong password") << u"OLDTEMP@ACME.TEST"_s << u"wrong"_s << 49 << u"52e"_s;
        QTest::newRow("must change") << u"BPLUM@ACME.TEST"_s << u"right"_s << 49 << u"773"_s;
        QTest::newRow("must change, wrong password") << u"BPLUM@ACME.TEST"_s << u"wrong"_s << 49 << u"52e"_s;
        QTest::newRow("locked out") << u"PPEAR@ACME.TEST"_s << u"right"_s << 49 << u"775"_s;
    }
    void bindDiagnostics()
    {
        QFETCH(QString, who);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, data);
        const QString secret = password == u"right"_s ? m_dc.userPassword()
            : password == u"wrong"_s                  ? u"not-the-password"_s
                                                      : QString();
        const LdapTestClient::Result r = bindAs(who, secret);
        QCOMPARE(r.code, code);
        QCOMPARE(r.adData(), data);
    }

    // Three wrong binds lock an account until lockoutTime is set to 0, which
    // also clears badPwdCount. Samba takes any other value too, and then the
    // account is locked: the agent may only ever write 0.
    void lockoutComesFromWrongBindsAndGoesWithZero()
    {
        const QString user = u"CN=JSMITH,OU=SALES"_s;
        const QString upn = u"JSMITH@ACME.TEST"_s;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QCOMPARE(bindAs(upn, u"not-the-password"_s).adData(), u"52e"_s);
            QCOMPARE(number(user, u"badPwdCount"_s), attempt);
        }
        const LdapTestClient::Entry locked =
            readAsAgent(user, {u"lockoutTime"_s, u"msDS-User-Account-Control-Computed"_s});
        QVERIFY(locked.value(u"lockoutTime"_s).toLongLong() > 0);
        QVERIFY(locked.value(u"msDS-User-Account-Control-Computed"_s).toInt() & kLockedOut);
        QCOMPARE(bindAs(upn, m_dc.userPassword()).adData(), u"775"_s);

        QVERIFY(m_agent->modify(dn(user), {replace(u"lockoutTime"_s, "0")}).ok());
        const LdapTestClient::Entry cleared =
            readAsAgent(user, {u"lockoutTime"_s, u"badPwdCount"_s, u"msDS-User-Account-Control-Computed"_s});
        QCOMPARE(cleared.value(u"lockoutTime"_s), "0");
        QCOMPARE(cleared.value(u"badPwdCount"_s), "0");
        QCOMPARE(cleared.value(u"msDS-User-Account-Control-Computed"_s).toInt() & kLockedOut, 0);
        QCOMPARE(bindAs(upn, m_dc.userPassword()).code, 0);

        QVERIFY(m_agent->modify(dn(user), {replace(u"lockoutTime"_s, "1")}).ok());
        QCOMPARE(bindAs(upn, m_dc.userPassword()).adData(), u"775"_s);
        QVERIFY(m_agent->modify(dn(user), {replace(u"lockoutTime"_s, "0")}).ok());
        QCOMPARE(bindAs(upn, m_dc.userPassword()).code, 0);
    }

    // What a server-picked or specified password goes through: one modify
    // that replaces unicodePwd and sets pwdLastSet 0, then the user's own
    // change (old value deleted, new one added) before the first login.
    void passwordResetAndForcedChange()
    {
        const QString user = u"CN=TRAINEE,OU=IT,OU=HQ"_s;
        const QString upn = u"TRAINEE@ACME.TEST"_s;
        QVERIFY(resetPassword(user, u"3fa9c"_s).ok());
        QCOMPARE(bindAs(upn, m_dc.userPassword()).adData(), u"52e"_s);
        QCOMPARE(bindAs(upn, u"3fa9c"_s).adData(), u"773"_s);
        const LdapTestClient::Entry reset = readAsAgent(
            user, {u"pwdLastSet"_s, u"msDS-UserPasswordExpiryTimeComputed"_s, u"msDS-User-Account-Control-Computed"_s});
        QCOMPARE(reset.value(u"pwdLastSet"_s), "0");
        QCOMPARE(reset.value(u"msDS-UserPasswordExpiryTimeComputed"_s), "0");
        QVERIFY(reset.value(u"msDS-User-Account-Control-Computed"_s).toInt() & kPasswordExpired);

        // Changing one's own password needs an authenticated connection, not the user's.
        const QList<Change> ownChange{
            Change{Change::Delete, u"unicodePwd"_s, {LdapTestClient::unicodePwd(u"3fa9c"_s)}},
            Change{Change::Add, u"unicodePwd"_s, {LdapTestClient::unicodePwd(u"pear-tree-7"_s)}}};
        LdapTestClient anonymous(m_dc.uri(), m_dc.caFile());
        const LdapTestClient::Result refused = anonymous.modify(dn(user), ownChange);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.text.contains(u"without authentication"_s), qPrintable(refused.text));
        QVERIFY(m_agent->modify(dn(user), ownChange).ok());
        QCOMPARE(bindAs(upn, u"pear-tree-7"_s).code, 0);
        QVERIFY(number(user, u"pwdLastSet"_s) > 0);

        // History (3) holds for the user's own change, not for a reset.
        const LdapTestClient::Result again =
            m_agent->modify(dn(user),
                            {Change{Change::Delete, u"unicodePwd"_s, {LdapTestClient::unicodePwd(u"pear-tree-7"_s)}},
                             Change{Change::Add, u"unicodePwd"_s, {LdapTestClient::unicodePwd(u"3fa9c"_s)}}});
        QCOMPARE(again.code, 19);
        QVERIFY2(again.text.contains(u"in history"_s), qPrintable(again.text));
        QVERIFY(resetPassword(user, u"pear-tree-7"_s, false).ok());
        QVERIFY(resetPassword(user, u"pear-tree-7"_s, false).ok());
    }

    // The minimum length comes from the user's fine-grained policy, else the
    // domain's, and counts characters, not bytes.
    void passwordMinimumLength_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");

        const QString trainee = u"CN=TRAINEE,OU=IT,OU=HQ"_s;
        QTest::newRow("domain 5, 4 letters") << trainee << u"abcd"_s << 19;
        QTest::newRow("domain 5, 5 letters") << trainee << u"abcde"_s << 0;
        QTest::newRow("domain 5, 4 letters in 8 bytes") << trainee << u"ääää"_s << 19;
        QTest::newRow("domain 5, 5 letters in 10 bytes") << trainee << u"äöüéß"_s << 0;
        QTest::newRow("MIN6, 5 letters") << u"CN=MQUINCE,OU=WAREHOUSE"_s << u"abcde"_s << 19;
        QTest::newRow("MIN6, 6 letters") << u"CN=MQUINCE,OU=WAREHOUSE"_s << u"abcdef"_s << 0;
        QTest::newRow("MIN8, 7 letters") << u"CN=JQUINTON,OU=SALES"_s << u"abcdefg"_s << 19;
    }
    void passwordMinimumLength()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, code);
        const LdapTestClient::Result r = resetPassword(user, password);
        QCOMPARE(r.code, code);
        if (code == 19)
            QVERIFY2(r.text.startsWith(u"0000052D"_s) && r.text.contains(u"too short"_s), qPrintable(r.text));
        else // a UTF-8 password in a simple bind is the same password
            QCOMPARE(bindAs(user.section(u',', 0, 0).mid(3) + u"@ACME.TEST"_s, password).adData(), u"773"_s);
    }

    // A reset neither lifts a lockout nor enables a disabled account; the
    // agent resets nothing outside the units it was given.
    void resetLeavesLockAndDisableAlone()
    {
        QVERIFY(resetPassword(u"CN=PPEAR,OU=ORCHARD,OU=HQ"_s, u"pear-1"_s).ok());
        QCOMPARE(bindAs(u"PPEAR@ACME.TEST"_s, u"pear-1"_s).adData(), u"775"_s);
        QVERIFY(resetPassword(u"CN=OLDTEMP,OU=WAREHOUSE"_s, u"temp-1"_s).ok());
        QCOMPARE(bindAs(u"OLDTEMP@ACME.TEST"_s, u"temp-1"_s).adData(), u"533"_s);
        QCOMPARE(readAsAgent(u"CN=OLDTEMP,OU=WAREHOUSE"_s, {u"userAccountControl"_s}).value(u"userAccountControl"_s),
                 "546");

        QCOMPARE(resetPassword(u"CN=Administrator,CN=Users"_s, u"taken-over"_s).code, 50);
        QCOMPARE(m_agent->modify(dn(u"CN=HDESK,OU=IT,OU=HQ"_s), {replace(u"title"_s, "Boss")}).code, 50);
        QCOMPARE(m_agent->modify(dn(u"CN=SDESK,OU=SALES"_s), {replace(u"accountExpires"_s, "0")}).code, 50);
    }

    // Account and password expiry are file times; 0 and 0x7FFFFFFFFFFFFFFF
    // both mean "never". The password's comes computed from the right policy.
    void fileTimes()
    {
        QCOMPARE(fromFileTime(number(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s, u"accountExpires"_s)),
                 QDateTime(QDate(2027, 6, 30), QTime(23, 59, 59), Qt::UTC));
        QCOMPARE(number(u"CN=JQUINTON,OU=SALES"_s, u"accountExpires"_s), 0);
        QCOMPARE(number(u"CN=MQUINCE,OU=WAREHOUSE"_s, u"accountExpires"_s), kNever);
        QCOMPARE(number(u"CN=HDESK,OU=IT,OU=HQ"_s, u"accountExpires"_s), kNever); // none given: never

        const QString expiry = u"msDS-UserPasswordExpiryTimeComputed"_s;
        const LdapTestClient::Entry quince = readAsAgent(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s, {u"pwdLastSet"_s, expiry});
        QCOMPARE(quince.value(expiry).toLongLong(), quince.value(u"pwdLastSet"_s).toLongLong() + 90 * kDay);
        QCOMPARE(number(u"CN=KCHERRY,OU=HQ"_s, expiry), kNever);      // password never expires (0x10000)
        QCOMPARE(number(u"CN=BPLUM,OU=NORTH,OU=SALES"_s, expiry), 0); // must change

        // A simple bind sets lastLogonTimestamp; lastLogon and logonCount stay.
        QVERIFY(bindAs(u"JSMITH2@ACME.TEST"_s, m_dc.userPassword()).ok());
        const LdapTestClient::Entry logon =
            readAsAgent(u"CN=JSMITH,OU=WAREHOUSE"_s, {u"lastLogonTimestamp"_s, u"lastLogon"_s, u"logonCount"_s});
        const QDateTime when = fromFileTime(logon.value(u"lastLogonTimestamp"_s).toLongLong());
        QVERIFY2(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 600, qPrintable(when.toString(Qt::ISODate)));
        QCOMPARE(logon.value(u"lastLogon"_s), "0");

        // An expired account binds with its own diagnostic.
        const QString sdesk = dn(u"CN=SDESK,OU=SALES"_s);
        QVERIFY(m_admin->modify(sdesk, {replace(u"accountExpires"_s, "134064072000000000")}).ok());
        QCOMPARE(bindAs(u"SDESK@ACME.TEST"_s, m_dc.userPassword()).adData(), u"701"_s);
        QVERIFY(m_admin->modify(sdesk, {replace(u"accountExpires"_s, "0")}).ok());
        QCOMPARE(bindAs(u"SDESK@ACME.TEST"_s, m_dc.userPassword()).code, 0);

        // Samba reads a maximum password age of one day or less as "never",
        // so a test cannot make a password expire (bind data 532).
        const auto maxAge = [&](qint64 age) {
            return m_admin->modify(kBase, {replace(u"maxPwdAge"_s, QByteArray::number(-age))}).ok();
        };
        QVERIFY(maxAge(kDay));
        QCOMPARE(number(u"CN=HDESK,OU=IT,OU=HQ"_s, expiry), kNever);
        QVERIFY(maxAge(kDay + 1));
        QVERIFY(number(u"CN=HDESK,OU=IT,OU=HQ"_s, expiry) < kNever);
        QVERIFY(maxAge(90 * kDay));
    }

    // The domain's policy and the fine-grained ones, as the agent reads them.
    void policies()
    {
        const LdapTestClient::Entry domain =
            m_agent->read(kBase,
                          {u"minPwdLength"_s, u"pwdHistoryLength"_s, u"lockoutThreshold"_s, u"lockoutDuration"_s,
                           u"pwdProperties"_s, u"maxPwdAge"_s});
        QCOMPARE(domain.value(u"minPwdLength"_s), "5");
        QCOMPARE(domain.value(u"pwdHistoryLength"_s), "3");
        QCOMPARE(domain.value(u"lockoutThreshold"_s), "3");
        QCOMPARE(domain.value(u"lockoutDuration"_s), "-9223372036854775808"); // until reset
        QCOMPARE(domain.value(u"pwdProperties"_s), "0");                      // no complexity rule
        QCOMPARE(domain.value(u"maxPwdAge"_s).toLongLong(), -90 * kDay);

        const QString resultant = u"msDS-ResultantPSO"_s;
        const QString min8 = dn(u"CN=MIN8,CN=Password Settings Container,CN=System"_s);
        QCOMPARE(readAsAgent(u"CN=JQUINTON,OU=SALES"_s, {resultant}).value(resultant), min8.toUtf8());
        QVERIFY(!readAsAgent(u"CN=JSMITH,OU=SALES"_s, {resultant}).has(resultant)); // the domain's
        const LdapTestClient::Entry pso =
            m_agent->read(min8, {u"msDS-MinimumPasswordLength"_s, u"msDS-PasswordHistoryLength"_s});
        QCOMPARE(pso.value(u"msDS-MinimumPasswordLength"_s), "8");
        QCOMPARE(pso.value(u"msDS-PasswordHistoryLength"_s), "5");

        // Without the read right delegated to the agent, a policy shows nothing.
        LdapTestClient user(m_dc.uri(), m_dc.caFile());
        QVERIFY(user.bind(u"JQUINCE@ACME.TEST"_s, m_dc.userPassword()).ok());
        QVERIFY(!user.read(min8, {u"msDS-MinimumPasswordLength"_s}).has(u"msDS-MinimumPasswordLength"_s));
    }

    // memberOf and member agree at once; adminCount 1 marks protected groups;
    // the agent changes members of ordinary groups only.
    void groups()
    {
        QSet<QString> memberOf;
        for (const QString& g : readAsAgent(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s, {u"memberOf"_s}).strings(u"memberOf"_s))
            memberOf.insert(g);
        QCOMPARE(memberOf,
                 (QSet<QString>{dn(u"CN=STAFF"_s), dn(u"CN=ORCHARD-CREW,OU=ORCHARD,OU=HQ"_s), dn(u"CN=PRINTERS"_s)}));
        QCOMPARE(readAsAgent(u"CN=SALES-TEAM,OU=SALES"_s, {u"member"_s}).strings(u"member"_s).size(), 3);
        QVERIFY(!readAsAgent(u"CN=REMOTE"_s, {u"member"_s}).has(u"member"_s));

        QSet<QString> protectedGroups;
        for (const LdapTestClient::Entry& e : m_agent->search(kBase, LdapTestClient::Scope::Subtree,
                                                              u"(&(objectClass=group)(adminCount=1))"_s, {u"1.1"_s}))
            protectedGroups.insert(e.dn);
        for (const QString& g : {u"CN=ADMINS,OU=IT,OU=HQ"_s, u"CN=PAYROLL,OU=HQ"_s, u"CN=HELPDESK,OU=IT,OU=HQ"_s,
                                 u"CN=SALES-HELPDESK,OU=SALES"_s, u"CN=Domain Admins,CN=Users"_s})
            QVERIFY2(protectedGroups.contains(dn(g)), qPrintable(g));
        QVERIFY(!protectedGroups.contains(dn(u"CN=STAFF"_s)));

        // Nested membership in one search, as a helpdesk group check needs.
        const QList<LdapTestClient::Entry> helpdesk = m_agent->search(
            kBase, LdapTestClient::Scope::Subtree,
            u"(memberOf:1.2.840.113556.1.4.1941:=%1)"_s.arg(dn(u"CN=HELPDESK,OU=IT,OU=HQ"_s)), {u"1.1"_s});
        QCOMPARE(helpdesk.size(), 1);
        QCOMPARE(helpdesk.first().dn, dn(u"CN=HDESK,OU=IT,OU=HQ"_s));

        const QByteArray pear = dn(u"CN=PPEAR,OU=ORCHARD,OU=HQ"_s).toUtf8();
        const auto add = [&](const QString& group) {
            return m_agent->modify(dn(group), {Change{Change::Add, u"member"_s, {pear}}}).code;
        };
        QCOMPARE(add(u"CN=REMOTE"_s), 0);
        QVERIFY(readAsAgent(u"CN=PPEAR,OU=ORCHARD,OU=HQ"_s, {u"memberOf"_s})
                    .strings(u"memberOf"_s)
                    .contains(dn(u"CN=REMOTE"_s)));
        QCOMPARE(m_agent->modify(dn(u"CN=REMOTE"_s), {Change{Change::Delete, u"member"_s, {pear}}}).code, 0);
        QCOMPARE(add(u"CN=SALES-TEAM,OU=SALES"_s), 0);
        QCOMPARE(add(u"CN=REMOTE"_s), 0);
        QCOMPARE(add(u"CN=REMOTE"_s), 68); // entryAlreadyExists, as AD answers it
        QCOMPARE(add(u"CN=ADMINS,OU=IT,OU=HQ"_s), 50);
        QCOMPARE(add(u"CN=PAYROLL,OU=HQ"_s), 50);
        QCOMPARE(add(u"CN=HELPDESK,OU=IT,OU=HQ"_s), 50);
        QCOMPARE(add(u"CN=Domain Admins,CN=Users"_s), 50);
    }
};

QTEST_GUILESS_MAIN(tst_Samba)
#include "tst_samba.moc"
