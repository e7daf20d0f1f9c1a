// End to end against a real directory server: a throwaway slapd with the demo
// tree in LDAP form, the server agent kestrad serving from it, the operator
// logged in by the real dslogin, and the real program, whose directory control
// checks the operator's password by binding to the same server. Every verb
// goes through the program's own buttons; what the server holds afterwards is
// checked with real binds. The data is put back before each case. The agent
// writes its audit line just after the answer, so a case waits for it.
#include "DuplicateForm.h"
#include "EndToEnd.h"
#include "LdapConnection.h"
#include "LdapNames.h"
#include "SlapdFixture.h"
#include "TestHelpers.h"
#include "frmGroups.h"
#include "frmSpecifyNewPassword.h"

#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using e2e::doubleClick;
using e2e::entriesOf;
using e2e::kDenied;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kSdesk = u"SDESK.SALES.ACME"_s;
const QString kTrainee = u"TRAINEE.IT.HQ.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;
const QString kJquinton = u"JQUINTON.SALES.ACME"_s;
const QString kTooShort = u"New Password is too short!\rYou need to verify a longer password for this "
                          u"object.\rUser's password has not been changed."_s;

} // namespace

class TestEndToEndLdap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void searchShowsTheAttributes();
    void wildcardAndSharedNamesOpenTheChooser();
    void actionThenRefreshShowsTheChange_data();
    void actionThenRefreshShowsTheChange();
    void lockoutByRealWrongPasswordsIsReset();
    void pickedPasswordWorksInARealBind();
    void specifiedPasswordBelowTheMinimumIsRefused();
    void groupChangesAndAGroupProtectedMeanwhile();
    void operatorOutOfReachIsDenied();
    void serverStoppedWhileServing();
    void firstOfTwoServersDown();

private:
    // kestrad's keys for the sandbox, over `uris` (default: its ldapi socket).
    QString agentKeys(const QString& uris = {}) const;
    // The agent with this process's account mapped to `mappedOperator`.
    void startAgent(const QString& mappedOperator, const QString& uris = {});
    // dslogin --ldap `uris` as `loggedIn`, then the program.
    void startProgram(const QString& loggedIn, const QString& moreArguments = {}, const QString& uris = {});
    // The operator's own password typed into "Helpdesk Verify Password".
    void typeVerifyPassword(const QString& password = {});
    // A simple bind as the user, on a connection of its own.
    [[nodiscard]] ldapclient::BindResult bindAs(const QString& dotted, const QString& password) const;

    void search(const QString& name) { m_run->search(name); }
    void click(QPushButton* button) { m_run->click(button); }
    QString auditLog() const { return m_run->auditLog(); }
    MainForm& form() { return m_run->form(); }
    FakeUi& ui() { return m_run->ui(); }

    SlapdFixture m_slapd;
    std::unique_ptr<e2e::Run> m_run;
};

void TestEndToEndLdap::initTestCase()
{
    e2e::useTimeZoneOfNoon();
    QString why;
    QVERIFY2(m_slapd.start(&why), qPrintable(why));
}

void TestEndToEndLdap::init()
{
    QString why;
    QVERIFY2(m_slapd.reset(&why), qPrintable(why));
    m_run = std::make_unique<e2e::Run>();
    QVERIFY(m_run->isValid());
}

void TestEndToEndLdap::cleanup()
{
    m_run.reset();
    // A case that stopped the server leaves it to the next one stopped.
    if (!m_slapd.isRunning()) {
        QString why;
        QVERIFY2(m_slapd.restart(&why), qPrintable(why));
    }
}

QString TestEndToEndLdap::agentKeys(const QString& uris) const
{
    return u"directory = ldap\nldap_uri = %1\nldap_base = %2\nldap_bind_dn = %3\nldap_bind_password_file = %4\n"
           "ldap_default_policy = %5\nldap_ca_file = %6\ntree = ACME\n"_s.arg(
               uris.isEmpty() ? m_slapd.ldapiUri() : uris, m_slapd.base(), m_slapd.agentDn(),
               m_slapd.agentPasswordFile(), m_slapd.defaultPolicy(), m_slapd.caFile());
}

void TestEndToEndLdap::startAgent(const QString& mappedOperator, const QString& uris)
{
    m_run->startAgent(mappedOperator, agentKeys(uris));
}

