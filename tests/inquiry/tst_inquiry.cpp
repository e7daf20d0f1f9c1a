// Search, Refresh, the duplicate-name chooser and the postal dialog, driven on
// the real main window against a fake server agent in a temporary scan directory.
#include "DuplicateForm.h"
#include "Exchange.h"
#include "FakeAgent.h"
#include "FakeClock.h"
#include "FakeRandom.h"
#include "FakeUi.h"
#include "FindByForm.h"
#include "Inquiry.h"
#include "MainCode.h"
#include "MainForm.h"
#include "PostalForm.h"
#include "Vocabulary.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The breaks inside these texts are carriage returns, since outcomes() refuses a message that
// holds a line feed. failuresKeepPreviousUser() compares this text as the start of the message, so
// more may follow it.
const QString kNoResponse = u"No Response to Find user request.\rNotify the Network Adminstrator.\r"
                            u"Possible Causes:\r. Command line parameter when executing Kestra.exe is not correct.\r"
                            u". Kestrad is not loaded on the local server.\r"
                            u". If a large network, the timeout value needs to be increased."_s;
const QString kUnableToOpen = u"Unable to open Find user results.\rNotify the Network Adminstrator."_s;
const QString kAccessDenied =
    u"Access Denied!\rYou do not have read access to this object.\rNotify the Network Adminstrator."_s;
// One text for two refusals: a search with an empty field, and a refresh when no user name is
// shown.
const QString kEmptyName = u"You must have a valid name in the search field."_s;

QString notFound(const QString& name)
{
    // The name is quoted as it was sent, not as it was typed: "JQUI/X" appears as 'JQUI X', and a
    // refresh quotes the shown name with its leading space.
    return u"Error: Object '"_s + name + u"' was not found.\rConfirm spelling and submit request again."_s;
}

// A full answer for one user who is not locked out. It has no title and no last login line, so the
// form has to fill those fields by itself. GROUP MEMBERSHIP names STAFF and SALES while YES-GROUP
// names STAFF alone, which lets a test tell the two sources apart.
const QStringList kJquince{
    u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s,
    u"FULL NAME: Jane Quince"_s,
    u"MESSAGE SERVER: FS1"_s,
    u"DESCRIPTION: Room 12. Floor 3; Building A"_s,
    u"NETWORK ADDRESS: IPX:0001:00001B2C3D4E, IPX:0002:00001B2C3D4F"_s,
    u"GROUP MEMBERSHIP: STAFF,SALES"_s,
    u"LOGIN MAXIMUM SIMULTANEOUS: 2"_s,
    u"ACCOUNT LOCKOUT: False"_s,
    u"LOGIN GRACE LIMIT: 6"_s,
    u"LOGIN GRACE REMAINING: 2"_s,
    u"SA: 1 High Street"_s,
    u"POSTAL CODE: YO1 1AA"_s,
    u"YES-GROUP: STAFF"_s,
    u"NO-GROUP: ADMINS"_s,
};

// The ten command controls, by name, that are enabled right now.
QStringList enabledCommands(const MainForm& form)
{
    QStringList names;
    for (const QWidget* control : form.commandControls()) {
        if (control->isEnabled())
            names.append(control->objectName());
    }
    // Sorted by name, so that a comparison does not depend on the order in which commandControls()
    // lists the controls. The expected side goes through sorted() for the same reason.
    names.sort();
    return names;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// Nine of the ten controls: cmdResetIntruderLockout is missing because kJquince says the account
// is not locked. GroupsClick, cmdSubtractLogin and cmdAdd1GraceLogin are here because that answer
// has group, simultaneous login and grace lines; an answer with a name alone leaves these three
// disabled.
const QStringList kUserShown{u"SearchClick"_s,      u"cmdRefresh"_s,  u"cmdChangeClick"_s, u"fHelpdeskVerifyPassword"_s,
                             u"PostalClick"_s,      u"cmdAddLogin"_s, u"GroupsClick"_s,    u"cmdSubtractLogin"_s,
                             u"cmdAdd1GraceLogin"_s};

void doubleClick(QListWidget* list, int row)
{
    // visualItemRect() gives viewport coordinates, so both events go to the viewport and not to
    // the list itself. The plain click goes first because an item view takes a double click as one
    // only on the item it last saw pressed.
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

// Each test queues the agent's answers first, then works the form's own controls. A click returns
// when the exchange, and a chooser it opens, are over, so the checks follow at once without
// waiting. They look at four places: the form's fields, the shared MainCode values, the requests
// the agent received, and the messages and dialogs that FakeUi recorded. An answer must be queued
// before the click that needs it, and so must the handler of a dialog that the test wants to work.
class TestInquiry : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // The order of these members matters. They are destroyed from the bottom up, so the
        // inquiry goes before the exchange, form and ui it was given, the form goes before code
        // and ui, and the temporary directory goes last.
        QTemporaryDir dir;
        MainCode code;
        FakeClock clock;
        FakeRandom random{{}, FakeRandom::After::Real};
        FakeUi ui;
        std::unique_ptr<MainForm> form;
        std::unique_ptr<Exchange> exchange;
        std::unique_ptr<FakeAgent> agent;
        std::unique_ptr<Inquiry> inquiry;

        Rig()
        {
            // Both values must be set before the exchange is made below, because its context is
            // built from them. The user name is also the first line of the requests the tests
            // compare.
            code.ScanDirectory = dir.path();
            code.UserObjectName = u"HELPDESK1.IT.HQ.ACME"_s;
            // The wait always ends: a silent agent times out after some thousands of probes.
            clock.setAutoAdvanceMs(1);
            form = std::make_unique<MainForm>(code, ui);
            exchange = std::make_unique<Exchange>(
                ExchangeContext{code.ScanDirectory, code.UserObjectName, code.ExchangePath}, clock, random);
            // The agent watches the same directory that the exchange writes to; this shared folder
            // is the one link between them.
            agent = std::make_unique<FakeAgent>(dir.path());
            // Made last, since it needs the form and the exchange. No test connects a signal: once
            // this object exists, clicks on the form reach it.
            inquiry = std::make_unique<Inquiry>(*form, code, *exchange, ui);
        }

        void search(const QString& text)
        {
            // keyClicks() adds to what the field holds, so without the clearing a second search
            // would send "JQUINCEOTHER" in place of "OTHER". The click has an effect only while
            // SearchClick is enabled.
            form->fSearchName->clear();
            QTest::keyClicks(form->fSearchName, text);
            QTest::mouseClick(form->SearchClick, Qt::LeftButton);
        }
        QStringList lastRequest() const
        {
            // An empty list when nothing was sent, which lets requestLines() compare a refused
            // search with an empty expectation. Otherwise index 0 is the operator, 1 the name, 2
            // the verb, and 3 FIRSTONLY when the first-match box is ticked.
            return agent->requests().isEmpty() ? QStringList() : agent->requests().last().lines;
        }
    };
    std::unique_ptr<Rig> m_rig;

private Q_SLOTS:
    // QTest calls init() and cleanup() around each test function and each data row, so no answer,
    // request or shown user passes from one row to the next. cleanup() also runs after a failed
    // check.
    void init() { m_rig = std::make_unique<Rig>(); }
    void cleanup() { m_rig.reset(); }

    void searchShowsUser();
    void requestLines_data();
    void requestLines();
    void busyWhileWaiting();
    void outcomes_data();
    void outcomes();
    void failuresKeepPreviousUser_data();
    void failuresKeepPreviousUser();
    void chooser_data();
    void chooser();
    void chooserLoopsWithNewExchange();
    void refreshSendsShownName();
    void refreshKeepsLeadingDot();
    void longValuesShowTheirStart();
    void lockoutServersInTooltip();
    void postalDialog();
    void findByKeyboardThroughChooser();
    void findByRefusals_data();
    void findByRefusals();
};

