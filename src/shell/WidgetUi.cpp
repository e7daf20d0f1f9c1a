// Message boxes: one OK button, the exclamation icon or none, the given title.
#include "WidgetUi.h"

#include "FormLayout.h"

#include <QDialog>
#include <QMessageBox>

QString displayText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

void WidgetUi::message(const Message& message)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setFont(formFont());
    box.setWindowTitle(message.title);
    box.setIcon(message.icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
    // Texts often carry what the server agent or the operator wrote: never
    // interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(message.text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setTextInteractionFlags(message.selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    box.exec();
}

int WidgetUi::exec(QDialog& dialog)
{
    // No owner window: an exec'd dialog without a parent blocks every window.
    dialog.setWindowModality(Qt::ApplicationModal);
    return dialog.exec();
}
