// End to end: the real program, with its components created by class name from
// the build's registry, against the real server agent kestrad running as a
// process. Each case gets its own folder: a store imported from the demo tree,
// the operator's connections file, a scan directory and the agent's
// configuration. Only message boxes and modal dialogs go through a fake, which
// answers them as an operator would.
#include "DirectoryStore.h"
#include "DuplicateForm.h"
#include "EndToEnd.h"
#include "LdifImport.h"
#include "frmGroups.h"
#include "frmSpecifyNewPassword.h"

#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;
using e2e::currentAccount;
using e2e::doubleClick;
using e2e::entriesOf;
using e2e::fullNameOf;
using e2e::kDenied;

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kTrainee = u"TRAINEE.IT.HQ.ACME"_s;
const QString kOperatorPassword = u"Kestrel-42"_s;

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void searchShowsTheAttributes();
    void wildcardListsTheMatchesAndPickShowsAnother();
    void actionThenRefreshShowsTheChange_data();
    void actionThenRefreshShowsTheChange();
    void changedPasswordIsTheOneShown();
    void specifiedPasswordIsSet();
    void groupChangesShowInTheNextInquiry();
    void operatorWithoutRightsIsDenied();
    void requestOfAnotherAccountIsRefused();

private:
    // The agent serves the scan directory from the store; the sender check
    // maps this process's account to `mappedOperator`.
    void startAgent(const QString& mappedOperator);
    // The program, logged in as `loggedIn` to the store's tree.
    void startProgram(const QString& loggedIn, const QString& moreArguments = {});
    void search(const QString& name) { m_run->search(name); }
    void click(QPushButton* button) { m_run->click(button); }
    QString auditLog() const { return m_run->auditLog(); }
    [[nodiscard]] bool passwordIs(const QString& user, const QString& password) const;

    QString path(const QString& name) const { return m_run->path(name); }
    MainForm& form() { return m_run->form(); }
    KestraApp* m_app = nullptr;
    FakeUi* m_ui = nullptr;

    std::unique_ptr<e2e::Run> m_run;
};

void TestEndToEnd::initTestCase()
{
    e2e::useTimeZoneOfNoon();
}

void TestEndToEnd::init()
{
    m_run = std::make_unique<e2e::Run>();
    QVERIFY(m_run->isValid());
    m_ui = &m_run->ui();

    const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), path(u"acme.kdir"_s), u"ACME"_s);
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    auto store = directory::DirectoryStore::open(path(u"acme.kdir"_s), directory::DirectoryStore::Mode::ReadWrite);
    QVERIFY2(store.ok(), qPrintable(store.error));
    for (const QString& operatorName : {kHdesk, kTrainee}) {
        const auto entry = store.value->findByDotted(operatorName);
        QVERIFY2(entry.ok(), qPrintable(entry.error));
        const directory::Status set = store.value->setPassword(entry.value->id, kOperatorPassword);
        QVERIFY2(set.ok(), qPrintable(set.error));
    }
}

void TestEndToEnd::cleanup()
{
    m_app = nullptr;
    m_ui = nullptr;
    m_run.reset();
}

void TestEndToEnd::startAgent(const QString& mappedOperator)
{
    m_run->startAgent(mappedOperator, u"store = acme.kdir\n"_s);
}

void TestEndToEnd::startProgram(const QString& loggedIn, const QString& moreArguments)
{
    // As dslogin leaves it after the operator logged in to the tree.
    const ConnectionsWrite written = writeConnections({{u"ACME"_s, path(u"acme.kdir"_s), fullNameOf(loggedIn)}});
    QVERIFY2(written.ok, qPrintable(written.error));
    CHECKED(m_run->startProgram(loggedIn, moreArguments));
    m_app = &m_run->app();
}

bool TestEndToEnd::passwordIs(const QString& user, const QString& password) const
{
    const auto store = directory::DirectoryStore::open(path(u"acme.kdir"_s), directory::DirectoryStore::Mode::ReadOnly);
    if (!store.ok())
        return false;
    const auto verified = store.value->verifyPassword(user, password);
    return verified.ok() && *verified.value;
}

