// The seam through which handlers talk to the operator: message boxes and modal
// dialogs. The program wires the widget implementation, tests a recording fake.
#pragma once

#include <QString>

class QDialog;

enum class MessageIcon { None, Exclamation };

struct Message
{
    // Lines are separated by a single carriage return.
    QString text;
    QString title = QStringLiteral("Kestra");
    MessageIcon icon = MessageIcon::Exclamation;
    // The operator can select and copy the text (a new password, for instance).
    bool selectable = false;
};

class Ui
{
public:
    virtual ~Ui() = default;
    // Shows one modal message box with a single OK button and returns when it closes.
    virtual void message(const Message& message) = 0;
    // Shows `dialog` modal, with no owner window; returns its result code.
    virtual int exec(QDialog& dialog) = 0;
};