// Three steps on one rig: a full answer, Clear Fields, then an answer with little in it. The order
// counts, because the later steps check that what the first one put on the form and in MainCode is
// gone.
void TestInquiry::searchShowsUser()
{
    Rig& r = *m_rig;
    // A password left over from earlier work is put in the field before the search, so that the
    // check for an empty field below shows that the search removed it.
    r.form->fHelpdeskVerifyPassword->setEnabled(true);
    r.form->fHelpdeskVerifyPassword->setText(u"secret"_s);
    QStringList response = kJquince;
    // With ADMINS from kJquince these make 151 groups the user is not in, ending with G149. The
    // later checks on size and last name show that the long list is neither cut nor reordered.
    for (int i = 0; i < 150; ++i)
        response << u"NO-GROUP: G%1"_s.arg(i);
    r.agent->respond(response);
    r.search(u"JQUINCE"_s);

    QVERIFY2(r.ui.messages.isEmpty(), qPrintable(r.ui.lastText()));
    QCOMPARE(r.agent->requests().size(), 1);
    // Compared as raw bytes, because the line ends are part of the format: each line ends in CR
    // LF, the last one too.
    QCOMPARE(r.agent->requests().first().bytes, "HELPDESK1.IT.HQ.ACME\r\nJQUINCE\r\nINQUIRE\r\n");
    // The form puts a space before the name, while CurrentUserName holds it without one. Refresh
    // later sends the field's text, space included, so the difference is visible in the requests.
    QCOMPARE(r.form->fLoginName->text(), u" JQUINCE.ORCHARD.HQ.ACME"_s);
    QCOMPARE(r.code.CurrentUserName, u"JQUINCE.ORCHARD.HQ.ACME"_s);
    QCOMPARE(r.form->fFullName->text(), u" Jane Quince"_s);
    QCOMPARE(r.form->fDefaultServer->text(), u" FS1"_s);
    // No title line leaves the field empty, whereas a missing last login gets a text of its own.
    // The grace field joins two lines of the answer: remaining 2 and limit 6 become " 2 /  6".
    QCOMPARE(r.form->fTitle->text(), QString());
    QCOMPARE(r.form->fLastLogin->text(), u" (never logged in)"_s);
    QCOMPARE(r.form->fRemainingGraceLogins->text(), u" 2 /  6"_s);
    QCOMPARE(r.form->fMaxConcurrentConnections->text(), u" 2"_s);
    QCOMPARE(r.form->fHelpdeskVerifyPassword->text(), QString());
    // "Room 12. Floor 3; Building A" becomes three entries, and the first keeps its full stop.
    // Entries of the lists carry no leading space, unlike the text fields.
    QCOMPARE(r.form->fDescription->count(), 3);
    QCOMPARE(r.form->fDescription->currentText(), u"Room 12."_s);
    QCOMPARE(r.form->fNetworkAddress->currentText(), u"IPX:0001:00001B2C3D4E"_s);
    QCOMPARE(r.form->fNetworkAddress->count(), 2);
    QCOMPARE(r.form->fGroups->currentText(), u"STAFF"_s);
    QCOMPARE(r.code.PostalStreet, u" 1 High Street"_s);
    // These come from the YES-GROUP lines and not from GROUP MEMBERSHIP, which would add SALES.
    QCOMPARE(r.code.MemberGroups, QStringList{u"STAFF"_s});
    QCOMPARE(r.code.NonMemberGroups.size(), 151);
    QCOMPARE(r.code.NonMemberGroups.last(), u"G149"_s);
    QCOMPARE(enabledCommands(*r.form), sorted(kUserShown));
    QVERIFY(r.form->cursor().shape() != Qt::WaitCursor);
    QVERIFY(r.ui.dialogsShown.isEmpty());

    // Clear Fields empties the lists that the inquiry filled.
    r.form->mnuClear->trigger();
    QCOMPARE(r.form->fDescription->count(), 0);
    QCOMPARE(r.form->fGroups->count(), 0);
    QCOMPARE(r.form->fGroups->currentText(), QString());

    // A list whose first entry is empty shows nothing; the next response replaces every list.
    r.agent->respond({u"NETWORK NAME: X"_s, u"NETWORK ADDRESS: , A"_s});
    r.search(u"X"_s);
    QCOMPARE(r.form->fNetworkAddress->count(), 2);
    QCOMPARE(r.form->fNetworkAddress->currentIndex(), -1);
    QCOMPARE(r.form->fDescription->count(), 0);
    QCOMPARE(r.form->fFullName->text(), QString());
    QVERIFY(r.code.MemberGroups.isEmpty() && r.code.NonMemberGroups.isEmpty() && r.code.PostalStreet.isEmpty());
    // This answer has no group, simultaneous login or grace lines, so the three controls that
    // depend on them are off again although the previous user had them.
    QCOMPARE(enabledCommands(*r.form),
             sorted({u"SearchClick"_s, u"cmdRefresh"_s, u"cmdChangeClick"_s, u"fHelpdeskVerifyPassword"_s,
                     u"PostalClick"_s, u"cmdAddLogin"_s}));
}

