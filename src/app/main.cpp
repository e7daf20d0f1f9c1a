// Kestra: account inquiry and password reset for the helpdesk.
#include "KestraApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    KestraProgram program;
    program.start();
    return application.exec();
}