void TestEndToEnd::searchShowsTheAttributes()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JQUINCE"_s));

    CHECKED(e2e::checkJquinceShown(*m_run, true));
    QVERIFY(m_ui->dialogsShown.isEmpty());
    // The agent took the request away and answered it once.
    QVERIFY(QDir(path(u"scan"_s)).entryList({u"*.1ST"_s, u"*.2ND"_s}, QDir::Files).isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tINQUIRE\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 10000);
}

void TestEndToEnd::wildcardListsTheMatchesAndPickShowsAnother()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    QStringList listed;
    QString shownWhileOpen;
    m_ui->onNextDialog([&](QDialog& dialog) {
        auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
        shownWhileOpen = form().fFullName->text();
        for (int i = 0; i < chooser.lbDuplicateNames->count(); ++i)
            listed.append(chooser.lbDuplicateNames->item(i)->text());
        chooser.lbDuplicateNames->setCurrentRow(int(listed.indexOf(u"JQUINTON.SALES.ACME"_s)));
        QTest::mouseClick(chooser.cOk, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    CHECKED(search(u"JQUI*"_s));

    QVERIFY2(m_ui->messages.isEmpty(), qPrintable(m_ui->texts().join(u"\n")));
    QCOMPARE(m_ui->dialogsShown, QStringList{u"DuplicateForm"_s});
    // The first match is shown while the chooser is open, then the one picked.
    QCOMPARE(listed, (QStringList{u"JQUINTON.SALES.ACME"_s, u"JQUINCE.ORCHARD.HQ.ACME"_s}));
    QCOMPARE(shownWhileOpen, u" Jonathan Quince"_s);
    QCOMPARE(m_app->code().CurrentUserName, u"JQUINTON.SALES.ACME"_s);
    QCOMPARE(form().fFullName->text(), u" Julia Quinton"_s);
    QCOMPARE(form().fSearchName->text(), u"JQUI*"_s);
}

void TestEndToEnd::actionThenRefreshShowsTheChange_data()
{
    e2e::addActionRows(true);
}

void TestEndToEnd::actionThenRefreshShowsTheChange()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    e2e::actionThenRefreshShowsTheChange(*m_run);
}

void TestEndToEnd::changedPasswordIsTheOneShown()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    // A derived password has five characters; this user needs at least eight.
    CHECKED(search(u"JQUINTON"_s));
    QTest::keyClicks(form().fHelpdeskVerifyPassword, kOperatorPassword);
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(m_ui->texts(),
             QStringList{u"New Password is too short!\rYou need to verify a longer password for this "
                         u"object.\rUser's password has not been changed."_s});
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tCHANGE\tJQUINTON.SALES.ACME\tPASSWORD TOO SHORT\t"_s),
                              qPrintable(auditLog()), 10000);

    // The demo's first user takes one: his minimum is five.
    m_ui->messages.clear();
    CHECKED(search(u"JQUINCE"_s));
    QTest::keyClicks(form().fHelpdeskVerifyPassword, kOperatorPassword);
    CHECKED(click(form().cmdChangeClick));
    QCOMPARE(m_ui->messages.size(), 1);
    const QRegularExpressionMatch shown =
        QRegularExpression(u"^Successfull!\rUser password has been changed.\rThe new password is:  (\\S+)\r"_s)
            .match(m_ui->lastText());
    QVERIFY2(shown.hasMatch(), qPrintable(m_ui->lastText()));
    const QString password = shown.captured(1);
    // The agent set the password that the program worked out on its own side.
    QVERIFY2(passwordIs(u"JQUINCE.ORCHARD.HQ.ACME"_s, password), qPrintable(password));
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tCHANGE\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 10000);
    QVERIFY(form().fHelpdeskVerifyPassword->text().isEmpty());
}