void TestInquiry::requestLines_data()
{
    // "typed" goes into the search field, and "lines" is the request the agent must receive. An
    // empty "lines" means that the search is refused before anything is sent.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("firstMatch");
    QTest::addColumn<QStringList>("lines");
    const QString op = u"HELPDESK1.IT.HQ.ACME"_s;
    // Both kinds of slash turn into a space: JQUINCE/ORCHARD\HQ is sent as "JQUINCE ORCHARD HQ".
    QTest::newRow("slashes") << u"JQUINCE/ORCHARD\\HQ"_s << false
                             << QStringList{op, u"JQUINCE ORCHARD HQ"_s, u"INQUIRE"_s};
    QTest::newRow("first match only") << u"JQUI*"_s << true
                                      << QStringList{op, u"JQUI*"_s, u"INQUIRE"_s, u"FIRSTONLY"_s};
    // The search refuses an empty field without trimming it first, so three spaces are sent as
    // they are. findBy() differs here: it refuses a value made of spaces.
    QTest::newRow("spaces only are sent") << u"   "_s << false << QStringList{op, u"   "_s, u"INQUIRE"_s};
    QTest::newRow("a slash alone is sent as a space") << u"/"_s << false << QStringList{op, u" "_s, u"INQUIRE"_s};
    QTest::newRow("empty is refused") << QString() << false << QStringList{};
}

void TestInquiry::requestLines()
{
    QFETCH(QString, typed);
    QFETCH(bool, firstMatch);
    QFETCH(QStringList, lines);
    Rig& r = *m_rig;
    r.form->fFirstMatch->setChecked(firstMatch);
    // Queued for the refused row too, where it stays unused: with an answer ready, a request sent
    // by mistake would be seen in the agent's list.
    r.agent->respond({u"NETWORK NAME: X"_s});
    r.search(typed);
    QCOMPARE(r.lastRequest(), lines);
    if (lines.isEmpty()) {
        QCOMPARE(r.ui.texts(), QStringList{kEmptyName});
        QCOMPARE(enabledCommands(*r.form), QStringList{u"SearchClick"_s});
        QVERIFY(r.agent->requests().isEmpty());
    }
}

void TestInquiry::busyWhileWaiting()
{
    Rig& r = *m_rig;
    QStringList enabledDuringWait;
    bool hourglass = false;
    // The handler runs while the program waits for its answer, the one moment when the busy state
    // can be seen; after search() returns the form is usable again. "hourglass" starts as false,
    // so its check also proves that the handler ran, which the empty list of controls alone would
    // not.
    r.agent->setHandler([&](const QStringList&, const QString&) -> std::optional<QByteArray> {
        enabledDuringWait = enabledCommands(*r.form);
        hourglass = r.form->cursor().shape() == Qt::WaitCursor;
        return FakeAgent::encode({u"NETWORK NAME: X"_s});
    });
    r.search(u"X"_s);
    QVERIFY(enabledDuringWait.isEmpty());
    QVERIFY(hourglass);
    QVERIFY(r.form->cursor().shape() != Qt::WaitCursor);
}

void TestInquiry::outcomes_data()
{
    QTest::addColumn<QStringList>("response");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("currentUser");
    QTest::addColumn<QString>("lockoutField");
    // Only the Search button: what stays enabled when the answer shows no user.
    const QStringList searchOnly{u"SearchClick"_s};
    const QStringList plainUser{u"SearchClick"_s, u"cmdRefresh"_s, u"cmdChangeClick"_s, u"fHelpdeskVerifyPassword"_s,
                                u"PostalClick"_s, u"cmdAddLogin"_s};
    // The lockout line before the denial still counts: the field shows TRUE and the reset button
    // is enabled. The name of the previous user is gone all the same.
    QTest::newRow("access denied keeps this response's buttons")
        << QStringList{u"ACCOUNT LOCKOUT: TRUE"_s, u"ACCESS DENIED"_s} << QStringList{kAccessDenied}
        << QStringList{u"SearchClick"_s, u"cmdResetIntruderLockout"_s} << QString() << u" TRUE"_s;
    // outcomes() types "JQUI/X", and the message quotes "JQUI X".
    QTest::newRow("not found quotes the search text after the slash rule")
        << QStringList{u"NOT FOUND"_s} << QStringList{notFound(u"JQUI X"_s)} << searchOnly << QString()
        << u" (not locked out)"_s;
    // Neither order nor letter case decides: the denial comes second and in small letters, yet its
    // message is the one shown.
    QTest::newRow("denied wins over not found")
        << QStringList{u"NOT FOUND"_s, u"access denied"_s} << QStringList{kAccessDenied} << searchOnly << QString()
        << u" (not locked out)"_s;
    // An answer without lines is not a failure. It shows a user whose name is empty and enables
    // the same controls as an answer with a name alone.
    QTest::newRow("empty response is a success")
        << QStringList{} << QStringList{} << plainUser << QString() << u" (not locked out)"_s;
    // After a duplicate line the denial no longer stops the reading, so B.X from the line behind
    // it is shown. This is the one row that opens the chooser; the test gives it no handler, and
    // B.X stays.
    QTest::newRow("denied after a duplicate is ignored")
        << QStringList{u"KESTRA DUPLICATE NAME: A.X"_s, u"ACCESS DENIED"_s, u"NETWORK NAME: B.X"_s} << QStringList{}
        << plainUser << u"B.X"_s << u" (not locked out)"_s;
}

