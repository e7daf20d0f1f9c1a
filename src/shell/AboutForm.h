// The About dialog: authorship, distribution and where to find more.
#pragma once

#include "InfoDialog.h"

class AboutForm final : public InfoDialog
{
    Q_OBJECT

public:
    AboutForm();
};
