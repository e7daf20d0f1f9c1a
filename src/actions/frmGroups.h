// The Modify Group Membership dialog: the user's member and non-member groups,
// moved between the two lists by double-click. Save Changes accepts the dialog,
// Cancel (and the close box) rejects it; the caller sends the pending changes.
#pragma once

#include "GroupEditorModel.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class frmGroups : public QDialog
{
    Q_OBJECT

public:
    // Both lists are filled afresh; there are no pending changes yet.
    frmGroups(const QStringList& memberGroups, const QStringList& nonMemberGroups);

    const GroupEditorModel& model() const { return m_model; }

    QListWidget* lbGroupList = nullptr;
    QListWidget* lbGroupListNot = nullptr;
    QPushButton* bCancel = nullptr;
    QPushButton* bSave = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;

private:
    void moveEntry(GroupEditorModel::List from, QListWidgetItem* item);

    GroupEditorModel m_model;
};
