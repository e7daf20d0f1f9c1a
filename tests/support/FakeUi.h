// Records every message box and answers modal dialogs with scripted handlers,
// so GUI tests run headless without anyone clicking.
#pragma once

#include "Ui.h"

#include <QList>
#include <QStringList>
#include <functional>

class FakeUi final : public Ui
{
public:
    using DialogHandler = std::function<int(QDialog&)>;

    void message(const Message& message) override;
    int exec(QDialog& dialog) override;

    // Handlers answer the next modal dialogs in order. A handler gets the live
    // dialog (shown, not yet closed) and returns the result code; it may drive
    // the dialog's widgets first. Without a handler, the dialog is rejected.
    void onNextDialog(DialogHandler handler) { m_handlers.append(std::move(handler)); }

    QList<Message> messages;
    QStringList dialogsShown; // objectName of each dialog, in order
    // Called for every message, after it has been recorded (may be empty).
    std::function<void(const Message&)> onMessage;

    QStringList texts() const;
    QString lastText() const { return messages.isEmpty() ? QString() : messages.last().text; }

private:
    QList<DialogHandler> m_handlers;
};
