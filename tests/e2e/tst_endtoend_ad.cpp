// End to end against an Active Directory domain: one throwaway Samba domain
// controller serves the demo tree for every case (its state carries from case
// to case, so the cases touch different users). The operator logs in with the
// real dslogin --ad, the real program (offscreen) sends its requests, the real
// kestrad with directory = ad answers them from the domain, and every login
// along the way is a real bind.
#include "DuplicateForm.h"
#include "EndToEnd.h"
#include "LdapTestClient.h"
#include "ResponseFile.h"
#include "SambaDcFixture.h"
#include "TestHelpers.h"
#include "Windows1252.h"
#include "frmGroups.h"
#include "frmSpecifyNewPassword.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;
using e2e::doubleClick;
using e2e::entriesOf;
using e2e::kDenied;
using testsupport::ProcessRun;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kTrainee = u"TRAINEE.IT.HQ.ACME"_s;

} // namespace

class TestEndToEndAd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void searchShowsTheDomainsAttributes();
    void wildcardListsTheMatches();
    void actionThenRefreshShowsTheChange_data();
    void actionThenRefreshShowsTheChange();
    void lockoutByRealWrongLoginsClearedByReset();
    void pickedPasswordThroughTheForcedChange();
    void specifiedPasswordIsSet();
    void groupChangesShowInTheNextInquiry();
    void changesTheDomainHasNotAreExplained_data();
    void changesTheDomainHasNotAreExplained();
    void operatorWithoutRightsIsDenied();
    void operatorCheckTellsALockedOperator();

private:
    // The operator logs in with dslogin --ad; false when the login failed.
    ProcessRun dslogin(const QString& user, const QString& password, bool withDomain = true);
    // kestrad serves the domain for `mappedOperator`; the program starts logged in as `loggedIn`.
    void start(const QString& mappedOperator, const QString& loggedIn, const QString& moreArguments = {});
    void search(const QString& name) { m_run->search(name); }
    void click(QPushButton* button) { m_run->click(button); }
    QString auditLog() const { return m_run->auditLog(); }
    // The agent answers first and then writes its audit line: a test that has
    // its answer waits a moment for the line.
    void waitForAudit(const QString& line)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(line), qPrintable(auditLog()), 10000);
    }
    // One request file put into the scan directory by hand, as the program
    // would write it, and the agent's answer.
    QList<ResponsePair> ask(const QString& name, const QStringList& lines);
    // The code after "data " of a bind as `principal`, or "" when it went through.
    QString bindData(const QString& principal, const QString& password) const
    {
        return bindOnce(m_dc.uri(), m_dc.caFile(), principal, password).adData();
    }
    QString dn(const QString& relative) const { return relative + u',' + m_dc.baseDn(); }
    MainForm& form() { return m_run->form(); }

    SambaDcFixture m_dc;
    std::unique_ptr<e2e::Run> m_run;
    KestraApp* m_app = nullptr;
    FakeUi* m_ui = nullptr;
};

void TestEndToEndAd::initTestCase()
{
    e2e::useTimeZoneOfNoon();
    QString why;
    QVERIFY2(m_dc.start(&why), qPrintable(why));
}

void TestEndToEndAd::init()
{
    m_run = std::make_unique<e2e::Run>();
    QVERIFY(m_run->isValid());
    m_ui = &m_run->ui();
}

void TestEndToEndAd::cleanup()
{
    m_app = nullptr;
    m_ui = nullptr;
    m_run.reset();
}

ProcessRun TestEndToEndAd::dslogin(const QString& user, const QString& password, bool withDomain)
{
    QStringList args;
    if (withDomain)
        args = {u"--ad"_s, m_dc.uri(), u"--ca-file"_s, m_dc.caFile()};
    args += {u"ACME"_s, user};
    // The run's folder is the runtime folder (Run sets it): the connections file goes there.
    testsupport::ProcessSetup setup;
    setup.input = password.toUtf8() + '\n';
    setup.mergeChannels = true;
    return testsupport::runProcess(QCoreApplication::applicationDirPath() + u"/dslogin"_s, args, setup);
}

void TestEndToEndAd::start(const QString& mappedOperator, const QString& loggedIn, const QString& moreArguments)
{
    const QString keys = u"directory = ad\nldap_uri = %1\nldap_ca_file = %2\nldap_base = %3\nldap_bind_dn = %4\n"
                         "ldap_bind_password_file = %5\nad_helpdesk_group.ACME = %6\n"
                         "ad_helpdesk_group.SALES.ACME = %7\n"_s.arg(
                             m_dc.uri(), m_dc.caFile(), m_dc.baseDn(), m_dc.agentName(), m_dc.agentPasswordFile(),
                             dn(u"CN=HELPDESK,OU=IT,OU=HQ"_s), dn(u"CN=SALES-HELPDESK,OU=SALES"_s));
    CHECKED(m_run->startAgent(mappedOperator, keys));
    // As the operator does it at the workstation: the account name, a real bind.
    const ProcessRun login = dslogin(loggedIn.section(u'.', 0, 0), m_dc.userPassword());
    QVERIFY2(login.exitCode == 0, qPrintable(login.out));
    CHECKED(m_run->startProgram(loggedIn, moreArguments));
    m_app = &m_run->app();
}

