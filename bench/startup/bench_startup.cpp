// Start-up of the program beside its floor: the time from starting the process
// to its window being mapped on the X server, and the process's memory once the
// window is up, for `kestra` and for `bench_one_label` (an empty window with one
// label in the forms' font). Runs its own Xvfb; the window manager's part is
// left out (there is none), so both figures are the programs' own.
//
// How the map is seen: the benchmark is an X client of its own that listens on
// the root window for MapNotify (SubstructureNotify), so no tool and no hook
// inside the measured programs is needed.
//   bench_startup [--rounds N]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

struct Sample
{
    double ms = 0;
    double rssMiB = 0;
};

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double rssMiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

class XWatch
{
public:
    explicit XWatch(const QByteArray& display)
    {
        m_conn = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
        m_ok = true;
    }
    ~XWatch()
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }
    bool ok() const { return m_ok; }

    // Waits until a window is mapped; false after `timeoutMs`.
    bool waitForMap(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                    && !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                free(event);
                if (mapped)
                    return true;
            }
            pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
        return false;
    }

private:
    xcb_connection_t* m_conn = nullptr;
    bool m_ok = false;
};

// Starts `program`, waits for its window, samples its memory, stops it.
bool measure(XWatch& watch, const QString& program, const QStringList& args, const QProcessEnvironment& env,
             Sample* out)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return false;
    const bool mapped = watch.waitForMap(15000);
    out->ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // Memory once the first frame is drawn: give the event loop a moment.
    QThread::msleep(300);
    out->rssMiB = rssMiB(process.processId());
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return mapped;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(u"rounds"_s, u"Starts of each program (default 20)."_s, u"n"_s, u"20"_s);
    parser.addOption(roundsOption);
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir tmp;
    const QString runtime = tmp.path() + u"/run"_s;
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A display of our own.
    const QByteArray display = ":" + QByteArray::number(90 + (QCoreApplication::applicationPid() % 50));
    QProcess xvfb;
    xvfb.start(u"Xvfb"_s,
               {QString::fromLatin1(display), u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s});
    if (!xvfb.waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start Xvfb (Debian package xvfb)\n");
        return 1;
    }
    QElapsedTimer wait;
    wait.start();
    std::unique_ptr<XWatch> watch;
    while (wait.elapsed() < 10000) {
        watch = std::make_unique<XWatch>(display);
        if (watch->ok())
            break;
        QThread::msleep(50);
    }
    if (!watch || !watch->ok()) {
        std::fprintf(stderr, "Xvfb on %s does not answer\n", display.constData());
        return 1;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, QString::fromLatin1(display));
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);

    struct Program
    {
        const char* label;
        QString path;
        QStringList args;
        QList<double> ms;
        QList<double> mib;
    };
    QList<Program> programs{
        {"one label (floor)", bin + u"/bench_one_label"_s, {}, {}, {}},
        {"kestra", bin + u"/kestra"_s, {u"/D="_s + tmp.path()}, {}, {}},
    };
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        for (Program& p : programs) {
            Sample s;
            if (measure(*watch, p.path, p.args, env, &s)) {
                p.ms.append(s.ms);
                p.mib.append(s.rssMiB);
            } else {
                ++failures;
            }
        }
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);

    std::printf("%-20s %16s %16s\n", "program", "to mapped (ms)", "memory (MiB)");
    for (const Program& p : programs)
        std::printf("%-20s %16.1f %16.1f\n", p.label, median(p.ms), median(p.mib));
    const double timeRatio = median(programs[1].ms) / std::max(0.001, median(programs[0].ms));
    const double memRatio = median(programs[1].mib) / std::max(0.001, median(programs[0].mib));
    std::printf("kestra / floor: time %.2fx, memory %.2fx (goal: both within 1.2x); medians of %d starts, %d failed\n",
                timeRatio, memRatio, rounds, failures);
    return failures == 0 ? 0 : 1;
}