void TestInquiry::outcomes()
{
    QFETCH(QStringList, response);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, enabled);
    Rig& r = *m_rig;
    // Whatever shows at the time of a message must already be this response's.
    QStringList enabledAtMessage;
    r.ui.onMessage = [&](const Message&) { enabledAtMessage = enabledCommands(*r.form); };
    // A name from before the search, so that the rows expecting an empty name prove that the
    // answer replaced it.
    r.code.CurrentUserName = u"PREVIOUS"_s;
    r.agent->respond(response);
    r.search(u"JQUI/X"_s);
    QCOMPARE(r.ui.texts(), messages);
    for (const Message& m : r.ui.messages) {
        QCOMPARE(m.title, u"Kestra"_s);
        QCOMPARE(m.icon, MessageIcon::Exclamation);
        QVERIFY(!m.text.contains(u'\n'));
    }
    QCOMPARE(enabledCommands(*r.form), sorted(enabled));
    // QTEST compares with the data column of the given name, which is why "currentUser" and
    // "lockoutField" are not fetched above.
    QTEST(r.code.CurrentUserName, "currentUser");
    QTEST(r.form->fAccountLockout->text(), "lockoutField");
    // The same for all rows, since none of the answers names a message server.
    QCOMPARE(r.form->fDefaultServer->text(), u" (still needs to be set)"_s);
    // While the message is up, the controls the answer itself enables are already on, but
    // SearchClick is still off and returns after it. Filtering by "cmd" removes SearchClick from
    // the expected list: the first row expects cmdResetIntruderLockout alone, the not found rows
    // expect nothing.
    if (!messages.isEmpty())
        QCOMPARE(enabledAtMessage, sorted(QStringList(enabled).filter(u"cmd"_s)));
    QVERIFY(r.form->cursor().shape() != Qt::WaitCursor);
    // The chooser opened only for the duplicate, and closing it made no new request.
    QCOMPARE(r.ui.dialogsShown.size(), r.code.DuplicateCount);
    QCOMPARE(r.agent->requests().size(), 1);
}

void TestInquiry::failuresKeepPreviousUser_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("viaRefresh");
    QTest::addColumn<QString>("message");
    // Three failures by two routes make six rows. "failure" selects the set-up in the test. For
    // "unwritable" the message column holds just the opening words, because the text between them
    // and the closing line is not fixed here.
    for (bool refresh : {false, true}) {
        const char* via = refresh ? "refresh" : "search";
        QTest::addRow("time-out, %s", via) << u"time-out"_s << refresh << kNoResponse;
        QTest::addRow("unreadable, %s", via) << u"unreadable"_s << refresh << kUnableToOpen;
        QTest::addRow("unwritable, %s", via) << u"unwritable"_s << refresh << u"Unable to send Find user request.\r"_s;
    }
}

void TestInquiry::failuresKeepPreviousUser()
{
    QFETCH(QString, failure);
    QFETCH(bool, viaRefresh);
    QFETCH(QString, message);
    Rig& r = *m_rig;
    // A complete user is shown first, so that there is something for the failed exchange to leave
    // in place.
    r.agent->respond(kJquince);
    r.search(u"JQUINCE"_s);
    QCOMPARE(r.code.CurrentUserName, u"JQUINCE.ORCHARD.HQ.ACME"_s);

    if (failure == u"time-out"_s) {
        // The test expects a wait of at least 75 seconds for 5 sets, which is 15 seconds a set. At
        // 1000 ms for each reading of the clock that takes a short loop, where the rig's usual 1
        // ms would need many thousands of readings.
        r.code.SetsTillTimeOut = 5;
        r.agent->staySilent();
        r.clock.setAutoAdvanceMs(1000);
    } else if (failure == u"unreadable"_s) {
        // Here an answer does arrive but cannot be read, which must give another message than no
        // answer at all.
        r.agent->makeNextResponseUnreadable();
        r.agent->respond({u"NETWORK NAME: OTHER"_s});
    } else {
        // The exchange was built earlier from this same setting, so the case relies on a later
        // change still reaching it. The folder does not exist, and the request cannot be written.
        r.code.ScanDirectory = r.dir.path() + u"/missing"_s;
    }
    const qint64 before = r.clock.monotonicMs();
    if (viaRefresh)
        QTest::mouseClick(r.form->cmdRefresh, Qt::LeftButton);
    else
        r.search(u"OTHER"_s);

    QCOMPARE(r.ui.messages.size(), 1);
    QVERIFY2(r.ui.lastText().startsWith(message), qPrintable(r.ui.lastText()));
    if (failure == u"unwritable"_s)
        QVERIFY(r.ui.lastText().endsWith(u"\rNotify the Network Adminstrator."_s));
    if (failure == u"time-out"_s) {
        QVERIFY(r.clock.monotonicMs() - before >= 75'000);
        // The first search and the failed one. The silent agent did receive the second request,
        // and the program did not send it again.
        QCOMPARE(r.agent->requests().size(), 2);
    }
    // A failed exchange brings no answer to show, so the fields, lists and MainCode values of the
    // earlier user all stay. NOT FOUND is different: it is an answer, and it empties the name
    // field.
    QCOMPARE(r.form->fLoginName->text(), u" JQUINCE.ORCHARD.HQ.ACME"_s);
    QCOMPARE(r.form->fFullName->text(), u" Jane Quince"_s);
    QCOMPARE(r.form->fDescription->count(), 3);
    QCOMPARE(r.code.CurrentUserName, u"JQUINCE.ORCHARD.HQ.ACME"_s);
    QCOMPARE(r.code.PostalStreet, u" 1 High Street"_s);
    // The data stays but the commands do not: Refresh and the others are off until a search
    // succeeds.
    QCOMPARE(enabledCommands(*r.form), QStringList{u"SearchClick"_s});
    QVERIFY(r.form->cursor().shape() != Qt::WaitCursor);
}

void TestInquiry::chooser_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("nextSearch"); // empty: no new request
    // The list: "A.X" and "c.x" (duplicates), then "C.X" (the shown user).
    QTest::newRow("double-click another") << u"double-click"_s << 0 << u"A.X"_s;
    QTest::newRow("OK with another selected") << u"ok"_s << 0 << u"A.X"_s;
    // Row -1 stands for no selection. OK then keeps the user already shown, the last name on the
    // list.
    QTest::newRow("OK with nothing selected") << u"ok"_s << -1 << QString();
    QTest::newRow("double-click the shown user") << u"double-click"_s << 2 << QString();
    // "c.x" and the shown "C.X" differ in letter case alone, yet they count as two names, so a new
    // request goes out.
    QTest::newRow("case differs") << u"double-click"_s << 1 << u"c.x"_s;
    // Row 0 is selected before the dialog is closed or escaped, to show that a selection by itself
    // is not a choice.
    QTest::newRow("close button") << u"close"_s << 0 << QString();
    QTest::newRow("Escape") << u"escape"_s << 0 << QString();
}

