// The agent's Active Directory backend against a real Samba domain controller,
// beyond the request handler's verb table (tst_requesthandler): the fields the
// domain gives (file times, flags, policies, names), a lockout made by real
// wrong passwords and cleared by Reset, a picked password used in a real bind
// through the forced change, a disabled account that stays disabled, the
// protected groups, the configuration keys, and kestrad serving the domain.
#include "AdDiagnostic.h"
#include "AdDirectory.h"
#include "AgentConfig.h"
#include "Derivation.h"
#include "FakeClock.h"
#include "LdapConnection.h"
#include "LdapNames.h"
#include "LdapTime.h"
#include "Process.h"
#include "RequestFile.h"
#include "RequestHandler.h"
#include "ResponseFile.h"
#include "SambaDcFixture.h"
#include "TestHelpers.h"
#include "Windows1252.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using ldapclient::Modification;
using namespace testsupport;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
const QString kOldtemp = u"OLDTEMP.WAREHOUSE.ACME"_s;
const QString kExchangeName = u"A0D1E2F3"_s;
const QDate kToday{2026, 12, 1};
constexpr int kSeed = 17;
const RequestSender kSender{u"ops"_s, u"1000"_s};

QString local(const QDateTime& utc)
{
    return ldapclient::localTimeText(utc);
}

// Windows file time to UTC, written out here apart from the agent's own.
QDateTime fromFileTime(qint64 steps)
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC).addMSecs((steps - 116444736000000000LL) / 10000);
}

// The value of the first line with `key` ("" and false when there is none).
bool lineOf(const QStringList& lines, const QString& key, QString* value = nullptr)
{
    for (const QString& line : lines) {
        if (line.section(u':', 0, 0) == key) {
            if (value)
                *value = line.section(u':', 1).trimmed();
            return true;
        }
    }
    return false;
}

} // namespace

class TestAdAgent : public QObject
{
    Q_OBJECT

private:
    SambaDcFixture m_dc;
    QTemporaryDir m_tmp;
    FakeClock m_clock;
    std::unique_ptr<AdDirectory> m_directory;

    AdDirectorySettings settings() const
    {
        AdDirectorySettings s;
        s.connection.uris = m_dc.uri();
        s.connection.caFile = m_dc.caFile();
        s.base = m_dc.baseDn();
        s.tree = u"ACME"_s;
        s.bindName = m_dc.agentName();
        s.bindPasswordFile = m_dc.agentPasswordFile();
        s.helpdeskGroups = {{u"ACME"_s, dn(u"CN=HELPDESK,OU=IT,OU=HQ"_s)},
                            {u"SALES.ACME"_s, dn(u"CN=SALES-HELPDESK,OU=SALES"_s)}};
        return s;
    }
    QString dn(const QString& relative) const { return relative + u',' + m_dc.baseDn(); }
    ldapclient::ConnectionOptions options() const
    {
        ldapclient::ConnectionOptions o;
        o.uris = m_dc.uri();
        o.caFile = m_dc.caFile();
        return o;
    }

    // One request through the handler, as kestrad serves it; the answer's lines.
    QStringList ask(const QStringList& lines, const QString& operatorName = kHdesk,
                    PasswordMode mode = PasswordMode::Derive)
    {
        AgentConfig config;
        config.seedNumber = kSeed;
        config.passwordMode = mode;
        config.accounts = {{kSender.account, operatorName}};
        RequestHandler handler(config, *m_directory, m_clock);
        const RequestParse parsed = parseRequest(encodeRequest(QStringList{operatorName} + lines).bytes);
        if (parsed.status != RequestParse::Status::Ok)
            qFatal("the test's request cannot be written");
        const HandledRequest handled = handler.handle(parsed.request, kExchangeName, kSender, kToday);
        return fromWindows1252(encodeResponse(handled.response)).split(u"\r\n"_s, Qt::SkipEmptyParts);
    }

    // A login: one simple bind on a fresh connection; "" when it went through,
    // else the code after "data " in the domain's answer.
    QString login(const QString& principal, const QString& password)
    {
        ldapclient::Connection c;
        const ldapclient::Status opened = c.open(options());
        if (!opened.ok())
            return opened.message;
        const ldapclient::BindResult bound = c.simpleBind(principal, ldapclient::Secret(password.toUtf8()));
        return bound.status.ok() ? QString() : ldapclient::adBindData(bound.status.message);
    }

