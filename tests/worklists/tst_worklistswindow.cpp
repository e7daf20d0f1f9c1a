// The Worklists window against a fake agent in a temporary scan directory:
// a list shown and sorted, filtered, a cut list said, bad answers reported
// with nothing listed, and a bulk reset with one refusal (a protected
// account) and one failure (the directory stops mid-batch), each on its row,
// the rest done, every account asked once.
#include "Clock.h"
#include "Exchange.h"
#include "FakeAgent.h"
#include "FakeUi.h"
#include "Random.h"
#include "TestHelpers.h"
#include "WorklistsWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The order is deliberately not alphabetical, so that the agent's order and the sorted one can be
// told apart. BPLUM is the protected account. There is no closing line, so each test adds the one
// it needs, or none.
const QStringList kFourLocked{
    u"ACCOUNT: PPEAR.ORCHARD.HQ.ACME\tPatricia Pear\t\t7\t10.1.20.77\t"_s,
    u"ACCOUNT: AAPPLE.ORCHARD.HQ.ACME\tAnn Apple\t\t3\t\t"_s,
    u"ACCOUNT: BPLUM.NORTH.SALES.ACME\tBernard Plum\t\t4\t\tPROTECTED"_s,
    u"ACCOUNT: CFIG.HQ.ACME\tCarl Fig\t\t5\t\t"_s,
};

// Everything one window needs, built together. Members are initialised in the order they are
// declared, so the strings, clock and random source must stay above `exchange`, and `exchange` and
// `ui` above `window`.
struct Fixture
{
    explicit Fixture(const QString& scan)
        : ScanDirectory(scan)
    {}
    QString ScanDirectory;
    QString UserObjectName = u"HDESK.IT.HQ.ACME"_s;
    QString ExchangePath;
    SystemClock clock;
    SeededRandom random;
    FakeUi ui;
    Exchange exchange{{ScanDirectory, UserObjectName, ExchangePath}, clock, random};
    WorklistsWindow window{exchange, ui, u"ACME"_s};
};

// Reads through the view's own model, so the rows come in the order shown, after sorting and
// filtering. The tests use window.model() when they want the number of accounts loaded.
QStringList column(const WorklistsWindow& w, int col)
{
    const auto* view = w.findChild<QTableView*>(u"tblAccounts"_s);
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out.append(view->model()->index(r, col).data().toString());
    return out;
}

} // namespace

class TestWorklistsWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Fixture> f;
    std::unique_ptr<FakeAgent> m_agent;