QList<ResponsePair> TestEndToEndAd::ask(const QString& name, const QStringList& lines)
{
    const QString request = m_run->path(u"scan/%1.1ST"_s.arg(name));
    const QString response = m_run->path(u"scan/%1.2ND"_s.arg(name));
    // Written whole under another name and renamed into place, as the program
    // does: the agent must never see half a request.
    QFile file(request + u".part"_s);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(encodeWindows1252Lossy(lines.join(u"\r\n"_s)));
    file.close();
    if (!QFile::rename(file.fileName(), request))
        return {};
    if (!QTest::qWaitFor([&] { return QFile::exists(response); }, 20000))
        return {};
    // The agent renames the answer into place whole.
    QFile answer(response);
    if (!answer.open(QIODevice::ReadOnly))
        return {};
    return parseResponse(answer.readAll());
}

void TestEndToEndAd::searchShowsTheDomainsAttributes()
{
    CHECKED(start(kHdesk, kHdesk));
    CHECKED(search(u"JQUINCE"_s));

    // A domain has no grace logins, no concurrent-login limit, no message server.
    CHECKED(e2e::checkJquinceShown(*m_run, false));
    MainForm& f = form();
    QCOMPARE(f.fDepartment->text(), u" Orchard Operations"_s);
    QCOMPARE(f.fAccountDisabled->text(), u" FALSE"_s);
    QVERIFY2(f.fAccountExpires->text().contains(u"2027"_s), qPrintable(f.fAccountExpires->text()));
    QCOMPARE(f.fLastIntruderAddr->text(), u" (none)"_s);
    CHECKED(waitForAudit(u"\tINQUIRE\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s));
    QVERIFY(!m_run->agentLog().contains(m_dc.agentPassword().toUtf8()));
}

void TestEndToEndAd::wildcardListsTheMatches()
{
    CHECKED(start(kHdesk, kHdesk));
    QStringList listed;
    m_ui->onNextDialog([&](QDialog& dialog) {
        auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
        for (int i = 0; i < chooser.lbDuplicateNames->count(); ++i)
            listed.append(chooser.lbDuplicateNames->item(i)->text());
        chooser.lbDuplicateNames->setCurrentRow(int(listed.indexOf(u"JSMITH.WAREHOUSE.ACME"_s)));
        QTest::mouseClick(chooser.cOk, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    // Two entries are named JSMITH; the second one's account name is JSMITH2.
    CHECKED(search(u"JSMITH"_s));
    QCOMPARE(m_ui->dialogsShown, QStringList{u"DuplicateForm"_s});
    listed.sort();
    QCOMPARE(listed, (QStringList{u"JSMITH.SALES.ACME"_s, u"JSMITH.WAREHOUSE.ACME"_s}));
    QCOMPARE(m_app->code().CurrentUserName, u"JSMITH.WAREHOUSE.ACME"_s);
    QCOMPARE(form().fOtherName->text(), u" JSMITH2"_s);
}

// The rows a domain can serve (PPEAR is locked out in the demo domain).
void TestEndToEndAd::actionThenRefreshShowsTheChange_data()
{
    e2e::addActionRows(false);
}

void TestEndToEndAd::actionThenRefreshShowsTheChange()
{
    CHECKED(start(kHdesk, kHdesk));
    e2e::actionThenRefreshShowsTheChange(*m_run);
}

void TestEndToEndAd::lockoutByRealWrongLoginsClearedByReset()
{
    CHECKED(start(kHdesk, kHdesk));
    // Three wrong passwords at a real login lock the account; then even the
    // right one is refused, and dslogin says why.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(dslogin(u"MQUINCE"_s, u"not-hers-%1"_s.arg(i)).exitCode, 5);
    ProcessRun refused = dslogin(u"MQUINCE"_s, m_dc.userPassword());
    QCOMPARE(refused.exitCode, 6);
    QVERIFY2(refused.out.contains(u"locked after incorrect logins"_s), qPrintable(refused.out));

    CHECKED(search(u"MQUINCE"_s));
    QCOMPARE(form().fAccountLockout->text(), u" TRUE"_s);
    QCOMPARE(form().fIncorrectLoginCount->text(), u" 3"_s);
    CHECKED(click(form().cmdResetIntruderLockout));
    QCOMPARE(m_ui->texts(),
             QStringList{u"Intruder Lockout has been reset.\rNotify the user to login with the correct password."_s});
    CHECKED(click(form().cmdRefresh));
    QCOMPARE(form().fAccountLockout->text(), u" FALSE"_s);
    CHECKED(waitForAudit(u"\tIRESET\tMQUINCE.WAREHOUSE.ACME\tSUCCESSFUL\t"_s));

    const ProcessRun again = dslogin(u"MQUINCE"_s, m_dc.userPassword());
    QVERIFY2(again.exitCode == 0, qPrintable(again.out));
}

void TestEndToEndAd::pickedPasswordThroughTheForcedChange()
{
    CHECKED(start(kHdesk, kHdesk));
    CHECKED(search(u"JQUINCE"_s));
    // The operator check is a real bind as the operator.
    QTest::keyClicks(form().fHelpdeskVerifyPassword, m_dc.userPassword());
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(m_ui->messages.size(), 1);
    const QRegularExpressionMatch shown =
        QRegularExpression(u"^Successfull!\rUser password has been changed.\rThe new password is:  (\\S+)\r"_s)
            .match(m_ui->lastText());
    QVERIFY2(shown.hasMatch(), qPrintable(m_ui->lastText()));
    const QString picked = shown.captured(1);
    CHECKED(waitForAudit(u"\tCHANGE\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s));

    // The old password is gone; the picked one is right but must be changed first.
    QCOMPARE(dslogin(u"JQUINCE"_s, m_dc.userPassword()).exitCode, 5);
    const ProcessRun mustChange = dslogin(u"JQUINCE"_s, picked);
    QCOMPARE(mustChange.exitCode, 6);
    QVERIFY2(mustChange.out.contains(u"must be changed"_s), qPrintable(mustChange.out));

    // The user's own change, from any authenticated connection: the picked
    // password goes, a new one comes, and that one logs in.
    LdapTestClient someone(m_dc.uri(), m_dc.caFile());
    QVERIFY(someone.bind(m_dc.upn(u"TRAINEE"_s), m_dc.userPassword()).ok());
    const LdapTestClient::Result changed = someone.modify(
        dn(u"CN=JQUINCE,OU=ORCHARD,OU=HQ"_s),
        {{LdapTestClient::Change::Delete, u"unicodePwd"_s, {LdapTestClient::unicodePwd(picked)}},
         {LdapTestClient::Change::Add, u"unicodePwd"_s, {LdapTestClient::unicodePwd(u"cider-press-9"_s)}}});
    QVERIFY2(changed.ok(), qPrintable(changed.text));
    const ProcessRun changedLogin = dslogin(u"JQUINCE@ACME.TEST"_s, u"cider-press-9"_s);
    QVERIFY2(changedLogin.exitCode == 0, qPrintable(changedLogin.out));
}

void TestEndToEndAd::specifiedPasswordIsSet()
{
    CHECKED(start(kHdesk, kHdesk, u"/SPECIFY"_s));
    CHECKED(search(u"JQUINTON"_s));
    m_ui->onNextDialog([](QDialog& dialog) {
        auto& specify = dynamic_cast<frmSpecifyNewPassword&>(dialog);
        QTest::keyClicks(specify.fSpecifyNewPassword, u"Cider press7"_s);
        QTest::mouseClick(specify.OK, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    QTest::keyClicks(form().fHelpdeskVerifyPassword, m_dc.userPassword());
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(m_ui->texts(),
             QStringList{u"Successfull!\rUser password has been changed.\rThe new password is:  "
                         u"cider0press7\rRemind user to change it as soon as possible."_s});
    // Set, and to be changed at the next login.
    QCOMPARE(bindData(m_dc.upn(u"JQUINTON"_s), u"cider0press7"_s), u"773"_s);
    CHECKED(waitForAudit(u"\tSPECIFY\tJQUINTON.SALES.ACME\tSPECIFY SUCCESSFUL\t"_s));
    QVERIFY(!auditLog().contains(u"cider0press7"_s, Qt::CaseInsensitive));
    QVERIFY(!m_run->agentLog().contains("cider0press7"));
}

void TestEndToEndAd::groupChangesShowInTheNextInquiry()
{
    CHECKED(start(kHdesk, kHdesk));
    CHECKED(search(u"KCHERRY"_s));
    QStringList offered;
    m_ui->onNextDialog([&](QDialog& dialog) {
        auto& groups = dynamic_cast<frmGroups&>(dialog);
        if (!QTest::qWaitForWindowExposed(&groups))
            return int(QDialog::Rejected);
        for (int i = 0; i < groups.lbGroupListNot->count(); ++i)
            offered.append(groups.lbGroupListNot->item(i)->text());
        doubleClick(groups.lbGroupListNot, u"REMOTE.ACME"_s);
        doubleClick(groups.lbGroupList, u"STAFF.ACME"_s);
        QTest::mouseClick(groups.bSave, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    QTest::keyClicks(form().fHelpdeskVerifyPassword, m_dc.userPassword());
    CHECKED(click(form().GroupsClick));
    QCOMPARE(m_ui->dialogsShown, QStringList{u"frmGroups"_s});
    // The protected groups are not offered.
    for (const QString& group : {u"ADMINS.IT.HQ.ACME"_s, u"PAYROLL.ACME"_s, u"HELPDESK.IT.HQ.ACME"_s})
        QVERIFY2(!offered.contains(group, Qt::CaseInsensitive), qPrintable(offered.join(u", "_s)));

    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tGROUPMODIFY\t"_s), qPrintable(auditLog()), 20000);
    CHECKED(waitForAudit(u"\tGROUPMODIFY\tKCHERRY.HQ.ACME\tSUCCESSFUL\t"_s));
    m_ui->messages.clear();
    CHECKED(search(u"KCHERRY"_s));
    QVERIFY(entriesOf(form().fGroups).contains(u"REMOTE.ACME"_s));
    QVERIFY(!entriesOf(form().fGroups).contains(u"STAFF.ACME"_s));
}

// Grace logins and the concurrent-login limit do not exist in a domain: the
// agent answers the requests for them with a line a person can read, and
// changes nothing.
void TestEndToEndAd::changesTheDomainHasNotAreExplained_data()
{
    QTest::addColumn<QString>("verb");
    QTest::newRow("add a grace login") << u"RESET"_s;
    QTest::newRow("add a concurrent login") << u"ALOGIN"_s;
    QTest::newRow("subtract a concurrent login") << u"SLOGIN"_s;
}
void TestEndToEndAd::changesTheDomainHasNotAreExplained()
{
    QFETCH(QString, verb);
    CHECKED(start(kHdesk, kHdesk));
    const QList<ResponsePair> answer = ask(u"AD%1"_s.arg(verb).leftJustified(8, u'0'), {kHdesk, u"SDESK"_s, verb});
    QCOMPARE(answer.size(), 1);
    QCOMPARE(answer.first().key, u"KESTRA ERROR"_s);
    QVERIFY2(answer.first().value.contains(u"not supported"_s), qPrintable(answer.first().value));
    CHECKED(waitForAudit(u"\t%1\tSDESK.SALES.ACME\tNOT SUPPORTED\t"_s.arg(verb)));

    // Through the program, the one such button a domain's user leaves on: the
    // operator reads that nothing was done, and the field keeps its placeholder.
    if (verb != u"ALOGIN"_s)
        return;
    CHECKED(search(u"SDESK"_s));
    CHECKED(click(form().cmdAddLogin));
    QCOMPARE(m_ui->messages.size(), 1);
    // The program reads no KESTRA ERROR line: an answer without SUCCESSFUL is its "not found".
    QVERIFY2(m_ui->lastText().contains(u"was not found"_s), qPrintable(m_ui->lastText()));
    CHECKED(click(form().cmdRefresh));
    QCOMPARE(form().fMaxConcurrentConnections->text(), u" (no limit)"_s);
}

void TestEndToEndAd::operatorWithoutRightsIsDenied()
{
    CHECKED(start(kTrainee, kTrainee));
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(m_ui->texts(), QStringList{kDenied});
    QVERIFY(form().fFullName->text().isEmpty());
    QVERIFY(!form().cmdChangeClick->isEnabled());
}

// The operator check tells a locked operator from a wrong password: the
// domain says so in its answer to the bind.
void TestEndToEndAd::operatorCheckTellsALockedOperator()
{
    CHECKED(start(u"SDESK.SALES.ACME"_s, u"SDESK.SALES.ACME"_s));
    CHECKED(search(u"JSMITH.SALES.ACME"_s));
    QVERIFY2(m_ui->messages.isEmpty(), qPrintable(m_ui->texts().join(u"\n"_s)));
    QTest::keyClicks(form().fHelpdeskVerifyPassword, u"not-the-password"_s);
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(m_ui->messages.size(), 1);
    const QString wrong = m_ui->lastText();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bindData(m_dc.upn(u"SDESK"_s), u"still-wrong"_s).isEmpty(), false);
    m_ui->messages.clear();
    // A failed check leaves only Search and Refresh on.
    CHECKED(search(u"JSMITH.SALES.ACME"_s));
    QTest::keyClicks(form().fHelpdeskVerifyPassword, m_dc.userPassword());
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY2(m_ui->lastText().contains(u"locked after incorrect logins"_s), qPrintable(m_ui->lastText()));
    QVERIFY(m_ui->lastText() != wrong);
    QVERIFY2(!auditLog().contains(u"\tCHANGE\t"_s), qPrintable(auditLog()));
}

QTEST_MAIN(TestEndToEndAd)
#include "tst_endtoend_ad.moc"
