// The Worklists window: the accounts of one kind (locked out, expired,
// expiring within some days, disabled) within a subtree, in a sortable,
// filterable table, and the lockouts of the chosen ones reset one request
// each, with a per-row outcome. It keeps nothing between runs.
#pragma once

#include "WorklistRules.h"

#include <QList>
#include <QWidget>

#include <functional>

class Exchange;
class Ui;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QStandardItemModel;
class QTableView;

class WorklistsWindow final : public QWidget
{
    Q_OBJECT

public:
    // `reach` is the subtree shown first (the operator's whole tree).
    WorklistsWindow(Exchange& exchange, Ui& ui, const QString& reach, QWidget* parent = nullptr);

    // The table's columns.
    enum Column { NameColumn, FullNameColumn, WhenColumn, CountColumn, WhereColumn, OutcomeColumn, ColumnCount };

    QStandardItemModel* model() const { return m_model; }

public Q_SLOTS:
    void refresh();
    void resetSelected();
    void cancel();
    // Says that the main window could not open an account just now.
    void mainWindowBusy();

Q_SIGNALS:
    // The operator asked to see this account in the main window.
    void openAccount(const QString& dotted);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showList(const ListAnswer& answer);
    void setBusy(bool busy);
    void say(const QString& text);
    void sendResets(const QList<int>& rows);
    // True, with a word to the operator and `retry` due shortly, while the
    // exchange waits for another request's answer.
    bool holdForExchange(const std::function<void()>& retry);

    Exchange& m_exchange;
    Ui& m_ui;
    protocol::ListKind m_shownKind = protocol::ListKind::Locked;
    bool m_busy = false;
    bool m_cancelled = false;
    bool m_held = false; // a request waits for the exchange to be free
    bool m_closeWhenDone = false;

    QComboBox* m_kind = nullptr;
    QSpinBox* m_days = nullptr;
    QLineEdit* m_subtree = nullptr;
    QPushButton* m_refresh = nullptr;
    QLineEdit* m_filter = nullptr;
    QTableView* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_cancel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
};
