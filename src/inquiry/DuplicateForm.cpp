/*
 * Fills and runs the duplicate-name chooser, which reports its result through ChosenName in the
 * shared MainCode rather than through the dialog's return code. OK and a double-click both end in
 * cOkClick, which stores the selected name; closing or Escape goes through reject, which stores an
 * empty one. The caller fills the list with setNames before running the dialog and reads
 * ChosenName afterwards.
 */
#include "DuplicateForm.h"

#include "FormLayout.h"
#include "MainCode.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

using namespace Qt::Literals::StringLiterals;

DuplicateForm::DuplicateForm(MainCode& code, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_code(code)
{
    setObjectName(u"DuplicateForm"_s);
    setWindowTitle(u"Users that matched the search criteria."_s);
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    setFont(formFont());
    FormLayout layout(this);

    Label1 = layout.text(this, u"Label1"_s,
                         u"Usernames listed below match your search criteria.  Double-click on the preferred "
                         u"name, or select OK only to use the last name on the list."_s,
                         120, 240, 3375, 735, true);

    cOk = new QPushButton(u"OK"_s, this);
    cOk->setObjectName(u"cOk"_s);
    cOk->setDefault(true);
    cOk->setAccessibleName(u"OK"_s);
    layout.place(cOk, 3960, 240, 735, 495);

    lbDuplicateNames = new QListWidget(this);
    lbDuplicateNames->setObjectName(u"lbDuplicateNames"_s);
    lbDuplicateNames->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting stays off so that the rows keep the order in which setNames received them.
    lbDuplicateNames->setSortingEnabled(false);
    lbDuplicateNames->setUniformItemSizes(true);
    lbDuplicateNames->setAccessibleName(u"Matching user names"_s);
    layout.place(lbDuplicateNames, 240, 1095, 4575, 2985);
    Label1->setBuddy(lbDuplicateNames);
    // The size leaves a margin of 240 beyond the list on the right and below: 240 + 4575 + 240 =
    // 5055 and 1095 + 2985 + 240 = 4320. Moving or resizing the list means changing these sums
    // too.
    setFixedSize(layout.x(5055), layout.y(4320) + layout.grownBy());

    connect(cOk, &QPushButton::clicked, this, &DuplicateForm::cOkClick);
    connect(lbDuplicateNames, &QListWidget::itemDoubleClicked, this, &DuplicateForm::lbDuplicateNamesDblClick);
}

void DuplicateForm::setNames(const QStringList& names)
{
    lbDuplicateNames->clear();
    lbDuplicateNames->addItems(names);
}

void DuplicateForm::cOkClick()
{
    // Asks for the selection, not the current item, because a list can have a current row that is
    // not selected.
    const QList<QListWidgetItem*> selected = lbDuplicateNames->selectedItems();
    m_code.ChosenName = selected.isEmpty() ? QString() : selected.first()->text();
    accept();
}

void DuplicateForm::lbDuplicateNamesDblClick(QListWidgetItem* item)
{
    // The double-clicked entry is the pick, whatever was selected before.
    lbDuplicateNames->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    // The entry is selected by now, so the OK path reads exactly this one.
    cOkClick();
}

void DuplicateForm::reject()
{
    // ChosenName outlives the dialog, so a name left from an earlier choice has to be cleared
    // here.
    m_code.ChosenName.clear();
    QDialog::reject();
}
