// Puts an interpreted inquiry response into the main window and the shown-user
// stores: field texts, list entries, postal values, group lists, the shown user,
// and the action buttons that the user's attributes allow.
#pragma once

#include "ResponseInterpreter.h"

class MainForm;
struct MainCode;

void showInquiryResult(MainForm& form, MainCode& code, const inquiry::InquiryResult& result);
