// Kestra: account inquiry and password reset for the helpdesk.
#include "KestraApp.h"
#include "KestraVersion.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The name the desktop knows the program by: its window class and its
    // desktop entry (kestra.desktop), so launchers and task bars match the two.
    QApplication::setApplicationName(QStringLiteral("kestra"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestra"));
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1/kestra.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    KestraProgram program;
    // A failed start-up has told the operator why; the window was never shown.
    if (!program.start())
        return 1;
    return application.exec();
}
