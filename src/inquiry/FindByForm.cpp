/*
 * Builds the dialog that asks for a search key and a value, and hands both back after it was
 * accepted. It checks nothing itself: Find accepts even an empty field, and Inquiry::findBy
 * refuses unusable values later.
 */
#include "FindByForm.h"

#include "FindByRules.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

FindByForm::FindByForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"FindByForm"_s);
    setWindowTitle(u"Find by"_s);

    cboFindKey = new QComboBox(this);
    cboFindKey->setObjectName(u"cboFindKey"_s);
    // Rows are added in the order of findby::keys(), so a row's index is also the index of its
    // key; keyWord depends on this.
    for (const findby::Key& k : findby::keys())
        cboFindKey->addItem(k.caption);
    txtFindValue = new QLineEdit(this);
    txtFindValue->setObjectName(u"txtFindValue"_s);
    // Longer text, pasted text included, is cut at 256 characters.
    txtFindValue->setMaxLength(256);

    auto* keyLabel = new QLabel(u"&Search by:"_s, this);
    keyLabel->setBuddy(cboFindKey);
    auto* valueLabel = new QLabel(u"&Value (* matches any characters):"_s, this);
    valueLabel->setBuddy(txtFindValue);

    cmdFind = new QPushButton(u"&Find"_s, this);
    cmdFind->setObjectName(u"cmdFind"_s);
    cmdFind->setDefault(true);
    cmdCancel = new QPushButton(u"Cancel"_s, this);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    connect(cmdFind, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(keyLabel, cboFindKey);
    form->addRow(valueLabel, txtFindValue);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdFind);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    cboFindKey->setFocus();
}

QLatin1StringView FindByForm::keyWord() const
{
    // The index is -1 when no row is current; the first key then stands in. Row 1, for example,
    // gives the word for mail address.
    const int i = cboFindKey->currentIndex();
    return i >= 0 && i < findby::keys().size() ? findby::keys().at(i).word : findby::keys().first().word;
}

QString FindByForm::value() const
{
    // Returned as typed; Inquiry::findBy trims it.
    return txtFindValue->text();
}