    // As the domain's administrator.
    ldapclient::Connection administrator()
    {
        ldapclient::Connection c;
        if (!c.open(options()).ok()
            || !c.simpleBind(m_dc.adminName(), ldapclient::Secret(m_dc.adminPassword().toUtf8())).status.ok())
            qWarning("cannot bind as the domain's administrator");
        return c;
    }
    QString attribute(const QString& entry, const QString& name)
    {
        ldapclient::SearchRequest r;
        r.base = entry;
        r.scope = ldapclient::Scope::Base;
        r.attributes = {name};
        const ldapclient::SearchResult found = administrator().search(r);
        return found.entries.isEmpty() ? QString() : found.entries.first().value(name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString why;
        QVERIFY2(m_dc.start(&why), qPrintable(why));
        m_directory = std::make_unique<AdDirectory>(settings(), m_clock);
        const DirectoryResult<> connected = m_directory->connect();
        QVERIFY2(connected.ok(), qPrintable(connected.detail));
    }

    // What an inquiry shows from the domain's own attributes. "-": no line, so
    // the program shows its placeholder.
    void accountFields_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const auto at = [](int y, int mo, int d, int h, int mi, int s) {
            return local(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
        };
        QTest::newRow("account expiry") << kJquince << u"LOGIN EXPIRATION TIME"_s << at(2027, 6, 30, 23, 59, 59);
        QTest::newRow("account expiry 0 is never") << u"JQUINTON"_s << u"LOGIN EXPIRATION TIME"_s << u"-"_s;
        QTest::newRow("account expiry, the largest value is never")
            << u"MQUINCE"_s << u"LOGIN EXPIRATION TIME"_s << u"-"_s;
        QTest::newRow("expired account") << kOldtemp << u"LOGIN EXPIRATION TIME"_s << at(2025, 10, 31, 18, 0, 0);
        QTest::newRow("disabled") << kOldtemp << u"LOGIN DISABLED"_s << u"TRUE"_s;
        QTest::newRow("no password required") << kOldtemp << u"PASSWORD REQUIRED"_s << u"FALSE"_s;
        QTest::newRow("password never expires") << u"KCHERRY"_s << u"PASSWORD EXPIRATION TIME"_s << u"-"_s;
        QTest::newRow("locked out when the tree was loaded") << u"PPEAR"_s << u"ACCOUNT LOCKOUT"_s << u"TRUE"_s;
        QTest::newRow("wrong passwords counted") << u"PPEAR"_s << u"LOGIN INTRUDER ATTEMPTS"_s << u"3"_s;
        QTest::newRow("no grace logins") << kJquince << u"LOGIN GRACE LIMIT"_s << u"-"_s;
        QTest::newRow("no login limit") << kJquince << u"LOGIN MAXIMUM SIMULTANEOUS"_s << u"-"_s;
        QTest::newRow("no message server") << kJquince << u"MESSAGE SERVER"_s << u"-"_s;
        QTest::newRow("nobody logged in yet") << kJquince << u"LOGIN TIME"_s << u"-"_s;
        // The second JSMITH's account name is JSMITH2; the program shows it as the other name.
        QTest::newRow("login name beside the entry's name") << u"JSMITH.WAREHOUSE.ACME"_s << u"CN"_s << u"JSMITH2"_s;
        QTest::newRow("found by account name") << u"JSMITH2"_s << u"NETWORK NAME"_s << u"JSMITH.WAREHOUSE.ACME"_s;
        QTest::newRow("found by user principal name")
            << u"jsmith2@acme.test"_s << u"NETWORK NAME"_s << u"JSMITH.WAREHOUSE.ACME"_s;
        QTest::newRow("principal names with a wildcard")
            << u"JQUIN*@ACME.TEST"_s << u"KESTRA DUPLICATE NAME"_s << u"JQUINTON.SALES.ACME"_s;
    }
    void accountFields()
    {
        QFETCH(QString, user);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QStringList lines = ask({user, u"INQUIRE"_s});
        QVERIFY2(lineOf(lines, u"NETWORK NAME"_s), qPrintable(lines.join(u" | "_s)));
        QString shown;
        if (value == "-"_L1)
            QVERIFY2(!lineOf(lines, key, &shown), qPrintable(shown));
        else
            QVERIFY2(lineOf(lines, key, &shown) && shown == value, qPrintable(lines.join(u" | "_s)));
    }

    // The times the domain computes: the password's expiry from the resultant
    // policy, a password that must be changed as expired, the last login.
    void computedTimes()
    {
        const QString jquince = dn(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s);
        const qint64 expiry = attribute(jquince, u"msDS-UserPasswordExpiryTimeComputed"_s).toLongLong();
        QVERIFY(expiry > 0);
        QString shown;
        QVERIFY(lineOf(ask({kJquince, u"INQUIRE"_s}), u"PASSWORD EXPIRATION TIME"_s, &shown));
        QCOMPARE(shown, local(fromFileTime(expiry)));

        const QString before = local(QDateTime::currentDateTimeUtc().addSecs(-1));
        QVERIFY(lineOf(ask({u"BPLUM"_s, u"INQUIRE"_s}), u"PASSWORD EXPIRATION TIME"_s, &shown));
        QVERIFY2(shown >= before && shown <= local(QDateTime::currentDateTimeUtc()), qPrintable(shown));

        QCOMPARE(login(u"SDESK@ACME.TEST"_s, m_dc.userPassword()), QString());
        QVERIFY(lineOf(ask({u"SDESK"_s, u"INQUIRE"_s}), u"LOGIN TIME"_s, &shown));
        QVERIFY2(shown >= before, qPrintable(shown));
    }

    // Three wrong passwords at a real login lock the account; the agent shows
    // the lockout, and Reset lets the right password in again.
    void lockoutByRealWrongBinds()
    {
        const QString user = u"JSMITH.SALES.ACME"_s;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(login(u"JSMITH@ACME.TEST"_s, u"not-his-%1"_s.arg(i)), u"52e"_s);
        QCOMPARE(login(u"JSMITH@ACME.TEST"_s, m_dc.userPassword()), u"775"_s);
        QStringList shown = ask({user, u"INQUIRE"_s});
        QVERIFY(shown.contains(u"ACCOUNT LOCKOUT: TRUE"_s));
        QVERIFY(shown.contains(u"LOGIN INTRUDER ATTEMPTS: 3"_s));

        QCOMPARE(ask({user, u"IRESET"_s}), QStringList{u"SUCCESSFUL"_s});
        QCOMPARE(attribute(dn(u"CN=JSMITH,OU=SALES"_s), u"lockoutTime"_s), u"0"_s);
        shown = ask({user, u"INQUIRE"_s});
        QVERIFY(shown.contains(u"ACCOUNT LOCKOUT: FALSE"_s));
        QVERIFY(shown.contains(u"LOGIN INTRUDER ATTEMPTS: 0"_s));
        QCOMPARE(login(u"JSMITH@ACME.TEST"_s, m_dc.userPassword()), QString());
        // Nothing to reset: nothing is written.
        QCOMPARE(ask({user, u"IRESET"_s}), QStringList{u"SUCCESSFUL"_s});
    }

    // The password the agent picks (five characters, JQUINCE's minimum being
    // the domain's 5) is the one the program shows: a real bind with it says
    // it must be changed, the user changes it, and the new one logs in.
    void pickedPasswordThroughTheForcedChange()
    {
        QCOMPARE(ask({kJquince, u"CHANGE"_s}), QStringList{u"SUCCESSFUL"_s});
        const QString picked =
            deriveNewPassword(kHdesk, kJquince, kExchangeName, kSeed, kToday.month(), kToday.day()).toLower();
        QCOMPARE(picked.size(), 5);
        QCOMPARE(login(u"JQUINCE@ACME.TEST"_s, m_dc.userPassword()), u"52e"_s);
        QCOMPARE(login(u"JQUINCE@ACME.TEST"_s, picked), u"773"_s);
        QVERIFY(ask({kJquince, u"INQUIRE"_s}).contains(u"LOGIN DISABLED: FALSE"_s));

        // The user's own change: the picked password goes, a new one comes.
        QByteArray oldValue = AdDirectory::unicodePwd(picked);
        QByteArray newValue = AdDirectory::unicodePwd(u"cider-press-9"_s);
        ldapclient::Connection admin = administrator();
        const ldapclient::Status changed = admin.modify(dn(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s),
                                                        {{Modification::Op::Delete, u"unicodePwd"_s, {}, {oldValue}},
                                                         {Modification::Op::Add, u"unicodePwd"_s, {}, {newValue}}});
        QVERIFY2(changed.ok(), qPrintable(changed.message));
        QCOMPARE(login(u"JQUINCE@ACME.TEST"_s, u"cider-press-9"_s), QString());
    }

    // A new password never enables an account an administrator disabled.
    void disabledStaysDisabled()
    {
        const QString oldtemp = dn(u"CN=OLDTEMP,OU=WAREHOUSE"_s);
        QCOMPARE(attribute(oldtemp, u"userAccountControl"_s), u"546"_s);
        QCOMPARE(ask({kOldtemp, u"CHANGE"_s}, kHdesk, PasswordMode::Id), QStringList{u"SUCCESSFUL ID"_s});
        QCOMPARE(attribute(oldtemp, u"userAccountControl"_s), u"546"_s);
        QVERIFY(ask({kOldtemp, u"INQUIRE"_s}).contains(u"LOGIN DISABLED: TRUE"_s));
        QCOMPARE(login(u"OLDTEMP@ACME.TEST"_s, u"OLDTEMP"_s), u"533"_s); // the password is set, the account shut
    }

    // The domain's own rules for passwords: its minimum (from the user's
    // fine-grained policy), checked by the handler first and by the domain as well.
    void passwordRules()
    {
        // MQUINCE's policy asks for 6; a picked password has 5.
        QCOMPARE(ask({u"MQUINCE.WAREHOUSE.ACME"_s, u"CHANGE"_s}), QStringList{u"PASSWORD TOO SHORT"_s});
        const DirectoryResult<> shortOne = m_directory->setPassword(u"TRAINEE.IT.HQ.ACME"_s, u"abcd"_s, {});
        QCOMPARE(shortOne.outcome, DirectoryOutcome::TooShort);
        QVERIFY2(shortOne.detail.contains(u"0000052D"_s), qPrintable(shortOne.detail));
        // The agent's account may not reset the administrator's password.
        const DirectoryResult<> admin = m_directory->setPassword(u"Administrator.Users.ACME"_s, u"taken-over"_s, {});
        QCOMPARE(admin.outcome, DirectoryOutcome::Refused);
    }

    // Protected groups are not offered and are refused: adminCount 1, the
    // built-in ones, the helpdesk groups and any group nested in one, whose
    // members hold the helpdesk group's reach.
    void protectedGroups()
    {
        const QString printers = dn(u"CN=PRINTERS"_s);
        const QString helpdesk = dn(u"CN=HELPDESK,OU=IT,OU=HQ"_s);
        ldapclient::Connection admin = administrator();
        QVERIFY(admin.modify(helpdesk, {{Modification::Op::Add, u"member"_s, {printers}}}).ok());
        QCOMPARE(m_directory->helpdeskSubtrees(kJquince).value, QStringList{u"ACME"_s});

        const QStringList shown = ask({kJquince, u"INQUIRE"_s});
        QVERIFY2(shown.contains(u"YES-GROUP: =*= PRINTERS.ACME"_s), qPrintable(shown.join(u" | "_s)));
        QVERIFY(shown.contains(u"NO-GROUP: REMOTE.ACME"_s));
        for (const QString& group : {u"ADMINS.IT.HQ.ACME"_s, u"HELPDESK.IT.HQ.ACME"_s, u"Domain Admins.Users.ACME"_s})
            QVERIFY2(!shown.contains(u"NO-GROUP: "_s + group, Qt::CaseInsensitive), qPrintable(group));

        const QStringList refused{u"ADMINS.IT.HQ.ACME"_s, u"HELPDESK.IT.HQ.ACME"_s, u"Domain Admins.Users.ACME"_s};
        QStringList request{kJquince, u"GROUPMODIFY"_s, u"Add-Group:REMOTE"_s, u"Del-Group:PRINTERS.ACME"_s};
        for (const QString& group : refused)
            request.append(u"Add-Group:"_s + group);
        QCOMPARE(ask(request), QStringList{u"SUCCESSFUL"_s});
        const DirectoryResult<DirectoryAccount> after = m_directory->readAccount(kJquince);
        QVERIFY(after.ok());
        QVERIFY(after.value.memberOf.contains(u"REMOTE.ACME"_s));
        QVERIFY(after.value.memberOf.contains(u"PRINTERS.ACME"_s));
        for (const QString& group : refused)
            QVERIFY2(!after.value.memberOf.contains(group, Qt::CaseInsensitive), qPrintable(group));

        QVERIFY(admin.modify(helpdesk, {{Modification::Op::Delete, u"member"_s, {printers}}}).ok());
        QCOMPARE(m_directory->helpdeskSubtrees(kJquince).value, QStringList());
    }

    // kestrad with directory = ad: the keys, and the agent serving the domain.
    void configuration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // "" when accepted; "warning: ..." when accepted with that said

        const QString keys = u"directory = ad\nldap_uri = ldaps://dc1.acme.example ldaps://dc2.acme.example\n"
                             "ldap_base = DC=acme,DC=example\nldap_bind_dn = kestrad@ACME.EXAMPLE\n"
                             "ldap_bind_password_file = bind.pw\n"
                             "ad_helpdesk_group.ACME = CN=Helpdesk,OU=IT,DC=acme,DC=example\n"
                             "ad_helpdesk_group.SALES.ACME = CN=Sales Helpdesk,OU=SALES,DC=acme,DC=example\n"
                             "ad_helpdesk_group.SALES.ACME = CN=Sales Support,OU=SALES,DC=acme,DC=example\n"
                             "ad_protected_group = CN=Payroll,DC=acme,DC=example\n"_s;
        QTest::newRow("LDAPS, bound by principal name") << keys << QString();
        QTest::newRow("StartTLS") << keys + u"ldap_uri = ldap://dc1.acme.example\nldap_starttls = yes\n"_s << QString();
        QTest::newRow("bound by DN") << keys + u"ldap_bind_dn = CN=kestrad,CN=Users,DC=acme,DC=example\n"_s
                                     << QString();
        QTest::newRow("plain LDAP, even to this machine")
            << keys + u"ldap_uri = ldap://127.0.0.1\n"_s << u"unprotected"_s;
        QTest::newRow("a local socket") << keys + u"ldap_uri = ldapi://%2Frun%2Fldapi\n"_s << u"unprotected"_s;
        // A setting of another kind is said at start-up and passed over: a
        // domain's policies are read from the domain.
        QTest::newRow("a default policy") << keys + u"ldap_default_policy = CN=x,DC=acme,DC=example\n"_s
                                          << u"warning: a setting of directory = ldap"_s;
        QTest::newRow("a subtree of another tree")
            << keys + u"ad_helpdesk_group.SALES.OTHER = CN=x,DC=acme,DC=example\n"_s << u"not in the tree ACME"_s;
        QTest::newRow("a group that is no DN") << keys + u"ad_protected_group = Payroll\n"_s << u"not a DN"_s;
        QTest::newRow("no bind account") << keys + u"ldap_bind_dn =\n"_s << u"ldap_bind_dn is not set"_s;
        QTest::newRow("domain keys for an LDAP server") << keys
                + u"directory = ldap\nldap_default_policy = CN=x,DC=acme,DC=example\n"
                  "ldap_bind_dn = CN=kestrad,CN=Users,DC=acme,DC=example\n"_s
                                                        << u"warning: a setting of directory = ad"_s;
    }
    void configuration()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"scan"_s));
        QVERIFY(writeFile(dir.filePath(u"bind.pw"_s), "secret\n"));
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(u"bind.pw"_s)).constData(), 0600) == 0);
        const QString path = dir.filePath(u"kestrad.conf"_s);
        QVERIFY(writeFile(
            path, (u"scan_directory = scan\naudit_log = a.log\naccount.ops = HDESK.IT.HQ.ACME\n"_s + text).toUtf8()));
        const ConfigResult r = loadAgentConfig(path);
        if (error.startsWith(u"warning: "_s)) {
            QVERIFY2(r.ok, qPrintable(r.message));
            QVERIFY2(r.config.warnings.join(u'\n').contains(error.mid(9)), qPrintable(r.config.warnings.join(u'\n')));
            return;
        }
        if (!error.isEmpty()) {
            QVERIFY(!r.ok);
            QVERIFY2(r.message.contains(error), qPrintable(r.message));
            return;
        }
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.config.directory, u"ad"_s);
        const auto* ad = dynamic_cast<const AdKindSettings*>(r.config.directorySettings.get());
        QVERIFY(ad);
        QCOMPARE(ad->server.tree, u"ACME"_s); // from the domain's first level
        QCOMPARE(ad->helpdeskGroups.size(), 3);
        QCOMPARE(ad->helpdeskGroups.at(2).subtree, u"SALES.ACME"_s);
        QCOMPARE(ad->helpdeskGroups.at(2).group, u"CN=Sales Support,OU=SALES,DC=acme,DC=example"_s);
        QCOMPARE(ad->protectedGroups, QStringList{u"CN=Payroll,DC=acme,DC=example"_s});
    }

    void kestradServesTheDomain()
    {
        const QString program = QCoreApplication::applicationDirPath() + u"/kestrad"_s;
        QVERIFY(QFile::exists(program));
        const QString scan = m_tmp.filePath(u"scan"_s);
        QVERIFY(QDir().mkpath(scan));
        const QString configPath = m_tmp.filePath(u"kestrad-ad.conf"_s);
        const auto run = [&](const QString& extra, QString* errors) {
            const QString text = u"seed = %1\nscan_directory = %2\naudit_log = %3\naccount.%4 = %5\ndirectory = ad\n"
                                 "ldap_uri = %6\nldap_ca_file = %7\nldap_base = %8\nldap_bind_dn = %9\n"_s.arg(kSeed)
                                     .arg(scan, m_tmp.filePath(u"audit.log"_s), platform::currentAccountName(), kHdesk,
                                          m_dc.uri(), m_dc.caFile(), m_dc.baseDn(), m_dc.agentName())
                + u"ldap_bind_password_file = %1\nad_helpdesk_group.ACME = %2\n"_s.arg(m_dc.agentPasswordFile(),
                                                                                       dn(u"CN=HELPDESK,OU=IT,OU=HQ"_s))
                + extra;
            if (!writeFile(configPath, text.toUtf8()))
                return -1;
            const ProcessRun once = runProcess(program, {u"--allow-root"_s, u"--config"_s, configPath, u"--once"_s});
            *errors = once.err;
            return once.exitCode;
        };

        QString errors;
        QVERIFY(writeFile(scan + u"/ONCE0001.1ST"_s,
                          encodeWindows1252Lossy(QStringList{kHdesk, u"JQUINTON"_s, u"INQUIRE"_s}.join(u"\r\n"_s))));
        QCOMPARE(run({}, &errors), 0);
        const QList<ResponsePair> answer = parseResponse(readFile(scan + u"/ONCE0001.2ND"_s));
        QVERIFY(!answer.isEmpty());
        QCOMPARE(answer.first().key, u"NETWORK NAME"_s);
        QCOMPARE(answer.first().value, u"JQUINTON.SALES.ACME"_s);
        QVERIFY(!errors.contains(m_dc.agentPassword()));

        // A group that is not there stops it at once, saying which.
        QCOMPARE(run(u"ad_protected_group = CN=NOSUCH,DC=acme,DC=test\n"_s, &errors), 2);
        QVERIFY2(errors.contains(u"CN=NOSUCH,DC=acme,DC=test is not a group of the domain"_s), qPrintable(errors));
        // So does a wrong password, never showing it.
        const QString wrong = m_tmp.filePath(u"wrong.pw"_s);
        QVERIFY(writeFile(wrong, "not-the-password\n"));
        QVERIFY(::chmod(QFile::encodeName(wrong).constData(), 0600) == 0);
        QCOMPARE(run(u"ldap_bind_password_file = %1\n"_s.arg(wrong), &errors), 2);
        QVERIFY2(errors.contains(u"data 52e"_s), qPrintable(errors));
        QVERIFY(!errors.contains(u"not-the-password"_s));
    }
};

QTEST_GUILESS_MAIN(TestAdAgent)
#include "tst_adagent.moc"