void TestInquiry::chooser()
{
    QFETCH(QString, action);
    QFETCH(int, row);
    QFETCH(QString, nextSearch);
    Rig& r = *m_rig;
    r.agent->respond({u"KESTRA DUPLICATE NAME: .A.X"_s, u"KESTRA DUPLICATE NAME: c.x"_s, u"NETWORK NAME: C.X"_s,
                      u"FULL NAME: Shown User"_s});
    // Used when the operator picks another name. In the other rows it stays queued, and the count
    // of one request shows that no second lookup took place.
    r.agent->respond({u"NETWORK NAME: "_s + nextSearch, u"FULL NAME: Picked"_s});
    QStringList listed;
    QString caption;
    QString label;
    bool okIsDefault = false;
    // The handler acts as the operator while the dialog is open. The value it returns does not
    // carry the choice: the close and Escape rows also return Accepted and must not search again,
    // while the handler in chooserLoopsWithNewExchange() returns 0 after a pick that must.
    r.ui.onNextDialog([&](QDialog& dialog) {
        // A cast to a reference throws when another dialog opens, so a wrong dialog cannot pass
        // unnoticed.
        auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
        caption = chooser.windowTitle();
        label = chooser.Label1->text();
        okIsDefault = chooser.cOk->isDefault();
        for (int i = 0; i < chooser.lbDuplicateNames->count(); ++i)
            listed << chooser.lbDuplicateNames->item(i)->text();
        if (action == u"double-click"_s) {
            doubleClick(chooser.lbDuplicateNames, row);
        } else if (action == u"ok"_s) {
            if (row >= 0)
                chooser.lbDuplicateNames->setCurrentRow(row);
            QTest::mouseClick(chooser.cOk, Qt::LeftButton);
        } else if (action == u"close"_s) {
            chooser.lbDuplicateNames->setCurrentRow(row);
            chooser.close();
        } else {
            chooser.lbDuplicateNames->setCurrentRow(row);
            QTest::keyClick(&chooser, Qt::Key_Escape);
        }
        return int(QDialog::Accepted);
    });
    r.search(u"*X"_s);

    QCOMPARE(caption, u"Users that matched the search criteria."_s);
    QCOMPARE(label,
             u"Usernames listed below match your search criteria.  Double-click on the preferred name, or "
             u"select OK only to use the last name on the list."_s);
    QVERIFY(okIsDefault);
    // The duplicates keep the order of the answer and the shown user comes last. ".A.X" has lost
    // its dot because the list comes from a search; after a refresh the dot would stay.
    QCOMPARE(listed, (QStringList{u"A.X"_s, u"c.x"_s, u"C.X"_s}));
    // The count belongs to the latest answer: 2 from the first one when the user is kept, 0 once
    // the answer for the picked name, which has no duplicates, has replaced it.
    QCOMPARE(r.code.DuplicateCount, nextSearch.isEmpty() ? 2 : 0);
    QVERIFY(r.ui.messages.isEmpty());
    QCOMPARE(r.ui.dialogsShown, QStringList{u"DuplicateForm"_s});
    // A pick changes SearchText in MainCode, not what the operator typed in the search box.
    QCOMPARE(r.form->fSearchName->text(), u"*X"_s);
    if (nextSearch.isEmpty()) {
        QCOMPARE(r.agent->requests().size(), 1);
        QCOMPARE(r.code.CurrentUserName, u"C.X"_s);
        QCOMPARE(r.form->fFullName->text(), u" Shown User"_s);
    } else {
        QCOMPARE(r.agent->requests().size(), 2);
        QCOMPARE(r.lastRequest().at(1), nextSearch);
        QCOMPARE(r.code.SearchText, nextSearch);
        QCOMPARE(r.code.CurrentUserName, nextSearch);
        QCOMPARE(r.form->fFullName->text(), u" Picked"_s);
    }
    QCOMPARE(enabledCommands(*r.form),
             sorted({u"SearchClick"_s, u"cmdRefresh"_s, u"cmdChangeClick"_s, u"fHelpdeskVerifyPassword"_s,
                     u"PostalClick"_s, u"cmdAddLogin"_s}));
}

