// The Identify dialog's layout (in twips) and its load.
#include "IdentifyForm.h"

#include "FormLayout.h"
#include "MainCode.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int LabelLeft = 120;
constexpr int ContextLabelLeft = 600; // the Context ID row is indented
constexpr int FieldLeft = 1680;
constexpr int FieldWidth = 3855;
constexpr int FieldHeight = 285;

} // namespace

// Builds the controls in code, fixes the tab order and size, and fills the fields through load as
// its last step, since load needs every field to exist.
IdentifyForm::IdentifyForm(const MainCode& code, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("IdentifyForm"));
    setWindowTitle(QStringLiteral("Kestra - Identify Dialog"));
    setFont(formFont());
    FormLayout layout(this);

    // The button comes first in the tab order, so it holds the focus on opening.
    CmdIdentifyClose = new QPushButton(QStringLiteral("Close"), this);
    CmdIdentifyClose->setObjectName(QStringLiteral("CmdIdentifyClose"));
    // As the default button it also answers the Enter key, and accept then ends the dialog.
    CmdIdentifyClose->setDefault(true);
    layout.place(CmdIdentifyClose, 4440, 3600, 975, 375);
    connect(CmdIdentifyClose, &QPushButton::clicked, this, &QDialog::accept);

    // Numbers the label names: the seven rows take Label1 to Label7 and the closing text takes
    // Label8.
    int labels = 0;
    // Makes one caption and its read-only field, and returns the field for its member. The
    // caption's width runs to 60 short of the field: 1680 - 60 - 120 = 1500 normally, and 1020 for
    // the indented row.
    const auto row = [&](const QString& caption, const QString& name, int top, int labelLeft, int fieldWidth) {
        // The caption starts 30 lower than the field and is 30 shorter, so both end at the same
        // height.
        QLabel* label = layout.text(this, QStringLiteral("Label%1").arg(++labels), caption, labelLeft, top + 30,
                                    FieldLeft - 60 - labelLeft, FieldHeight - 30);
        auto* field = new QLineEdit(this);
        field->setObjectName(name);
        // Read-only, not disabled, so the text can still be selected and copied.
        field->setReadOnly(true);
        // A screen reader names the field by the caption beside it.
        label->setBuddy(field);
        layout.place(field, FieldLeft, top, fieldWidth, FieldHeight);
        return field;
    };
    fIdentifyDefaultServer =
        row(QStringLiteral("Default Server:"), QStringLiteral("fIdentifyDefaultServer"), 240, LabelLeft, FieldWidth);
    fIdentifyPreferredDSTree = row(QStringLiteral("Preferred DS Tree:"), QStringLiteral("fIdentifyPreferredDSTree"),
                                   720, LabelLeft, FieldWidth);
    fIdentifyDefaultContext =
        row(QStringLiteral("Default Context:"), QStringLiteral("fIdentifyDefaultContext"), 1200, LabelLeft, FieldWidth);
    fIdentifyUserObjectName = row(QStringLiteral("User Object Name:"), QStringLiteral("fIdentifyUserObjectName"), 1680,
                                  LabelLeft, FieldWidth);
    // A third of the usual width, 3855 / 3 = 1285.
    fIdentifyContextID = row(QStringLiteral("Context ID:"), QStringLiteral("fIdentifyContextID"), 2130,
                             ContextLabelLeft, FieldWidth / 3);
    fIdentifyCommandLine =
        row(QStringLiteral("Command Line:"), QStringLiteral("fIdentifyCommandLine"), 2640, LabelLeft, FieldWidth);
    fIdentifyScanDirectory =
        row(QStringLiteral("Scan Directory:"), QStringLiteral("fIdentifyScanDirectory"), 3120, LabelLeft, FieldWidth);

    // The text stops 120 short of the Close button's left edge at 4440, which gives a width of
    // 4440 - 120 - 120 = 4200.
    layout.text(this, QStringLiteral("Label%1").arg(++labels),
                QStringLiteral("The information above may help your troubleshooting."), LabelLeft, 3720,
                4440 - 120 - LabelLeft, 375, true);

    // The button, then the fields in the order of the rows, Context ID last.
    QWidget* const order[] = {CmdIdentifyClose,        fIdentifyDefaultServer,  fIdentifyPreferredDSTree,
                              fIdentifyDefaultContext, fIdentifyUserObjectName, fIdentifyCommandLine,
                              fIdentifyScanDirectory,  fIdentifyContextID};
    // setTabOrder links one pair at a time, so the chain is built from front to back, starting at
    // index 1 with the button as the first predecessor.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    CmdIdentifyClose->setFocus();

    // Only the height takes in the layout's growth; the width stays at the converted 5745.
    setFixedSize(layout.x(5745), layout.y(4215) + layout.grownBy());
    load(code);
}

// Copies the values as they are now, so a later change in code shows only after another load. The
// context id is the one value turned from a number into text.
void IdentifyForm::load(const MainCode& code)
{
    fIdentifyUserObjectName->setText(code.UserObjectName);
    fIdentifyDefaultServer->setText(code.DefaultServer);
    fIdentifyPreferredDSTree->setText(code.PreferredDSTree);
    fIdentifyDefaultContext->setText(code.DefaultContext);
    fIdentifyContextID->setText(QString::number(code.ContextID));
    fIdentifyCommandLine->setText(code.CommandLine);
    fIdentifyScanDirectory->setText(code.ScanDirectory);
    // Long values are read from their start.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->setCursorPosition(0);
}