void TestEndToEndLdap::startProgram(const QString& loggedIn, const QString& moreArguments, const QString& uris)
{
    // The operator logs in to the tree as at a workstation.
    testsupport::ProcessSetup setup;
    setup.input = m_slapd.userPassword().toUtf8() + '\n';
    setup.mergeChannels = true;
    const testsupport::ProcessRun dslogin = testsupport::runProcess(
        QCoreApplication::applicationDirPath() + u"/dslogin"_s,
        {u"--ldap"_s, uris.isEmpty() ? m_slapd.ldapUri() : uris, u"--starttls"_s, u"--ca-file"_s, m_slapd.caFile(),
         u"ACME"_s, loggedIn},
        setup);
    QVERIFY2(dslogin.exitCode == 0, qPrintable(dslogin.out + dslogin.err));
    CHECKED(m_run->startProgram(loggedIn, moreArguments));
}

void TestEndToEndLdap::typeVerifyPassword(const QString& password)
{
    form().fHelpdeskVerifyPassword->clear();
    QTest::keyClicks(form().fHelpdeskVerifyPassword, password.isEmpty() ? m_slapd.userPassword() : password);
}

ldapclient::BindResult TestEndToEndLdap::bindAs(const QString& dotted, const QString& password) const
{
    ldapclient::Connection connection;
    ldapclient::ConnectionOptions options;
    options.uris = m_slapd.ldapiUri();
    const auto dn = ldapclient::dottedToDn(dotted, m_slapd.base());
    if (!dn || !connection.open(options).ok())
        return {ldapclient::Status::failure(ldapclient::Error::Failed, u"cannot connect"_s), {}};
    return connection.simpleBind(*dn, ldapclient::Secret(password.toUtf8()), /*askPolicy=*/true);
}

void TestEndToEndLdap::searchShowsTheAttributes()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    // Discovery found the operator through the connection dslogin recorded.
    QCOMPARE(m_run->app().code().OperatorFullName, u"DS:\\\\ACME\\CN=HDESK.OU=IT.OU=HQ.O=ACME"_s);
    QCOMPARE(m_run->app().code().PreferredDSTree, u"ACME"_s);
    CHECKED(search(u"JQUINCE"_s));

    CHECKED(e2e::checkJquinceShown(*m_run, true));
    QVERIFY(QDir(m_run->path(u"scan"_s)).entryList({u"*.1ST"_s, u"*.2ND"_s}, QDir::Files).isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tINQUIRE\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 5000);
}

void TestEndToEndLdap::wildcardAndSharedNamesOpenTheChooser()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    QStringList listed;
    const auto pick = [&](const QString& name) {
        return [&listed, name](QDialog& dialog) {
            auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
            listed.clear();
            for (int i = 0; i < chooser.lbDuplicateNames->count(); ++i)
                listed.append(chooser.lbDuplicateNames->item(i)->text());
            chooser.lbDuplicateNames->setCurrentRow(int(listed.indexOf(name)));
            QTest::mouseClick(chooser.cOk, Qt::LeftButton);
            return int(QDialog::Accepted);
        };
    };
    ui().onNextDialog(pick(kJquinton));
    CHECKED(search(u"JQUI*"_s));
    QVERIFY2(ui().messages.isEmpty(), qPrintable(ui().texts().join(u"\n")));
    QCOMPARE(listed, (QStringList{kJquinton, kJquince}));
    QCOMPARE(m_run->app().code().CurrentUserName, kJquinton);
    QCOMPARE(form().fFullName->text(), u" Julia Quinton"_s);

    // Two users share a short name.
    ui().onNextDialog(pick(u"JSMITH.WAREHOUSE.ACME"_s));
    CHECKED(search(u"JSMITH"_s));
    QCOMPARE(listed, (QStringList{u"JSMITH.WAREHOUSE.ACME"_s, u"JSMITH.SALES.ACME"_s}));
    QCOMPARE(m_run->app().code().CurrentUserName, u"JSMITH.WAREHOUSE.ACME"_s);
    QCOMPARE(ui().dialogsShown, (QStringList{u"DuplicateForm"_s, u"DuplicateForm"_s}));
}

void TestEndToEndLdap::actionThenRefreshShowsTheChange_data()
{
    e2e::addActionRows(true);
}

void TestEndToEndLdap::actionThenRefreshShowsTheChange()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    e2e::actionThenRefreshShowsTheChange(*m_run);
}

// Three wrong passwords at the server lock the account, as the policy says;
// the program shows it, Reset lifts it, and the right password binds again.
void TestEndToEndLdap::lockoutByRealWrongPasswordsIsReset()
{
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bindAs(kJquince, u"not the password"_s).status.error, ldapclient::Error::WrongCredentials);
    QCOMPARE(bindAs(kJquince, m_slapd.userPassword()).status.error, ldapclient::Error::AccountLocked);

    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(form().fAccountLockout->text(), u" TRUE"_s);
    QCOMPARE(form().fIncorrectLoginCount->text(), u" 3"_s);
    CHECKED(click(form().cmdResetIntruderLockout));
    QCOMPARE(ui().texts(),
             QStringList{u"Intruder Lockout has been reset.\rNotify the user to login with the correct password."_s});
    CHECKED(click(form().cmdRefresh));
    QCOMPARE(form().fAccountLockout->text(), u" FALSE"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tIRESET\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 5000);

    const ldapclient::BindResult bound = bindAs(kJquince, m_slapd.userPassword());
    QVERIFY2(bound.status.ok(), qPrintable(bound.status.message));
}

