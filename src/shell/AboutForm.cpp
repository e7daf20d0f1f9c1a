// The About dialog's fixed texts; its last line states the program's version.
#include "AboutForm.h"

#include "KestraVersion.h"

AboutForm::AboutForm()
    : InfoDialog(QStringLiteral("AboutForm"), QStringLiteral("Kestra - About Kestra"))
{
    text(QString(), 240, 120, 5445, 420);
    text(QStringLiteral("Kestra was written by the network services group for the helpdesk staff who look after the "
                        "directory tree. It normally comes in the utility kit KESTxx.EXE, with the server agent "
                        "KESTRAD. The latest version is published on the network services file server, in "
                        "PUBLIC\\UTILITY\\KESTRA."),
         240, 600, 5445, 1740, true);
    text(QStringLiteral("The directory vendor's developer support offers tools for rapid application development; "
                        "ask your directory vendor for its developer program."),
         240, 2400, 5445, 540, true);
    addCloseButton(4680, 3000, 975, 375);
    // The version line, from the one version of the build.
    text(QStringLiteral("Version " KESTRA_VERSION), 240, 3120, 4300, 285);
    finish(5925, 3525);
}