// The rounds go as follows: A is shown and B picked, B is shown and C picked, then C is shown and
// the third chooser gets no handler. It ends without a pick, which ends the loop with C as the
// current user.
void TestInquiry::chooserLoopsWithNewExchange()
{
    Rig& r = *m_rig;
    // Each pass lists duplicates again; the operator picks twice, then keeps the shown user.
    r.agent->respond({u"KESTRA DUPLICATE NAME: B"_s, u"NETWORK NAME: A"_s});
    r.agent->respond({u"KESTRA DUPLICATE NAME: C"_s, u"NETWORK NAME: B"_s});
    r.agent->respond({u"KESTRA DUPLICATE NAME: A"_s, u"NETWORK NAME: C"_s});
    auto pickFirst = [](QDialog& dialog) {
        auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
        chooser.lbDuplicateNames->setCurrentRow(0);
        chooser.cOk->click();
        return 0;
    };
    r.ui.onNextDialog(pickFirst);
    // The first-match box is read afresh by every pass.
    r.ui.onNextDialog([&](QDialog& dialog) {
        // Ticked while the second chooser is open. The request for B has already gone without
        // FIRSTONLY, and the request for C must carry it.
        r.form->fFirstMatch->setChecked(true);
        return pickFirst(dialog);
    });
    r.search(u"*"_s);

    QCOMPARE(r.ui.dialogsShown.size(), 3);
    const auto& requests = r.agent->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[1].lines, (QStringList{u"HELPDESK1.IT.HQ.ACME"_s, u"B"_s, u"INQUIRE"_s}));
    QCOMPARE(requests[2].lines, (QStringList{u"HELPDESK1.IT.HQ.ACME"_s, u"C"_s, u"INQUIRE"_s, u"FIRSTONLY"_s}));
    // Each round is an exchange of its own with a new name, not a second use of the files of the
    // round before.
    QVERIFY(requests[0].exchangeName != requests[1].exchangeName);
    QVERIFY(requests[1].exchangeName != requests[2].exchangeName);
    QCOMPARE(r.code.CurrentUserName, u"C"_s);
    // No pick may be left behind, or the next search could take it for its own.
    QVERIFY(r.code.ChosenName.isEmpty());
}

void TestInquiry::refreshSendsShownName()
{
    Rig& r = *m_rig;
    r.agent->respond(kJquince);
    r.search(u"JQUINCE"_s);
    QVERIFY(r.form->cmdRefresh->isEnabled());

    r.agent->respond({u"NOT FOUND"_s});
    QTest::mouseClick(r.form->cmdRefresh, Qt::LeftButton);
    // Refresh sends the text of the name field with its leading space, not what the search box
    // holds. The message below quotes the same text, space included.
    QCOMPARE(r.lastRequest(), (QStringList{u"HELPDESK1.IT.HQ.ACME"_s, u" JQUINCE.ORCHARD.HQ.ACME"_s, u"INQUIRE"_s}));
    QCOMPARE(r.ui.texts(), QStringList{notFound(u" JQUINCE.ORCHARD.HQ.ACME"_s)});
    QCOMPARE(r.form->fSearchName->text(), u"JQUINCE"_s);
    QCOMPARE(enabledCommands(*r.form), QStringList{u"SearchClick"_s});
    // NOT FOUND empties the name field, so the next refresh has no name to send.
    QCOMPARE(r.form->fLoginName->text(), QString());

    // Nothing to refresh: the same message as an empty search field, and no request.
    r.inquiry->cmdRefreshClick();
    // The slot is called directly because cmdRefresh is disabled by now, and a click on a disabled
    // button does nothing.
    QCOMPARE(r.ui.lastText(), kEmptyName);
    QCOMPARE(r.agent->requests().size(), 2);
}

// Search removes a leading dot from the names in an answer and Refresh keeps it, for duplicates
// and the shown user alike. So the dot is missing after the search, comes back with the first
// refresh, and is part of the name that the second refresh sends.
void TestInquiry::refreshKeepsLeadingDot()
{
    Rig& r = *m_rig;
    r.agent->respond({u"NETWORK NAME: .JQUINCE.ORCHARD"_s});
    r.search(u"JQUINCE"_s);
    QCOMPARE(r.code.CurrentUserName, u"JQUINCE.ORCHARD"_s);

    r.agent->respond({u"KESTRA DUPLICATE NAME: .JQ.HQ"_s, u"NETWORK NAME: .JQUINCE.ORCHARD"_s});
    r.agent->respond({u"NETWORK NAME: .JQUINCE.ORCHARD"_s});
    QStringList listed;
    // The handler reads the list and picks nothing, so the shown user stays and the third answer
    // is left for the second refresh.
    r.ui.onNextDialog([&](QDialog& dialog) {
        auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
        for (int i = 0; i < chooser.lbDuplicateNames->count(); ++i)
            listed << chooser.lbDuplicateNames->item(i)->text();
        return 0;
    });
    QTest::mouseClick(r.form->cmdRefresh, Qt::LeftButton);
    QCOMPARE(r.lastRequest().at(1), u" JQUINCE.ORCHARD"_s);
    QCOMPARE(listed, (QStringList{u".JQ.HQ"_s, u".JQUINCE.ORCHARD"_s}));
    QCOMPARE(r.code.CurrentUserName, u".JQUINCE.ORCHARD"_s);
    QCOMPARE(r.form->fLoginName->text(), u" .JQUINCE.ORCHARD"_s);

    QTest::mouseClick(r.form->cmdRefresh, Qt::LeftButton);
    QCOMPARE(r.lastRequest().at(1), u" .JQUINCE.ORCHARD"_s);
    QVERIFY(r.ui.messages.isEmpty());
}

void TestInquiry::longValuesShowTheirStart()
{
    Rig& r = *m_rig;
    // The widths compared below mean something only once the window has been laid out, so the form
    // is shown and the test waits for it.
    r.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.form.get()));
    const QString longName = u"JQUINCE.ORCHARD.HEADQUARTERS.NORTHERN-REGION.ACME-ORCHARDS-AND-CIDER-COMPANY"_s;
    const QStringList response{u"NETWORK NAME: "_s + longName,
                               u"FULL NAME: Jonathan Aloysius Quince of the Orchard and the Cider Press"_s,
                               u"MESSAGE SERVER: FILESERVER-ONE.HEADQUARTERS.NORTHERN-REGION.ACME"_s};
    const auto check = [&r](const QString& after) {
        for (const QLineEdit* field : r.form->findChildren<QLineEdit*>()) {
            // Editable fields are skipped: in the search box the cursor rightly stands after the
            // typed text.
            if (!field->isReadOnly())
                continue;
            // The view follows the cursor: at 0 the field shows the start of its value, not its end.
            QVERIFY2(field->cursorPosition() == 0, qPrintable(field->objectName() + u" after "_s + after));
        }
    };
    r.agent->respond(response);
    r.search(u"JQUINCE"_s);
    QCOMPARE(r.form->fLoginName->text(), u" "_s + longName);
    // A condition for the test to prove anything: a name that fits its field would show its start
    // wherever the cursor stood.
    QVERIFY(r.form->fLoginName->fontMetrics().horizontalAdvance(r.form->fLoginName->text())
            > r.form->fLoginName->width());
    check(u"a search"_s);
    // A failed QVERIFY2 inside the lambda returns from the lambda alone, so the test has to ask
    // here whether it should go on.
    if (QTest::currentTestFailed())
        return;

    r.agent->respond(response);
    QTest::mouseClick(r.form->cmdRefresh, Qt::LeftButton);
    QVERIFY(r.ui.messages.isEmpty());
    check(u"a refresh"_s);
}

