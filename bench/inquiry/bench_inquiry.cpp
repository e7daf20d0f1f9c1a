// Times the interpretation of large inquiry responses (1,000, 10,000 and
// 100,000 lines) and, for 10,000 lines, the whole of interpreting and showing
// them on the real main window (offscreen). Prints milliseconds and the time
// per line, so that linear growth can be read off directly.
//
//     QT_QPA_PLATFORM=offscreen bench_inquiry [runs]
#include "DuplicateForm.h"
#include "Exchange.h"
#include "InquiryDisplay.h"
#include "MainCode.h"
#include "MainForm.h"
#include "ResponseInterpreter.h"
#include "Ui.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for the user during the run: messages are dropped and a dialog is answered with 0
// without being opened, so neither can stop the benchmark to wait for input.
class SilentUi final : public Ui
{
public:
    void message(const Message&) override {}
    int exec(QDialog&) override { return 0; }
};

// A response of `lines` lines in the proportions of a large, busy tree: half
// "NO-GROUP", a fifth duplicate names, a tenth long descriptions, a tenth
// address lists, and the rest attributes and member groups.
QByteArray makeResponse(int lines)
{
    // The kind of line follows from i alone, so a given size yields the same bytes on each call
    // and timings can be compared between runs.
    QByteArray out;
    QTextStream s(&out);
    const QString description =
        u"Helpdesk note: moved from building A to building C, floor 3; desk 42, phone extension 4471. "
        u"Account reviewed by the security team, access to payroll confirmed, expires at year end"_s;
    for (int i = 0; i < lines; ++i) {
        switch (i % 10) {
        case 0:
        case 1: s << "KESTRA DUPLICATE NAME: .USER" << i << ".ORCHARD.HQ.ACME\r\n"; break;
        case 2: s << "DESCRIPTION: " << description << ' ' << i << "\r\n"; break;
        case 3:
            s << "NETWORK ADDRESS: ";
            for (int a = 0; a < 10; ++a)
                s << (a ? ", " : "") << "IPX:0000" << a << ":00001B2C" << i;
            s << "\r\n";
            break;
        case 4:
            // i / 10 moves on by one per block of ten, so the six variants take turns: i = 4
            // writes YES-GROUP, i = 44 the grace pair, i = 54 the two names, and i = 64 starts
            // over.
            switch ((i / 10) % 6) {
            case 0: s << "YES-GROUP: STAFF" << i << ".HQ.ACME\r\n"; break;
            case 1: s << "GROUP MEMBERSHIP: STAFF.HQ.ACME, SALES.HQ.ACME\r\n"; break;
            case 2: s << "LOGIN MAXIMUM SIMULTANEOUS: 2\r\n"; break;
            case 3: s << "ACCOUNT LOCKOUT: True\r\n"; break;
            case 4:
                s << "LOGIN GRACE REMAINING: 2\r\nLOGIN GRACE LIMIT: 6\r\n";
                // Two lines were written, so the extra step uses up the NO-GROUP line that would
                // follow and keeps the total at `lines`. Only a size that ends on such a pair runs
                // over: 45 stops at i = 44 and gives 46 lines.
                ++i;
                break;
            default:
                s << "FULL NAME: Jane Quince\r\nNETWORK NAME: JQUINCE.ORCHARD.HQ.ACME\r\n";
                ++i;
                break;
            }
            break;
        default: s << "NO-GROUP: GROUP" << i << ".ORCHARD.HQ.ACME\r\n"; break;
        }
    }
    // The stream buffers its text; without the flush, the end of the response could be missing
    // from the returned array.
    s.flush();
    return out;
}

// Best of `runs` timings of `work`, in milliseconds.
template<typename Work>
double bestOf(int runs, Work work)
{
    // Larger than any real timing, so the first run replaces it. With no runs it would be returned
    // as it is, which is why main asks for at least one.
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is constructed, since that is when Qt picks its platform
    // plugin. A value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which then counts as one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QList<int> sizes{1'000, 10'000, 100'000};
    // Arguments after the run count replace the default sizes, for this first table only.
    if (argc > 2) {
        sizes.clear();
        for (int i = 2; i < argc; ++i)
            sizes.append(atoi(argv[i]));
    }
    std::printf("Interpretation of a response (pairs in, result out), best of %d:\n", runs);
    for (int lines : sizes) {
        // Parsed once, outside the timed work, so the figures cover interpretation alone.
        const QList<ResponsePair> pairs = parseResponse(makeResponse(lines));
        // Filled from inside the timed work and printed below, so the interpreted result is really
        // used.
        qsizetype entries = 0;
        const double ms = bestOf(runs, [&] {
            const inquiry::InquiryResult result = inquiry::interpretResponse(pairs, inquiry::LeadingDot::Remove);
            entries = result.fields.fDescription.size() + result.fields.fNetworkAddress.size()
                + result.duplicateNames.size() + result.NonMemberGroups.size();
        });
        // Divided by the pairs parsed, not the lines asked for: 2.5 ms over 10,000 pairs prints as
        // 250 ns/line.
        std::printf("  %7lld lines: %9.3f ms  (%6.0f ns/line, %lld list entries)\n",
                    static_cast<long long>(pairs.size()), ms, ms * 1e6 / double(pairs.size()),
                    static_cast<long long>(entries));
    }

    std::printf("Reading the response text into pairs, for comparison:\n");
    for (int lines : {1'000, 10'000, 100'000}) {
        const QByteArray bytes = makeResponse(lines);
        const double ms = bestOf(runs, [&] { (void)parseResponse(bytes); });
        std::printf("  %7d lines: %9.3f ms\n", lines, ms);
    }

    MainCode code;
    SilentUi ui;
    MainForm form(code, ui);
    form.show();
    // Lets the window's first showing finish before timing begins.
    QApplication::processEvents();
    const QList<ResponsePair> pairs = parseResponse(makeResponse(10'000));
    std::printf("Interpreted and shown on the main window, %lld lines, best of %d:\n",
                static_cast<long long>(pairs.size()), runs);
    // Each minimum is kept separately from the total, so the three figures may come from different
    // runs and need not add up.
    double fill = 1e300;
    double mainOnly = 1e300;
    const double total = bestOf(runs, [&] {
        const inquiry::InquiryResult result = inquiry::interpretResponse(pairs, inquiry::LeadingDot::Remove);
        QElapsedTimer timer;
        timer.start();
        showInquiryResult(form, code, result);
        mainOnly = std::min(mainOnly, timer.nsecsElapsed() / 1e6);
        DuplicateForm chooser(code);
        chooser.setNames(result.duplicateNames);
        // The timer was not restarted, so this includes filling the main window as well as
        // building the chooser and its list.
        fill = std::min(fill, timer.nsecsElapsed() / 1e6);
        // repaint() paints at once, where update() would only queue it and leave the painting
        // outside the measurement.
        form.repaint();
    });
    std::printf("  interpret + fill the main window and the chooser + repaint: %.3f ms\n", total);
    std::printf("  filling alone (best): main window %.3f ms, with the chooser's list %.3f ms\n", mainOnly, fill);
    // The same form is filled again on every run, so these are the counts left by the last one.
    std::printf("  %d description, %d address, %d group entries shown\n", form.fDescription->count(),
                form.fNetworkAddress->count(), form.fGroups->count());
    return 0;
}
