// The floor for the program's start-up: an empty window with one label in the
// forms' font, the same size as the main window. bench_startup times both.
#include "FormLayout.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setFont(formFont());
    QMainWindow window;
    auto* label = new QLabel(QStringLiteral("Kestra - Account Inquiry and Password Reset"));
    window.setCentralWidget(label);
    window.setFixedSize(547, 400);
    window.show();
    return application.exec();
}
