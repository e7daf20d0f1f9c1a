// The Summary dialog: the program's purpose, its command-line syntax and a
// sample desktop shortcut.
#pragma once

#include "InfoDialog.h"

class SummaryForm final : public InfoDialog
{
    Q_OBJECT

public:
    SummaryForm();
};