// The operator's password is checked by a bind before the change; the
// password the program shows is the one the server now takes.
void TestEndToEndLdap::pickedPasswordWorksInARealBind()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JQUINCE"_s));
    typeVerifyPassword(u"not-mine"_s);
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(ui().texts(), QStringList{u"Your typed in response does not match your password"_s});
    QVERIFY(!auditLog().contains(u"\tCHANGE\t"_s));

    // A picked password has five characters; JQUINTON's policy asks for eight.
    ui().messages.clear();
    CHECKED(search(u"JQUINTON"_s));
    typeVerifyPassword();
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(ui().texts(), QStringList{kTooShort});
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tCHANGE\tJQUINTON.SALES.ACME\tPASSWORD TOO SHORT\t"_s),
                              qPrintable(auditLog()), 5000);

    ui().messages.clear();
    CHECKED(search(u"JQUINCE"_s));
    typeVerifyPassword();
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(ui().messages.size(), 1);
    const QRegularExpressionMatch shown =
        QRegularExpression(u"^Successfull!\rUser password has been changed.\rThe new password is:  (\\S+)\r"_s)
            .match(ui().lastText());
    QVERIFY2(shown.hasMatch(), qPrintable(ui().lastText()));
    const ldapclient::BindResult bound = bindAs(kJquince, shown.captured(1));
    QVERIFY2(bound.status.ok(), qPrintable(shown.captured(1) + u": "_s + bound.status.message));
    // Set by someone else: the user must change it at the next login.
    QVERIFY(bound.policy.mustChange);
    QCOMPARE(bindAs(kJquince, m_slapd.userPassword()).status.error, ldapclient::Error::WrongCredentials);
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tCHANGE\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 5000);
}

void TestEndToEndLdap::specifiedPasswordBelowTheMinimumIsRefused()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk, u"/SPECIFY"_s));
    const auto specify = [this](const QString& password) {
        ui().onNextDialog([password](QDialog& dialog) {
            auto& form = dynamic_cast<frmSpecifyNewPassword&>(dialog);
            QTest::keyClicks(form.fSpecifyNewPassword, password);
            QTest::mouseClick(form.OK, Qt::LeftButton);
            return int(QDialog::Accepted);
        });
    };
    CHECKED(search(u"JQUINTON"_s));
    specify(u"Orchard"_s); // seven characters, one short of her minimum
    typeVerifyPassword();
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(ui().texts(), QStringList{kTooShort});
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tSPECIFY\tJQUINTON.SALES.ACME\tPASSWORD TOO SHORT\t"_s),
                              qPrintable(auditLog()), 5000);
    QVERIFY(bindAs(kJquinton, m_slapd.userPassword()).status.ok());

    ui().messages.clear();
    CHECKED(search(u"JQUINTON"_s));
    specify(u"Orchards"_s);
    typeVerifyPassword();
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(ui().texts(),
             QStringList{u"Successfull!\rUser password has been changed.\rThe new password is:  "
                         u"orchards\rRemind user to change it as soon as possible."_s});
    QVERIFY(bindAs(kJquinton, u"orchards"_s).status.ok());
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tSPECIFY\tJQUINTON.SALES.ACME\tSPECIFY SUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 5000);
    QVERIFY(!auditLog().contains(u"orchard"_s, Qt::CaseInsensitive));
}

// Group changes are made one group at a time: a group that became protected
// after the program read the user is refused, the rest applied.
void TestEndToEndLdap::groupChangesAndAGroupProtectedMeanwhile()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JQUINCE"_s));
    QString why;
    ui().onNextDialog([&](QDialog& dialog) {
        auto& groups = dynamic_cast<frmGroups&>(dialog);
        if (!QTest::qWaitForWindowExposed(&groups))
            return int(QDialog::Rejected);
        doubleClick(groups.lbGroupListNot, u"REMOTE.ACME"_s);
        doubleClick(groups.lbGroupListNot, u"SALES-TEAM.SALES.ACME"_s);
        doubleClick(groups.lbGroupList, u"PRINTERS.ACME"_s);
        // An administrator protects REMOTE while the dialog is open.
        if (!m_slapd.modify(u"dn: cn=REMOTE,o=ACME\nchangetype: modify\nadd: objectClass\nobjectClass: kestraGroup\n-\n"
                            "add: kestraProtected\nkestraProtected: TRUE\n"_s,
                            &why))
            return int(QDialog::Rejected);
        QTest::mouseClick(groups.bSave, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    typeVerifyPassword();
    CHECKED(click(form().GroupsClick));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(ui().dialogsShown, QStringList{u"frmGroups"_s});
    QCOMPARE(ui().texts(), QStringList{u"Group membership changes will occur with a few minutes."_s});

    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tGROUPMODIFY\t"_s), qPrintable(auditLog()), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tGROUPMODIFY\tJQUINCE.ORCHARD.HQ.ACME\tPARTLY REFUSED\t"_s),
                              qPrintable(auditLog()), 5000);
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(entriesOf(form().fGroups),
             (QStringList{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"SALES-TEAM.SALES.ACME"_s, u"STAFF.ACME"_s}));
}

