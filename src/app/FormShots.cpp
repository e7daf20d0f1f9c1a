// kestra-shot OUTPUT_DIR: saves pictures of the main window and the information
// dialogs as they are drawn on this display, and lists every caption that does
// not fit its box. Exits with 1 when one is clipped.
#include "AboutForm.h"
#include "FormLayout.h"
#include "MainCode.h"
#include "MainForm.h"
#include "SummaryForm.h"
#include "WidgetUi.h"
#include "frmHints.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

namespace {

bool shoot(QWidget& form, const QDir& folder, const QString& name, QTextStream& out)
{
    form.show();
    QApplication::processEvents();
    const QString file = folder.filePath(name + QStringLiteral(".png"));
    const bool saved = form.grab().save(file);
    out << (saved ? QStringLiteral("saved ") : QStringLiteral("could not save ")) << file << u'\n';
    const QStringList clipped = clippedCaptions(&form);
    for (const QString& caption : clipped)
        out << name << QStringLiteral(": clipped ") << caption << u'\n';
    form.hide();
    return saved && clipped.isEmpty();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setFont(formFont());
    QTextStream out(stdout);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        out << "usage: kestra-shot OUTPUT_DIR\n";
        return 2;
    }
    const QDir folder(arguments.at(1));
    if (!folder.exists()) {
        out << "no such folder: " << arguments.at(1) << u'\n';
        return 2;
    }
    out << "logical DPI " << application.primaryScreen()->logicalDotsPerInchX() << ", font "
        << QApplication::font().toString() << u'\n';

    MainCode code;
    WidgetUi ui;
    MainForm mainForm(code, ui);
    bool ok = shoot(mainForm, folder, QStringLiteral("MainForm"), out);

    // Every control enabled, with sample values, to see the captions as they look in use.
    for (QWidget* control : mainForm.commandControls())
        control->setEnabled(true);
    mainForm.fLoginName->setText(QStringLiteral("CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"));
    mainForm.fGroups->addItem(QStringLiteral("CN=HELPDESK.OU=HQ.O=ACME"));
    mainForm.fHelpdeskVerifyPassword->setText(QStringLiteral("secret"));
    ok = shoot(mainForm, folder, QStringLiteral("MainForm-enabled"), out) && ok;

    SummaryForm summary;
    ok = shoot(summary, folder, QStringLiteral("SummaryForm"), out) && ok;
    frmHints hints;
    ok = shoot(hints, folder, QStringLiteral("frmHints"), out) && ok;
    AboutForm about;
    ok = shoot(about, folder, QStringLiteral("AboutForm"), out) && ok;
    return ok ? 0 : 1;
}
