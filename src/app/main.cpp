// Kestra: account inquiry and password reset for the helpdesk.
#include "KestraApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    KestraProgram program;
    // A failed start-up has told the operator why; the window was never shown.
    if (!program.start())
        return 1;
    return application.exec();
}