private Q_SLOTS:
    // Runs before each test, and before each row of a table, so no window, agent or scan folder
    // carries over to the next one.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        const QString scan = testsupport::makeScanDirectory(*m_dir);
        f = std::make_unique<Fixture>(scan);
        m_agent = std::make_unique<FakeAgent>(scan);
        f->window.show();
    }

    // The agent and the window both work in the scan folder, so they go first and the folder last.
    void cleanup()
    {
        m_agent.reset();
        f.reset();
        m_dir.reset();
    }

    // Keyboard only: the subtree typed, Enter sends the list request.
    void listShownSortedAndFiltered()
    {
        m_agent->respond(kFourLocked + QStringList{u"LIST COMPLETE: TRUE"_s});
        auto* subtree = f->window.findChild<QLineEdit*>(u"txtSubtree"_s);
        subtree->setFocus();
        // Selects what the box already holds, so that the typed text replaces it.
        subtree->selectAll();
        QTest::keyClicks(subtree, u"hq.acme"_s);
        QTest::keyClick(subtree, Qt::Key_Return);
        // The answer arrives through files while the event loop runs, so the row count is polled
        // and not read once.
        QTRY_COMPARE(f->window.model()->rowCount(), 4);
        QCOMPARE(m_agent->requests().size(), 1);
        // The subtree goes out as it was typed, in lower case.
        QCOMPARE(m_agent->requests().first().lines,
                 (QStringList{u"HDESK.IT.HQ.ACME"_s, u"hq.acme"_s, u"LIST LOCKED"_s}));

        auto* view = f->window.findChild<QTableView*>(u"tblAccounts"_s);
        view->sortByColumn(WorklistsWindow::NameColumn, Qt::AscendingOrder);
        QCOMPARE(column(f->window, WorklistsWindow::NameColumn),
                 (QStringList{u"AAPPLE.ORCHARD.HQ.ACME"_s, u"BPLUM.NORTH.SALES.ACME"_s, u"CFIG.HQ.ACME"_s,
                              u"PPEAR.ORCHARD.HQ.ACME"_s}));
        // Row 1 after sorting is BPLUM, which is marked before any reset has been tried.
        QCOMPARE(column(f->window, WorklistsWindow::OutcomeColumn).at(1), u"protected: will not be reset"_s);
        // The filter ignores case: "pear" leaves only PPEAR of the four.
        QTest::keyClicks(f->window.findChild<QLineEdit*>(u"txtFilter"_s), u"pear"_s);
        QCOMPARE(column(f->window, WorklistsWindow::NameColumn), QStringList{u"PPEAR.ORCHARD.HQ.ACME"_s});

        // Enter on a row opens that account in the main window.
        QSignalSpy opened(&f->window, &WorklistsWindow::openAccount);
        view->setFocus();
        // Row 0 of the filtered view is PPEAR, although AAPPLE sorts first in the full list. The
        // signal must therefore carry the account shown, not the one at that row of the unfiltered
        // list.
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), u"PPEAR.ORCHARD.HQ.ACME"_s);
    }

    void answersThatListNobody_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Four good accounts without a closing line: the window must show none of them.
        QTest::newRow("cut short") << FakeAgent::encode(kFourLocked) << u"was cut short"_s;
        QTest::newRow("an agent without lists")
            << FakeAgent::encode({u"KESTRA ERROR: unknown request"_s}) << u"This agent offers no lists."_s;
        // No subtree is typed in this test, so the messages name ACME, which the fixture gave the
        // window.
        QTest::newRow("no such subtree") << FakeAgent::encode({u"NOT FOUND"_s}) << u"There is no subtree ACME."_s;
        QTest::newRow("out of reach") << FakeAgent::encode({u"ACCESS DENIED"_s})
                                      << u"You have no helpdesk rights within ACME."_s;
    }

    void answersThatListNobody()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        m_agent->respondBytes(bytes);
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdRefresh"_s), Qt::LeftButton);
        // Waiting for the message first makes the checks below meaningful, since the table is
        // empty before the answer too.
        QTRY_COMPARE(f->ui.messages.size(), 1);
        QVERIFY2(f->ui.lastText().contains(message), qPrintable(f->ui.lastText()));
        QCOMPARE(f->window.model()->rowCount(), 0);
        QVERIFY(!f->window.findChild<QPushButton*>(u"cmdResetLockout"_s)->isEnabled());
    }

    void cutListSaid()
    {
        m_agent->respond(kFourLocked + QStringList{u"LIST COMPLETE: FALSE"_s});
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdRefresh"_s), Qt::LeftButton);
        QTRY_COMPARE(f->window.model()->rowCount(), 4);
        // The accounts are listed, and the status line has to say that there are more.
        QVERIFY(f->window.findChild<QLabel*>(u"lblStatus"_s)->text().contains(u"Choose a smaller subtree"_s));
    }

    // Four chosen: one protected (never sent), one the directory fails, two done.
    void bulkReset()
    {
        m_agent->respond(kFourLocked + QStringList{u"LIST COMPLETE: TRUE"_s});
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdRefresh"_s), Qt::LeftButton);
        QTRY_COMPARE(f->window.model()->rowCount(), 4);
        m_agent->setHandler([](const QStringList& lines, const QString&) -> std::optional<QByteArray> {
            if (lines.value(1) == u"CFIG.HQ.ACME"_s)
                return FakeAgent::encode({u"KESTRA ERROR: the directory is not available"_s});
            return FakeAgent::encode({u"SUCCESSFUL"_s});
        });
        auto* view = f->window.findChild<QTableView*>(u"tblAccounts"_s);
        view->selectAll();
        QString asked;
        // Must be set before the click: the question is answered while the click is still being
        // handled, as the check of `asked` right after it relies on.
        f->ui.onNextDialog([&](QDialog& d) {
            asked = static_cast<QMessageBox&>(d).text();
            return int(QMessageBox::Yes);
        });
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdResetLockout"_s), Qt::LeftButton);
        // The protected account is counted in the question, although no request is sent for it.
        QCOMPARE(asked, u"Reset the intruder lockout of 4 account(s)?"_s);
        // Cancel is enabled only while a batch runs, so its going off marks the end.
        QTRY_VERIFY(!f->window.findChild<QPushButton*>(u"cmdCancel"_s)->isEnabled());
        // The outcomes are in the order shown, sorted by name: AAPPLE done, BPLUM refused, CFIG
        // failed, PPEAR done. The failure of CFIG does not keep the others from being done.
        QCOMPARE(column(f->window, WorklistsWindow::OutcomeColumn),
                 (QStringList{u"done"_s, u"refused: protected account"_s, u"failed: the directory is not available"_s,
                              u"done"_s}));
        QStringList sent;
        QSet<QString> batches;
        // The first request was the list itself and is skipped.
        for (const FakeAgent::Request& r : m_agent->requests().mid(1)) {
            QCOMPARE(r.lines.value(2), u"IRESET"_s);
            sent.append(r.lines.value(1));
            batches.insert(r.lines.value(3));
        }
        // One batch line for the whole run: sixteen hex digits.
        QCOMPARE(batches.size(), 1);
        // The size check above guarantees an element, so cbegin() may be dereferenced.
        QVERIFY2(QRegularExpression(u"^BATCH:[0-9A-F]{16}$"_s).match(*batches.cbegin()).hasMatch(),
                 qPrintable(*batches.cbegin()));
        // Requests go out in the order the agent listed the accounts, not the sorted one. BPLUM is
        // missing because it is protected.
        QCOMPARE(sent, (QStringList{u"PPEAR.ORCHARD.HQ.ACME"_s, u"AAPPLE.ORCHARD.HQ.ACME"_s, u"CFIG.HQ.ACME"_s}));
    }

    // Cancel, pressed while the first reset is out, stops the rest from being sent.
    void cancelStopsTheRest()
    {
        m_agent->respond(kFourLocked + QStringList{u"LIST COMPLETE: TRUE"_s});
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdRefresh"_s), Qt::LeftButton);
        QTRY_COMPARE(f->window.model()->rowCount(), 4);
        auto* cancel = f->window.findChild<QPushButton*>(u"cmdCancel"_s);
        // The click comes from inside the agent's handler, so the first reset is certainly on its
        // way and not yet answered. The agent then answers it normally, and that outcome must
        // still be recorded.
        m_agent->setHandler([cancel](const QStringList&, const QString&) -> std::optional<QByteArray> {
            QTest::mouseClick(cancel, Qt::LeftButton);
            return FakeAgent::encode({u"SUCCESSFUL"_s});
        });
        f->window.findChild<QTableView*>(u"tblAccounts"_s)->selectAll();
        f->ui.onNextDialog([](QDialog&) { return int(QMessageBox::Yes); });
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdResetLockout"_s), Qt::LeftButton);
        QTRY_VERIFY(!cancel->isEnabled());
        // One list request and one reset.
        QCOMPARE(m_agent->requests().size(), 2);
        // PPEAR was sent first, being first in the agent's list, but is shown last because the
        // view is sorted by name. The protected BPLUM also reads as cancelled, since the batch did
        // not get as far as refusing it.
        QCOMPARE(
            column(f->window, WorklistsWindow::OutcomeColumn),
            (QStringList{u"not sent: cancelled"_s, u"not sent: cancelled"_s, u"not sent: cancelled"_s, u"done"_s}));
    }

    // Declining the confirmation sends nothing.
    void resetDeclined()
    {
        m_agent->respond(kFourLocked + QStringList{u"LIST COMPLETE: TRUE"_s});
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdRefresh"_s), Qt::LeftButton);
        QTRY_COMPARE(f->window.model()->rowCount(), 4);
        f->window.findChild<QTableView*>(u"tblAccounts"_s)->selectAll();
        f->ui.onNextDialog([](QDialog&) { return int(QMessageBox::No); });
        QTest::mouseClick(f->window.findChild<QPushButton*>(u"cmdResetLockout"_s), Qt::LeftButton);
        // The one request is the list.
        QCOMPARE(m_agent->requests().size(), 1);
    }

    // Every control has a name assistive technology reads.
    void accessibleNames()
    {
        // Looked up as plain QWidget, since the names belong to controls of different classes.
        for (const char* name : {"cboListKind", "spnDays", "txtSubtree", "txtFilter", "tblAccounts", "prgReset"}) {
            auto* w = f->window.findChild<QWidget*>(QLatin1StringView(name));
            // A control that is not found fails here as well, and the message gives its object
            // name.
            QVERIFY2(w && !w->accessibleName().isEmpty(), name);
        }
    }
};

// The window needs a full QApplication, unlike the rules test, which has no widgets.
QTEST_MAIN(TestWorklistsWindow)
#include "tst_worklistswindow.moc"
