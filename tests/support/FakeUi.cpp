/*
 * Stands in for the user: messages are recorded, then passed to a hook, and each modal dialog uses
 * up one queued handler.
 */
#include "FakeUi.h"

#include <QDialog>

void FakeUi::message(const Message& message)
{
    messages.append(message);
    if (onMessage)
        onMessage(message);
}

int FakeUi::exec(QDialog& dialog)
{
    dialogsShown.append(dialog.objectName());
    dialog.show();
    if (m_handlers.isEmpty()) {
        dialog.reject();
        return dialog.result();
    }
    // Taken off before it runs, so a dialog opened inside the handler gets the next one.
    DialogHandler handler = m_handlers.takeFirst();
    const int code = handler(dialog);
    // The handler may have closed the dialog itself (OK, Cancel, a double-click).
    if (dialog.isVisible())
        dialog.done(code);
    return dialog.result();
}

QStringList FakeUi::texts() const
{
    QStringList out;
    for (const Message& m : messages)
        out.append(m.text);
    return out;
}