// Where the directory is kept on several servers, the lockout field's tooltip
// names those where the user is locked out and those that did not answer;
// the field and every control stay where they are, and the next user shown
// without such lines has no tooltip.
void TestInquiry::lockoutServersInTooltip()
{
    Rig& r = *m_rig;
    // Positions are taken before the first answer, to compare with those after the tooltip has
    // been set.
    const QRect fieldAt = r.form->fAccountLockout->geometry();
    const QRect resetAt = r.form->cmdResetIntruderLockout->geometry();
    r.agent->respond({u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s, u"ACCOUNT LOCKOUT: TRUE"_s,
                      u"LOGIN INTRUDER ATTEMPTS: 3"_s, u"INTRUDER LOCKOUT ON: ldap://b.acme.test"_s,
                      u"INTRUDER LOCKOUT ON: ldap://c.acme.test"_s,
                      u"INTRUDER LOCKOUT UNKNOWN: ldap://d.acme.test:3389"_s});
    r.search(u"JQUINCE"_s);
    QVERIFY(r.ui.messages.isEmpty());
    QCOMPARE(r.form->fAccountLockout->text(), u" TRUE"_s);
    // The two kinds of server line are grouped under separate headings, each server on its own
    // line and with its port when it has one. Unlike the messages, the tooltip breaks its lines
    // with line feeds.
    QCOMPARE(r.form->fAccountLockout->toolTip(),
             u"Locked out on:\nldap://b.acme.test\nldap://c.acme.test\n"
             "No answer (lockout not known) from:\nldap://d.acme.test:3389"_s);
    QVERIFY(r.form->cmdResetIntruderLockout->isEnabled());
    QCOMPARE(r.form->fAccountLockout->geometry(), fieldAt);
    QCOMPARE(r.form->cmdResetIntruderLockout->geometry(), resetAt);

    r.agent->respond({u"NETWORK NAME: KCHERRY.HQ.ACME"_s, u"ACCOUNT LOCKOUT: FALSE"_s});
    r.search(u"KCHERRY"_s);
    QCOMPARE(r.form->fAccountLockout->toolTip(), QString());
}

void TestInquiry::postalDialog()
{
    Rig& r = *m_rig;
    r.agent->respond({u"NETWORK NAME: JQ"_s, u"SA: 1 High Street"_s, u"POSTAL CODE: YO1 1AA"_s});
    r.search(u"JQ"_s);
    QVERIFY(r.form->PostalClick->isEnabled());

    // In the order street, box, city, state, code. A value from the answer gets a leading space,
    // and a part the answer does not name stays wholly empty.
    const QStringList expected{u" 1 High Street"_s, QString(), QString(), QString(), u" YO1 1AA"_s};
    QList<QStringList> shown;
    QString title;
    bool readOnly = false;
    const auto readAndClose = [&](QDialog& dialog) -> int {
        auto& postal = dynamic_cast<PostalForm&>(dialog);
        shown.append({postal.fPostalStreet->text(), postal.fPostalBox->text(), postal.fPostalCity->text(),
                      postal.fPostalState->text(), postal.fPostalCode->text()});
        title = postal.windowTitle();
        readOnly = postal.fPostalStreet->isReadOnly() && postal.fPostalCode->isReadOnly();
        QTest::mouseClick(postal.CmdPostalClose, Qt::LeftButton);
        return 0;
    };
    // One handler serves one dialog, so it is queued twice for the two clicks. The dialog must
    // show the same values the second time, without asking the agent again.
    r.ui.onNextDialog(readAndClose);
    r.ui.onNextDialog(readAndClose);
    QTest::mouseClick(r.form->PostalClick, Qt::LeftButton);
    QTest::mouseClick(r.form->PostalClick, Qt::LeftButton);
    QCOMPARE(shown, (QList<QStringList>{expected, expected}));
    QCOMPARE(title, u"Postal Information"_s);
    QVERIFY(readOnly);
    QCOMPARE(r.ui.dialogsShown, (QStringList{u"PostalForm"_s, u"PostalForm"_s}));
    QCOMPARE(r.agent->requests().size(), 1);

    // The next response without postal keys empties every box.
    r.agent->respond({u"NETWORK NAME: JQ"_s});
    r.search(u"JQ"_s);
    r.ui.onNextDialog(readAndClose);
    QTest::mouseClick(r.form->PostalClick, Qt::LeftButton);
    // Five empty strings: the street and code of the earlier answer must not remain.
    QCOMPARE(shown.last(), QStringList(5));
}

