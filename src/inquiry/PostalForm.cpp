/*
 * Builds a fixed-size dialog that shows five postal values read-only. A local helper in the
 * constructor creates one caption and one text box per row, and the texts are then copied once out
 * of the passed MainCode, so a later inquiry does not change a dialog that is already open. Close
 * is the default button and ends the dialog as accepted.
 */
#include "PostalForm.h"

#include "FormLayout.h"
#include "MainCode.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

PostalForm::PostalForm(const MainCode& code, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"PostalForm"_s);
    setWindowTitle(u"Postal Information"_s);
    setFont(formFont());
    FormLayout layout(this);

    // The label and field pointers come in by reference, so the helper fills the members
    // themselves. Rows are 360 units apart, and the box at 1680 starts beyond the caption's end at
    // 120 + 1365 = 1485.
    auto row = [this, &layout](const QString& labelName, const QString& caption, const QString& fieldName, int top,
                               QLabel*& label, QLineEdit*& field) {
        label = layout.text(this, labelName, caption, 120, top, 1365, 285);
        field = new QLineEdit(this);
        field->setObjectName(fieldName);
        field->setReadOnly(true);
        layout.place(field, 1680, top, 4335, 285);
        // Drops the colon, so "City:" is announced as "City"; a caption without one would lose its
        // last letter.
        field->setAccessibleName(caption.chopped(1));
        label->setBuddy(field);
    };
    row(u"Label1"_s, u"Street:"_s, u"fPostalStreet"_s, 120, Label1, fPostalStreet);
    row(u"Label2"_s, u"Post Office Box:"_s, u"fPostalBox"_s, 480, Label2, fPostalBox);
    row(u"Label3"_s, u"City:"_s, u"fPostalCity"_s, 840, Label3, fPostalCity);
    row(u"Label4"_s, u"State or province:"_s, u"fPostalState"_s, 1200, Label4, fPostalState);
    row(u"Label5"_s, u"Postal (Zip) Code:"_s, u"fPostalCode"_s, 1560, Label5, fPostalCode);

    CmdPostalClose = new QPushButton(u"Close"_s, this);
    CmdPostalClose->setObjectName(u"CmdPostalClose"_s);
    CmdPostalClose->setDefault(true);
    layout.place(CmdPostalClose, 2520, 2025, 975, 405);
    setFixedSize(layout.x(6240), layout.y(2610));
    connect(CmdPostalClose, &QPushButton::clicked, this, &QDialog::accept);

    fPostalStreet->setText(code.PostalStreet);
    fPostalBox->setText(code.PostalBox);
    fPostalCity->setText(code.PostalCity);
    fPostalState->setText(code.PostalState);
    fPostalCode->setText(code.PostalCode);
    // Show the start of each value, not its end.
    for (QLineEdit* field : {fPostalStreet, fPostalBox, fPostalCity, fPostalState, fPostalCode})
        field->setCursorPosition(0);
}
