/*
 * Lays out fixed hint text and a close button in the constructor, with the same InfoDialog helpers
 * as SummaryForm and the same closing call to finish. No search runs from here and no setting is
 * read.
 */
#include "frmHints.h"

frmHints::frmHints()
    : InfoDialog(QStringLiteral("frmHints"), QStringLiteral("Kestra - Hints on user searches"))
{
    text(QStringLiteral("When you initiate a search, this KESTRA.EXE sends the 'search text' to the KESTRAD server, "
                        "which will do a full tree search starting at the [root]. "),
         240, 240, 5460, 600, true);
    // The 30 seconds restates the start value of SetsTillTimeOut, 2 sets of 15 seconds, so it must
    // change together with setStartValues.
    text(QStringLiteral("If this search takes too long, you may receive a 'No response from user search request' "
                        "(timeout) message.  You can increase the amount of time that the KESTRA.EXE will wait till "
                        "it times out.   Use the /TI= command parameter to adjust the timeout value.  The default "
                        "value is 30 seconds."),
         240, 840, 5460, 1080, true);
    // This one account serves all three formats below: the short name is its first part, and the
    // full name is the same path without CN=, OU= and O=.
    text(QStringLiteral("Example: To find    CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"), 240, 1920, 5460, 300);
    text(QStringLiteral("In the 'Search text' box, type in: (any one of the formats below)"), 480, 2280, 5220, 300);
    text(QStringLiteral("'Short' Network name:"), 480, 2640, 2220, 300);
    text(QStringLiteral("JQUINCE"), 2760, 2640, 3000, 300);
    text(QStringLiteral("Wildcard search: ( * only)"), 480, 3000, 2220, 300);
    text(QStringLiteral("JQUI*  ,  *QUINCE  ,   or    *JQUI*"), 2760, 3000, 3000, 300);
    text(QStringLiteral("'Full' Network name:"), 480, 3360, 2220, 300);
    text(QStringLiteral("JQUINCE.ORCHARD.HQ.ACME"), 2760, 3360, 3000, 300);
    text(QStringLiteral("If you type in the user's distinguished network name, the utility will display the "
                        "information for the specified user instead of doing a full tree search.  This is advisable "
                        "for large trees since the utility will not need to scan the directory tree."),
         210, 3720, 5520, 780, true);
    // The button ends at 4560 + 375 = 4935, inside the 5145 passed to finish.
    addCloseButton(2400, 4560, 1095, 375);
    finish(5940, 5145);
}
