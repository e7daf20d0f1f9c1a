/*
 * Lays out fixed help text once, in the constructor, through helpers inherited from InfoDialog,
 * and keeps no state of its own. Nothing is read from the settings, so a switch or default changed
 * in applyCommandLine or setStartValues must be changed here by hand. finish is the last call,
 * after every row and the button are placed.
 */
#include "SummaryForm.h"

SummaryForm::SummaryForm()
    : InfoDialog(QStringLiteral("SummaryForm"), QStringLiteral("Kestra - Summary Dialog"))
{
    text(QStringLiteral("Purpose:  Enable the Helpdesk staff to view basic User object attributes and provide the "
                        "capability of 'resetting' user object passwords, intruder lockouts, grace logins, and "
                        "modify group memberships."),
         120, 120, 4215, 900, true);
    addCloseButton(4680, 360, 975, 495);
    heading(QStringLiteral("Command line syntax:"), 120, 1080, 4500, 300);
    text(QStringLiteral("KESTRA   /S=SeedNumber    /D=ScanDirectory    /TI=SetsTillTimeOut  /F"), 120, 1440, 5670, 240);
    // From the syntax line down, each row starts where the one above ends: 1440 + 240 = 1680, then
    // 1680 + 480 = 2160. A taller text means moving every later row and raising the size given to
    // finish.
    text(QStringLiteral("SeedNumber - must match KESTRAD SeedNumber or else changed password will not be correct.  "
                        "   (Default: 0)   Must match value set in KESTRA.CFG."),
         360, 1680, 5300, 480, true);
    text(QStringLiteral("ScanDirectory - set to Drive:\\Path to use for communication with the KESTRAD.      "
                        "(commonly:  F:\\KESTRA\\PASSWORD)"),
         360, 2160, 5300, 480, true);
    text(QStringLiteral("SetsTillTimeOut - number of 15second sets of time interval to wait till Timeout on user "
                        "inquire or password change.   (Default: 2  = 30 seconds)  (Valid range is from 1 to 5000.)"),
         360, 2640, 5300, 720, true);
    text(QStringLiteral("/F   - toggle ON the 'First Match Only' when application is started."), 360, 3360, 5300, 360,
         true);
    heading(QStringLiteral("Windows Property Settings:  (sample)"), 120, 3720, 4500, 300);
    // The value column starts where the label column ends: 240 + 1800 = 2040.
    text(QStringLiteral("Program Name:"), 240, 4080, 1800, 240);
    text(QStringLiteral("Network Account Inquiry"), 2040, 4080, 3750, 240);
    text(QStringLiteral("Application Executible:"), 240, 4320, 1800, 240);
    text(QStringLiteral("F:\\KESTRA\\PASSWORD\\KESTRA.EXE /S=31"), 2040, 4320, 3750, 240);
    text(QStringLiteral("Working Subdirectory:"), 240, 4560, 1800, 240);
    text(QStringLiteral("F:\\KESTRA\\PASSWORD"), 2040, 4560, 3750, 240);
    text(QStringLiteral("See the KESTRA.TXT file for more examples and instructions on KESTRA.EXE."), 120, 5040, 5670,
         300, true);
    finish(5910, 5400);
}
