/*
 * Shows the two group lists and lets a double-click move an entry from one to the other. The model
 * decides whether a move is allowed and what the moved entry looks like; the widgets then repeat
 * it, so row numbers and model indexes stay equal. Saving only closes the dialog as accepted: the
 * caller reads the pending changes from the model afterwards and sends them.
 */
#include "frmGroups.h"

#include "FormLayout.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace Qt::StringLiterals;

frmGroups::frmGroups(const QStringList& memberGroups, const QStringList& nonMemberGroups)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"frmGroups"_s);
    setWindowTitle(u"Modify Group Membership"_s);
    setFont(formFont());
    m_model.load(memberGroups, nonMemberGroups);

    FormLayout layout(this);
    // Created in tab order.
    lbGroupList = new QListWidget(this);
    lbGroupList->setObjectName(u"lbGroupList"_s);
    layout.place(lbGroupList, 120, 360, 7695, 1620);
    lbGroupListNot = new QListWidget(this);
    lbGroupListNot->setObjectName(u"lbGroupListNot"_s);
    layout.place(lbGroupListNot, 120, 2400, 7695, 1620);

    bCancel = new QPushButton(u"Cancel"_s, this);
    bCancel->setObjectName(u"bCancel"_s);
    // Without auto-default on either button, pressing Enter in a list neither saves nor cancels.
    bCancel->setAutoDefault(false);
    layout.place(bCancel, 6120, 4200, 1575, 495);
    bSave = new QPushButton(u"Save Changes"_s, this);
    bSave->setObjectName(u"bSave"_s);
    bSave->setAutoDefault(false);
    layout.place(bSave, 6120, 4800, 1575, 495);

    Label1 = layout.text(this, u"Label1"_s, u"The user is a member of these groups:"_s, 120, 120, 2925, 270);
    Label2 = layout.text(this, u"Label2"_s, u"The user is NOT a member of these groups:"_s, 120, 2160, 3255, 255);
    Label3 = layout.text(this, u"Label3"_s,
                         u"Double-Click on the group name to add or delete it from the membership list.   "
                         u"You can not modify group names that start with an    =*=."_s,
                         240, 4200, 5535, 495, true);
    Label4 = layout.text(this, u"Label4"_s, u"Click on  'Save Changes'  to apply the   =M=    membership changes."_s,
                         480, 5040, 5055, 255);
    Label5 = layout.text(this, u"Label5"_s, u"Click on  'Cancel'  to disregard any membership list modifications."_s,
                         480, 4680, 5055, 255);

    setFixedSize(layout.x(7935), layout.y(5445) + layout.grownBy());

    // Filled from the model in its order, unsorted, because a row number is later used as the
    // model's index.
    lbGroupList->addItems(m_model.members());
    lbGroupListNot->addItems(m_model.nonMembers());

    connect(lbGroupList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { moveEntry(GroupEditorModel::List::Members, item); });
    connect(lbGroupListNot, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { moveEntry(GroupEditorModel::List::NonMembers, item); });
    connect(bSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmGroups::moveEntry(GroupEditorModel::List from, QListWidgetItem* item)
{
    // A double-click that hit no entry moves nothing.
    if (!item)
        return;
    QListWidget* source = from == GroupEditorModel::List::Members ? lbGroupList : lbGroupListNot;
    QListWidget* target = from == GroupEditorModel::List::Members ? lbGroupListNot : lbGroupList;
    // The row is read before the model moves anything, while both sides still agree. A refused
    // move, such as a protected member entry, leaves the widgets untouched.
    const int row = source->row(item);
    if (!m_model.move(from, row))
        return;
    // takeItem gives up ownership, so the item must be deleted here; the item pointer is invalid
    // from this point on.
    delete source->takeItem(row);
    const QStringList& moved = from == GroupEditorModel::List::Members ? m_model.nonMembers() : m_model.members();
    // The model appends a moved entry, so its last text is the new one, with the modified marker
    // already in front.
    target->addItem(moved.last());
}
