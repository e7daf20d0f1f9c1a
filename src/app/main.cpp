// Kestra: account inquiry and password reset for the helpdesk.
#include "FormStyle.h"
#include "KestraApp.h"
#include "KestraVersion.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle(new FormStyle);
    // The name the desktop knows the program by: its window class and its
    // desktop entry (kestra.desktop), so launchers and task bars match the two.
    QApplication::setApplicationName(QStringLiteral("kestra"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestra"));
    // The icon's pictures are read as PNG outright: left to guess, the image
    // reader loads every image-format plugin there is before the window shows.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QImageReader reader(QStringLiteral(":/icons/%1/kestra.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);

    KestraProgram program;
    // A failed start-up has told the operator why; the window was never shown.
    if (!program.start())
        return 1;
    return application.exec();
}
