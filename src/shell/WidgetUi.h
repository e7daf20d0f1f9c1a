// The program's real message boxes and modal dialogs.
#pragma once

#include "Ui.h"

class WidgetUi final : public Ui
{
public:
    void message(const Message& message) override;
    int exec(QDialog& dialog) override;
};

// A message text as the box shows it: its carriage returns become line breaks.
QString displayText(const QString& text);
