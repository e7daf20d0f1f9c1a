// The Worklists window.
#include "WorklistsWindow.h"

#include "Exchange.h"
#include "Ui.h"
#include "Vocabulary.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The dotted name and the mark ride on the name cell.
constexpr int kDottedRole = Qt::UserRole + 1;
// showList sets this role and sendResets reads it. The two roles need different numbers, or the
// second setData on the name cell would overwrite the first.
constexpr int kProtectedRole = Qt::UserRole + 2;

// How often a request held back for the main window's looks again.
constexpr int kExchangeRetryMs = 100;

QString mainWindowBusyNotice()
{
    return u"Waiting for the main window's request to be answered\u2026"_s;
}

// One id for all the resets of one run, so the audit shows them together.
QString newBatchId()
{
    // 64 random bits as exactly 16 upper-case hexadecimal digits: 0xabc becomes 0000000000000ABC.
    // The largest value fills all 16 places, so it fits as well.
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, u'0').toUpper();
}

} // namespace

// Builds the widgets, lays them out and connects them, but sends nothing: the first list comes
// with the first refresh. The window keeps references to `exchange` and `ui`, so both must outlive
// it; the widgets and models are its children and go with it.
WorklistsWindow::WorklistsWindow(Exchange& exchange, Ui& ui, const QString& reach, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_exchange(exchange)
    , m_ui(ui)
{
    setObjectName(u"frmWorklists"_s);
    setWindowTitle(u"Worklists"_s);

    m_kind = new QComboBox(this);
    m_kind->setObjectName(u"cboListKind"_s);
    m_kind->addItem(u"Locked out"_s, int(protocol::ListKind::Locked));
    m_kind->addItem(u"Expired"_s, int(protocol::ListKind::Expired));
    m_kind->addItem(u"Expiring within N days"_s, int(protocol::ListKind::Expiring));
    m_kind->addItem(u"Disabled"_s, int(protocol::ListKind::Disabled));
    m_kind->setAccessibleName(u"List"_s);
    m_days = new QSpinBox(this);
    m_days->setObjectName(u"spnDays"_s);
    m_days->setRange(protocol::kMinExpiringDays, protocol::kMaxExpiringDays);
    m_days->setValue(7);
    m_days->setSuffix(u" days"_s);
    m_days->setAccessibleName(u"Days ahead"_s);
    m_days->setEnabled(false);
    m_subtree = new QLineEdit(reach, this);
    m_subtree->setObjectName(u"txtSubtree"_s);
    m_subtree->setAccessibleName(u"Subtree"_s);
    m_refresh = new QPushButton(u"&Refresh"_s, this);
    m_refresh->setObjectName(u"cmdRefresh"_s);
    m_refresh->setDefault(true);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(u"txtFilter"_s);
    m_filter->setAccessibleName(u"Filter"_s);
    m_filter->setPlaceholderText(u"Filter"_s);

    m_model = new QStandardItemModel(0, ColumnCount, this);
    m_model->setHorizontalHeaderLabels(
        {u"Name"_s, u"Full name"_s, u"Since / runs out"_s, u"Count"_s, u"Where / why"_s, u"Outcome"_s});
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // -1 matches the filter against all columns, the outcome included, so a row may come into view
    // or drop out while resets run.
    m_proxy->setFilterKeyColumn(-1);
    m_table = new QTableView(this);
    m_table->setObjectName(u"tblAccounts"_s);
    m_table->setAccessibleName(u"Accounts"_s);
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(NameColumn, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Column widths from the first rows only: measuring every cell of a long
    // list would hold it back.
    m_table->horizontalHeader()->setResizeContentsPrecision(100);
    m_table->verticalHeader()->hide();

    m_reset = new QPushButton(u"Reset &Lockout"_s, this);
    m_reset->setObjectName(u"cmdResetLockout"_s);
    m_reset->setEnabled(false);
    m_cancel = new QPushButton(u"&Cancel"_s, this);
    m_cancel->setObjectName(u"cmdCancel"_s);
    m_cancel->setEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(u"prgReset"_s);
    m_progress->setAccessibleName(u"Reset progress"_s);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_status->setObjectName(u"lblStatus"_s);
    m_status->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(u"&List:"_s, m_kind);
    form->addRow(u"&Days:"_s, m_days);
    auto* subtreeRow = new QHBoxLayout;
    subtreeRow->addWidget(m_subtree, 1);
    subtreeRow->addWidget(m_refresh);
    // A row of two widgets gets no buddy by itself: without one the label
    // would show its "&" and Alt+S would reach nothing.
    auto* subtreeLabel = new QLabel(u"&Subtree:"_s, this);
    subtreeLabel->setBuddy(m_subtree);
    form->addRow(subtreeLabel, subtreeRow);
    form->addRow(u"&Filter:"_s, m_filter);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addWidget(m_progress, 1);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setTabOrder(m_kind, m_days);
    setTabOrder(m_days, m_subtree);
    setTabOrder(m_subtree, m_refresh);
    setTabOrder(m_refresh, m_filter);
    setTabOrder(m_filter, m_table);
    setTabOrder(m_table, m_reset);
    setTabOrder(m_reset, m_cancel);
    resize(760, 480);

    // The days field is open for the expiring kind alone. setBusy repeats this test when it gives
    // the fields back, so the two must agree.
    connect(m_kind, &QComboBox::currentIndexChanged, this,
            [this] { m_days->setEnabled(m_kind->currentData().toInt() == int(protocol::ListKind::Expiring)); });
    connect(m_refresh, &QPushButton::clicked, this, &WorklistsWindow::refresh);
    connect(m_subtree, &QLineEdit::returnPressed, this, &WorklistsWindow::refresh);
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_reset, &QPushButton::clicked, this, &WorklistsWindow::resetSelected);
    connect(m_cancel, &QPushButton::clicked, this, &WorklistsWindow::cancel);
    connect(m_table, &QTableView::activated, this, [this](const QModelIndex& index) {
        if (m_busy) {
            m_status->setText(u"The account can be opened once this is over."_s);
            return;
        }
        // The index is the proxy's, which is sorted and filtered, and may lie in any column; the
        // dotted name sits on the name cell of the source row.
        const QModelIndex name = m_proxy->mapToSource(index).siblingAtColumn(NameColumn);
        Q_EMIT openAccount(m_model->data(name, kDottedRole).toString());
    });
}

void WorklistsWindow::say(const QString& text)
{
    Message m;
    m.text = text;
    m.title = u"Worklists"_s;
    m_ui.message(m);
}

void WorklistsWindow::closeEvent(QCloseEvent* event)
{
    // The window's own request is still out and its answer must be read; the
    // rest is not sent, and the window closes once that answer is in.
    if (m_busy) {
        m_cancelled = true;
        m_closeWhenDone = true;
        m_status->setText(u"Closing once the request under way is answered\u2026"_s);
        event->ignore();
        return;
    }
    // Also stops resets that holdForExchange still holds back: their retry finds the flag and
    // marks the rows as not sent.
    m_cancelled = true;
    QWidget::closeEvent(event);
}

// Call it with true before the first request goes out, and with false once m_shownKind and the
// model are up to date, since the state of the reset button is worked out from them.
void WorklistsWindow::setBusy(bool busy)
{
    // The close waits for the next turn of the event loop; by then m_busy is false, so closeEvent
    // lets it through instead of putting it off again.
    if (!busy && m_closeWhenDone) {
        // Closed later, outside the handler that is still running.
        QTimer::singleShot(0, this, &QWidget::close);
        m_closeWhenDone = false;
    }
    m_busy = busy;
    for (QWidget* w : {static_cast<QWidget*>(m_kind), static_cast<QWidget*>(m_subtree),
                       static_cast<QWidget*>(m_refresh), static_cast<QWidget*>(m_reset)})
        w->setEnabled(!busy);
    m_days->setEnabled(!busy && m_kind->currentData().toInt() == int(protocol::ListKind::Expiring));
    // Overrules the loop above for this button: a reset needs a list of locked accounts with at
    // least one row. The kind tested is that of the rows shown, not the one now chosen in the box.
    m_reset->setEnabled(!busy && m_shownKind == protocol::ListKind::Locked && m_model->rowCount() > 0);
    m_cancel->setEnabled(busy);
}

void WorklistsWindow::mainWindowBusy()
{
    m_status->setText(u"The main window is busy with a request of its own; open the account again once it is done."_s);
}

// On true the caller must return at once, since `retry` calls it again from the top and repeats
// its checks. That call may be held in turn, so the wait has no limit of its own.
bool WorklistsWindow::holdForExchange(const std::function<void()>& retry)
{
    // The program has one exchange: while the main window waits for its
    // answer nothing may be sent, so the request is held until it is free.
    if (!m_exchange.waiting())
        return false;
    m_status->setText(mainWindowBusyNotice());
    m_held = true;
    // The timer is tied to the window and does nothing if the window is destroyed first. m_held
    // keeps a second request from starting during the wait, and must fall before the retry,
    // because refresh returns at once while it is set.
    QTimer::singleShot(kExchangeRetryMs, this, [this, retry] {
        m_held = false;
        retry();
    });
    return true;
}

void WorklistsWindow::refresh()
{
    if (m_busy || m_held)
        return;
    // The fields are read after the wait, so what the operator types meanwhile is what gets sent.
    if (holdForExchange([this] { refresh(); }))
        return;
    const QString subtree = m_subtree->text().trimmed();
    // The request and the reading of its answer both take exactly one subtree, so an empty text or
    // a pattern such as *.ACME is turned away before anything is sent.
    if (subtree.isEmpty() || subtree.contains(u'*')) {
        say(u"Name one subtree, for example SALES.ACME."_s);
        return;
    }
    protocol::ListRequest request;
    request.kind = protocol::ListKind(m_kind->currentData().toInt());
    request.days = m_days->value();
    setBusy(true);
    m_status->clear();
    const SendStatus sent = m_exchange.SendRequest({subtree, protocol::kList + u' ' + protocol::listArgument(request)},
                                                   RequestStyle::Plain);
    // Starts as Malformed, which is not List, so the failure branches below need to set the
    // message alone.
    ListAnswer answer;
    if (!sent.ok) {
        answer.message = sendFailureMessage(u"the list request"_s, sent);
    } else if (m_exchange.AwaitResponse(Exchange::kFixedWait) == WaitResult::TimeOut) {
        answer.message = u"No Response to the list request.\rNotify the Network Adminstrator."_s;
    } else {
        const ReadResult read = m_exchange.ReadResponse();
        if (!read.ok)
            answer.message = u"Unable to open the list.\r"_s + read.reason;
        else
            answer = interpretListAnswer(read.pairs, subtree);
    }
    // Set for failures too, and before setBusy(false), which decides from it whether Reset Lockout
    // may be pressed.
    m_shownKind = request.kind;
    if (answer.kind == ListAnswer::Kind::List) {
        showList(answer);
    } else {
        // The rows of an earlier list go as well: the window must not offer accounts for reset
        // that this answer did not name.
        m_model->removeRows(0, m_model->rowCount());
        say(answer.message);
    }
    setBusy(false);
}

void WorklistsWindow::showList(const ListAnswer& answer)
{
    // Filled while the proxy looks away: one reset of the table instead of a
    // sorted insertion per row.
    m_proxy->setSourceModel(nullptr);
    m_model->removeRows(0, m_model->rowCount());
    m_table->setSortingEnabled(false);
    for (const protocol::ListedAccount& a : answer.accounts) {
        QList<QStandardItem*> row;
        auto* name = new QStandardItem(a.dotted);
        name->setData(a.dotted, kDottedRole);
        name->setData(a.isProtected, kProtectedRole);
        row << name << new QStandardItem(a.fullName) << new QStandardItem(a.when) << new QStandardItem(a.count)
            << new QStandardItem(a.detail)
            << new QStandardItem(a.isProtected ? u"protected: will not be reset"_s : QString());
        m_model->appendRow(row);
    }
    m_proxy->setSourceModel(m_model);
    // Switching sorting on sorts at once by the column and order the header still shows, so the
    // operator's choice survives a refresh.
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();
    m_status->setText(answer.complete ? u"%1 account(s)."_s.arg(answer.accounts.size())
                                      : cutListNotice(answer.accounts.size()));
}

void WorklistsWindow::resetSelected()
{
    // The shown kind is tested here as well as in setBusy, because the slot is public and can be
    // called without the button.
    if (m_busy || m_held || m_shownKind != protocol::ListKind::Locked)
        return;
    QList<int> rows;
    // Turned into source rows at once: proxy rows shift when an outcome changes the sorting or
    // filtering, while source rows stay put until another list is loaded.
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.append(m_proxy->mapToSource(index).row());
    if (rows.isEmpty()) {
        say(u"Choose the accounts to reset first."_s);
        return;
    }
    std::sort(rows.begin(), rows.end());
    QMessageBox confirm(QMessageBox::Question, u"Worklists"_s,
                        u"Reset the intruder lockout of %1 account(s)?"_s.arg(rows.size()),
                        QMessageBox::Yes | QMessageBox::No);
    confirm.setObjectName(u"dlgConfirmReset"_s);
    confirm.setDefaultButton(QMessageBox::No);
    if (m_ui.exec(confirm) != QMessageBox::Yes)
        return;
    // Cleared here and not in sendResets: a retry calls sendResets again, and a cancel given
    // during the wait must still be there to be found.
    m_cancelled = false;
    sendResets(rows);
}

// `rows` are source rows of a list of locked accounts. Requests go out one after another, and once
// the loop runs each row ends with an outcome, whether sent, refused or cancelled.
void WorklistsWindow::sendResets(const QList<int>& rows)
{
    if (m_busy)
        return;
    if (m_cancelled) {
        for (int row : rows)
            m_model->item(row, OutcomeColumn)->setText(u"not sent: cancelled"_s);
        m_status->clear();
        // setBusy was not called during the wait, so the button enabled for it is disabled by
        // hand.
        m_cancel->setEnabled(false);
        return;
    }
    if (holdForExchange([this, rows] { sendResets(rows); })) {
        m_cancel->setEnabled(true);
        return;
    }
    m_status->clear();
    const QString batch = protocol::batchLine(newBatchId());
    setBusy(true);
    m_progress->setRange(0, int(rows.size()));
    m_progress->setValue(0);
    int done = 0;
    for (int row : std::as_const(rows)) {
        QStandardItem* outcome = m_model->item(row, OutcomeColumn);
        QStandardItem* name = m_model->item(row, NameColumn);
        // Read before each row: cancel and closeEvent raise the flag and no more, so the request
        // under way is still answered and recorded. With 5 rows and a cancel during the second,
        // two get their outcomes, the bar stays at 2 of 5 and three read "not sent: cancelled".
        if (m_cancelled) {
            outcome->setText(u"not sent: cancelled"_s);
            continue;
        }
        if (name->data(kProtectedRole).toBool()) {
            outcome->setText(u"refused: protected account"_s);
        } else {
            // The same request as the main window's Reset, one per account.
            const SendStatus sent = m_exchange.SendRequest(
                {name->data(kDottedRole).toString(), QString(protocol::kIReset), batch}, RequestStyle::Plain);
            if (!sent.ok) {
                outcome->setText(u"failed: "_s + sent.reason);
            } else if (m_exchange.AwaitResponse(Exchange::kFixedWait) == WaitResult::TimeOut) {
                outcome->setText(u"failed: no response"_s);
            } else {
                const ReadResult read = m_exchange.ReadResponse();
                outcome->setText(read.ok ? interpretResetAnswer(read.pairs).words
                                         : u"failed: unable to open the results"_s);
            }
        }
        m_progress->setValue(++done);
    }
    setBusy(false);
}

// Takes back nothing already sent: the loop in sendResets, or its pending retry, notices the flag
// and leaves the remaining rows unsent.
void WorklistsWindow::cancel()
{
    m_cancelled = true;
}
