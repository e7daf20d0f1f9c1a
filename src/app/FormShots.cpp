// kestra-shot: pictures of the program's windows as this display draws them.
//
//   kestra-shot OUTPUT_DIR
//       The main window and the information dialogs, empty and with every
//       control enabled; lists every caption that does not fit its box and
//       exits with 1 when one is clipped.
//   kestra-shot --readme OUTPUT_DIR [program switches...]
//       The README's pictures, from the real program against a running agent
//       (tools/demo.sh --shots sets that up): the main window after a search
//       for JQUINCE, and the message box after a password change that the
//       agent picked. The operator's password is read as one line from
//       standard input.
#include "AboutForm.h"
#include "FormLayout.h"
#include "KestraApp.h"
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
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool save(QWidget& widget, const QDir& folder, const QString& name, QTextStream& out)
{
    const QString file = folder.filePath(name + QStringLiteral(".png"));
    const bool saved = widget.grab().save(file);
    out << (saved ? QStringLiteral("saved ") : QStringLiteral("could not save ")) << file << u'\n';
    return saved;
}

bool shoot(QWidget& form, const QDir& folder, const QString& name, QTextStream& out)
{
    form.show();
    QApplication::processEvents();
    const bool saved = save(form, folder, name, out);
    const QStringList clipped = clippedCaptions(&form);
    for (const QString& caption : clipped)
        out << name << QStringLiteral(": clipped ") << caption << u'\n';
    form.hide();
    return saved && clipped.isEmpty();
}

int formShots(const QDir& folder, QTextStream& out)
{
    MainCode code;
    WidgetUi ui;
    MainForm mainForm(code, ui);
    bool ok = shoot(mainForm, folder, QStringLiteral("MainForm"), out);

    // Every control enabled, with sample values, to see the captions as they look in use.
    for (QWidget* control : mainForm.commandControls())
        control->setEnabled(true);
    mainForm.fLoginName->setText(QStringLiteral("CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME"));
    mainForm.fLoginName->setCursorPosition(0);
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

// The real message boxes, each saved as a picture under the next name given
// and then closed, as an operator pressing OK would.
class ShotUi final : public Ui
{
public:
    ShotUi(const QDir& folder, QTextStream& out)
        : m_folder(folder)
        , m_out(out)
    {}

    void expectMessage(const QString& name) { m_nextName = name; }
    QStringList texts;
    bool saved = true;

    void message(const Message& message) override
    {
        texts.append(message.text);
        const QString name = m_nextName.isEmpty() ? QStringLiteral("unexpected-message") : m_nextName;
        m_nextName.clear();
        // Once the box is up and laid out.
        QTimer::singleShot(200, [this, name] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) {
                saved = false;
                return;
            }
            saved = save(*box, m_folder, name, m_out) && saved;
            box->close();
        });
        m_real.message(message);
    }
    int exec(QDialog& dialog) override { return m_real.exec(dialog); }

private:
    QDir m_folder;
    QTextStream& m_out;
    QString m_nextName;
    WidgetUi m_real;
};

int readmeShots(const QDir& folder, const QStringList& programSwitches, QTextStream& out)
{
    std::string line;
    std::getline(std::cin, line);
    const QString operatorPassword = QString::fromStdString(line);

    ShotUi ui(folder, out);
    ReportingLoader loader;
    SystemClock clock;
    SeededRandom random;
    KestraApp app({ui, clock, random, loader}, QCoreApplication::applicationDirPath(), programSwitches.join(u' '));
    if (!app.start()) {
        out << "the program did not start: " << ui.texts.join(u'\n') << u'\n';
        return 1;
    }
    MainForm& form = app.mainForm();

    // The search returns once the agent has answered.
    form.fSearchName->setText(QStringLiteral("JQUINCE"));
    form.SearchClick->click();
    if (!ui.texts.isEmpty() || form.fLoginName->text().isEmpty()) {
        out << "the search for JQUINCE showed no user: " << ui.texts.join(u'\n') << u'\n';
        return 1;
    }
    QApplication::processEvents();
    bool ok = save(form, folder, QStringLiteral("main-window"), out);

    // The Worklists window over the whole demo tree: who is locked out now.
    app.mnuWorklistsClick();
    WorklistsWindow* worklists = app.worklistsWindow();
    worklists->refresh();
    if (!ui.texts.isEmpty() || worklists->model()->rowCount() == 0) {
        out << "the worklist showed nobody: " << ui.texts.join(u'\n') << u'\n';
        return 1;
    }
    worklists->resize(820, 360);
    QApplication::processEvents();
    ok = save(*worklists, folder, QStringLiteral("worklists"), out) && ok;
    worklists->close();

    ui.expectMessage(QStringLiteral("password-changed"));
    form.fHelpdeskVerifyPassword->setText(operatorPassword);
    form.cmdChangeClick->click();
    if (ui.texts.size() != 1 || !ui.texts.first().startsWith(QStringLiteral("Successfull!"))) {
        out << "the password change did not succeed: " << ui.texts.join(u'\n') << u'\n';
        return 1;
    }
    ok = ui.saved && ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setFont(formFont());
    QTextStream out(stdout);
    QStringList arguments = QApplication::arguments().mid(1);
    const bool readme = !arguments.isEmpty() && arguments.first() == QStringLiteral("--readme");
    if (readme)
        arguments.removeFirst();
    if (arguments.isEmpty() || (!readme && arguments.size() != 1)) {
        out << "usage: kestra-shot OUTPUT_DIR\n       kestra-shot --readme OUTPUT_DIR [program switches...]\n";
        return 2;
    }
    const QDir folder(arguments.takeFirst());
    if (!folder.exists()) {
        out << "no such folder: " << folder.path() << u'\n';
        return 2;
    }
    out << "logical DPI " << QGuiApplication::primaryScreen()->logicalDotsPerInchX() << ", font "
        << QApplication::font().toString() << u'\n';
    return readme ? readmeShots(folder, arguments, out) : formShots(folder, out);
}