// The menu's Find by, from the keyboard: the dialog's key and value, Enter.
// The answer goes through the usual display and chooser, and the picked user
// is then looked up by name.
void TestInquiry::findByKeyboardThroughChooser()
{
    Rig& r = *m_rig;
    // The last item of the menu bar is the Find menu, and Find by is in it.
    QAction* find = r.form->menuBar()->actions().last();
    QCOMPARE(find->objectName(), u"mnuFind"_s);
    QCOMPARE(find->text(), u"&Find"_s);
    QVERIFY(find->menu());
    QAction* findBy = find->menu()->findChild<QAction*>(u"mnuFindBy"_s);
    QVERIFY(findBy);
    QVERIFY(find->menu()->actions().contains(findBy));
    QCOMPARE(findBy->text(), u"By &telephone, mail, name\u2026"_s);
    // The menu bar keeps to one line: every control stays where it was.
    MainForm alone(r.code, r.ui);
    // This second form has no Inquiry attached. Comparing the two shows whether the Find menu
    // moves or resizes anything. Both are shown first, so that both are laid out.
    alone.show();
    r.form->show();
    QCOMPARE(r.form->centralWidget()->geometry(), alone.centralWidget()->geometry());
    QCOMPARE(r.form->size(), alone.size());
    QVERIFY(r.form->menuBar()->actionGeometry(find).right() < r.form->menuBar()->width());

    // Two answers for two requests: the first serves the find by mail, the second the lookup of
    // the name picked in the chooser.
    r.agent->respond({u"KESTRA DUPLICATE NAME: JQUINTON.SALES.ACME"_s, u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s,
                      u"FULL NAME: Jonathan Quince"_s});
    r.agent->respond({u"NETWORK NAME: JQUINTON.SALES.ACME"_s, u"FULL NAME: Julia Quinton"_s});
    QString focusedForValue;
    r.ui.onNextDialog([&](QDialog& dialog) {
        auto& form = dynamic_cast<FindByForm&>(dialog);
        // Keys only: the key list has the focus first, the arrow picks the
        // next key, Tab goes on to the value and Enter finds.
        const bool active = QTest::qWaitForWindowActive(&form);
        // The focus is asked for anew at every key, since Tab moves it. If the window does not
        // become active, the keys go to the dialog itself.
        auto focused = [&]() -> QWidget* {
            return active && QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        };
        QTest::keyClick(focused(), Qt::Key_Down);
        QTest::keyClick(focused(), Qt::Key_Tab);
        focusedForValue = focused()->objectName();
        QTest::keyClicks(focused(), u"j*@acme.example"_s);
        QTest::keyClick(focused(), Qt::Key_Return);
        return form.result();
    });
    QStringList listed;
    r.ui.onNextDialog([&](QDialog& dialog) {
        auto& chooser = dynamic_cast<DuplicateForm&>(dialog);
        for (int i = 0; i < chooser.lbDuplicateNames->count(); ++i)
            listed << chooser.lbDuplicateNames->item(i)->text();
        chooser.lbDuplicateNames->setCurrentRow(0);
        QTest::mouseClick(chooser.cOk, Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    // Returns after the whole run: the dialog, the first request, the chooser and the second
    // request.
    findBy->trigger();

    QVERIFY2(r.ui.messages.isEmpty(), qPrintable(r.ui.lastText()));
    QCOMPARE(focusedForValue, u"txtFindValue"_s);
    QCOMPARE(r.ui.dialogsShown, (QStringList{u"FindByForm"_s, u"DuplicateForm"_s}));
    QCOMPARE(listed, (QStringList{u"JQUINTON.SALES.ACME"_s, u"JQUINCE.ORCHARD.HQ.ACME"_s}));
    QCOMPARE(r.agent->requests().size(), 2);
    // The value takes the place of the name, wildcard included, and the key follows the verb. FIND
    // MAIL is the result of the single Down key.
    QCOMPARE(r.agent->requests().first().bytes, "HELPDESK1.IT.HQ.ACME\r\nj*@acme.example\r\nFIND MAIL\r\n");
    // The picked name is a full network name, so it is looked up with INQUIRE and not with another
    // FIND.
    QCOMPARE(r.lastRequest(), (QStringList{u"HELPDESK1.IT.HQ.ACME"_s, u"JQUINTON.SALES.ACME"_s, u"INQUIRE"_s}));
    QCOMPARE(r.code.CurrentUserName, u"JQUINTON.SALES.ACME"_s);
    QCOMPARE(r.form->fFullName->text(), u" Julia Quinton"_s);
    // The Search box keeps what it held.
    QCOMPARE(r.form->fSearchName->text(), QString());
}

void TestInquiry::findByRefusals_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("answer"); // empty: no request is sent
    QTest::addColumn<QString>("message");
    // Two spaces count as no value here, although the Search box would send them.
    QTest::newRow("empty") << u"  "_s << QStringList{} << u"Type the value to search by."_s;
    QTest::newRow("only wildcards") << u"**"_s << QStringList{}
                                    << u"\"*\" alone would list every user.\rType part of the value to search by."_s;
    // An agent older than the search answers it as a request it does not know.
    QTest::newRow("agent without the search")
        << u"+44 1233 555 0101"_s << QStringList{u"KESTRA ERROR: unknown request"_s}
        << u"This agent cannot search by that key.\rSearch by network name instead."_s;
    // The slash in the number stays, in contrast to the Search box, which would turn it into a
    // space. The agent's reason follows the usual text after a line break.
    QTest::newRow("nobody, with the agent's reason")
        << u"+44 (0) 1233/555"_s
        << QStringList{u"NOT FOUND"_s, u"KESTRA ERROR: searching by telephone is not supported by this directory"_s}
        << notFound(u"+44 (0) 1233/555"_s) + u"\rsearching by telephone is not supported by this directory"_s;
}

void TestInquiry::findByRefusals()
{
    QFETCH(QString, value);
    QFETCH(QStringList, answer);
    QFETCH(QString, message);
    Rig& r = *m_rig;
    if (!answer.isEmpty())
        r.agent->respond(answer);
    // Called without the dialog, as the refusals belong to findBy() itself. The first two rows
    // must stop before a request is sent; the other two send one and turn its answer into a
    // message.
    r.inquiry->findBy(protocol::kFindTelephone, value);
    QCOMPARE(r.ui.texts(), QStringList{message});
    QCOMPARE(r.agent->requests().size(), answer.isEmpty() ? 0 : 1);
    QCOMPARE(enabledCommands(*r.form), QStringList{u"SearchClick"_s});
    QCOMPARE(r.code.CurrentUserName, QString());
}

// The tests use widgets, so the main function made here has to set up a QApplication. The moc file
// is included below because the test class, with its Q_OBJECT, is declared in a source file and
// not in a header.
QTEST_MAIN(TestInquiry)
#include "tst_inquiry.moc"