void TestEndToEnd::specifiedPasswordIsSet()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk, u"/SPECIFY"_s));
    CHECKED(search(u"JQUINCE"_s));
    m_ui->onNextDialog([](QDialog& dialog) {
        auto& specify = dynamic_cast<frmSpecifyNewPassword&>(dialog);
        QTest::keyClicks(specify.fSpecifyNewPassword, u"Cider press7"_s);
        QTest::mouseClick(specify.OK, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    QTest::keyClicks(form().fHelpdeskVerifyPassword, kOperatorPassword);
    CHECKED(click(form().cmdChangeClick));

    QCOMPARE(m_ui->dialogsShown, QStringList{u"frmSpecifyNewPassword"_s});
    // The space cannot be typed at a login prompt; the program puts a 0 in its place.
    QCOMPARE(m_ui->texts(),
             QStringList{u"Successfull!\rUser password has been changed.\rThe new password is:  "
                         u"cider0press7\rRemind user to change it as soon as possible."_s});
    QVERIFY(passwordIs(u"JQUINCE.ORCHARD.HQ.ACME"_s, u"cider0press7"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tSPECIFY\tJQUINCE.ORCHARD.HQ.ACME\tSPECIFY SUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 10000);
    QVERIFY(!auditLog().contains(u"cider0press7"_s, Qt::CaseInsensitive));
}

void TestEndToEnd::groupChangesShowInTheNextInquiry()
{
    CHECKED(startAgent(kHdesk));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JQUINCE"_s));
    m_ui->onNextDialog([](QDialog& dialog) {
        auto& groups = dynamic_cast<frmGroups&>(dialog);
        if (!QTest::qWaitForWindowExposed(&groups))
            return int(QDialog::Rejected);
        doubleClick(groups.lbGroupListNot, u"REMOTE.ACME"_s);
        doubleClick(groups.lbGroupList, u"PRINTERS.ACME"_s);
        QTest::mouseClick(groups.bSave, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    QTest::keyClicks(form().fHelpdeskVerifyPassword, kOperatorPassword);
    CHECKED(click(form().GroupsClick));
    QCOMPARE(m_ui->dialogsShown, QStringList{u"frmGroups"_s});
    QCOMPARE(m_ui->texts(), QStringList{u"Group membership changes will occur with a few minutes."_s});

    // The program does not wait for the change; the agent's audit line says it is done.
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tGROUPMODIFY\t"_s), qPrintable(auditLog()), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tGROUPMODIFY\tJQUINCE.ORCHARD.HQ.ACME\tSUCCESSFUL\t"_s),
                              qPrintable(auditLog()), 10000);
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(m_ui->messages.size(), 1);
    QCOMPARE(entriesOf(form().fGroups),
             (QStringList{u"ORCHARD-CREW.ORCHARD.HQ.ACME"_s, u"REMOTE.ACME"_s, u"STAFF.ACME"_s}));
}

void TestEndToEnd::operatorWithoutRightsIsDenied()
{
    CHECKED(startAgent(kTrainee));
    CHECKED(startProgram(kTrainee));
    CHECKED(search(u"JQUINCE"_s));
    QCOMPARE(m_ui->texts(), QStringList{kDenied});
    QVERIFY(form().fFullName->text().isEmpty());
    QVERIFY(!form().cmdChangeClick->isEnabled());
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\tTRAINEE.IT.HQ.ACME\tINQUIRE\t"_s)
                                  && auditLog().contains(u"\tACCESS DENIED\t"_s),
                              qPrintable(auditLog()), 10000);
}

void TestEndToEnd::requestOfAnotherAccountIsRefused()
{
    // This account belongs to the sales office's helpdesk, not to the operator
    // the program's requests name.
    CHECKED(startAgent(u"SDESK.SALES.ACME"_s));
    CHECKED(startProgram(kHdesk));
    CHECKED(search(u"JSMITH"_s));
    QCOMPARE(m_ui->texts(), QStringList{kDenied});
    QVERIFY(form().fFullName->text().isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(auditLog().contains(u"\t"_s + currentAccount() + u"\tHDESK.IT.HQ.ACME\tINQUIRE\t"_s)
                                  && auditLog().contains(u"\tREFUSED SENDER\t"_s),
                              qPrintable(auditLog()), 10000);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
