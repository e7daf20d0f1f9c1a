// The search hints dialog: how a user search works and which forms of search
// text it accepts.
#pragma once

#include "InfoDialog.h"

class frmHints final : public InfoDialog
{
    Q_OBJECT

public:
    frmHints();
};