// SDESK's rights come from a helpdesk group and reach the sales office only;
// TRAINEE has none.
void TestEndToEndLdap::operatorOutOfReachIsDenied()
{
    CHECKED(startAgent(kSdesk));
    CHECKED(startProgram(kSdesk));
    CHECKED(search(u"JQUINTON"_s));
    QVERIFY2(ui().messages.isEmpty(), qPrintable(ui().texts().join(u"\n")));
    QCOMPARE(form().fFullName->text(), u" Julia Quinton"_s);
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(ui().texts(), QStringList{kDenied});
    QVERIFY(form().fFullName->text().isEmpty());
    QVERIFY(!form().cmdChangeClick->isEnabled());
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tSDESK.SALES.ACME\tINQUIRE\t"_s)
                                  && auditLog().contains(u"\tACCESS DENIED\t"_s),
                              qPrintable(auditLog()), 5000);
    m_run.reset();

    m_run = std::make_unique<e2e::Run>();
    CHECKED(startAgent(kTrainee));
    CHECKED(startProgram(kTrainee));
    CHECKED(search(u"JQUINTON"_s));
    QCOMPARE(ui().texts(), QStringList{kDenied});
}

// The agent answers while the server is gone and goes on serving once it is
// back; the program's operator check says why it cannot check.
void TestEndToEndLdap::serverStoppedWhileServing()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(form().fFullName->text(), u" Jonathan Quince"_s);

    QString why;
    QVERIFY2(m_slapd.stop(&why), qPrintable(why));
    // The operator check cannot bind: no change, and the operator is told why.
    typeVerifyPassword();
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(ui().messages.size(), 1);
    QVERIFY2(ui().lastText().contains(m_slapd.ldapUri()), qPrintable(ui().lastText()));
    QVERIFY(!auditLog().contains(u"\tCHANGE\t"_s));

    ui().messages.clear();
    CHECKED(search(u"JQUINTON"_s));
    QCOMPARE(ui().texts(),
             QStringList{u"Error: Object 'JQUINTON' was not found.\rConfirm spelling and submit request again."_s});
    // The agent answered with an error that names the cause, and says so in its audit log.
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tINQUIRE\tJQUINTON\tFAILED\tdirectory not available: "_s),
                              qPrintable(auditLog()), 5000);

    QVERIFY2(m_slapd.restart(&why), qPrintable(why));
    ui().messages.clear();
    CHECKED(search(u"JQUINTON"_s));
    QVERIFY2(ui().messages.isEmpty(), qPrintable(ui().texts().join(u"\n")));
    QCOMPARE(form().fFullName->text(), u" Julia Quinton"_s);
}

// Both the agent and the workstation are given two servers, the first of
// which does not answer: every verb reaches the second.
void TestEndToEndLdap::firstOfTwoServersDown()
{
    const QString down = u"ldap://127.0.0.1:%1"_s.arg(SlapdFixture::closedLoopbackPort());
    CHECKED(startAgent(kHdesk, down + u' ' + m_slapd.ldapiUri()));
    CHECKED(startProgram(kHdesk, {}, down + u' ' + m_slapd.ldapUri()));
    CHECKED(search(u"KCHERRY"_s));
    QCOMPARE(form().fFullName->text(), u" Katherine Cherry"_s);
    typeVerifyPassword();
    CHECKED(click(form().cmdChangeClick));
    const QRegularExpressionMatch shown =
        QRegularExpression(u"^Successfull!\rUser password has been changed.\rThe new password is:  (\\S+)\r"_s)
            .match(ui().lastText());
    QVERIFY2(shown.hasMatch(), qPrintable(ui().lastText()));
    QVERIFY(bindAs(u"KCHERRY.HQ.ACME"_s, shown.captured(1)).status.ok());
}

QTEST_MAIN(TestEndToEndLdap)
#include "tst_endtoend_ldap.moc"
