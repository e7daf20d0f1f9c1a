// The running process on POSIX systems: accounts and signals. A signal only
// writes a byte into a pipe; the work happens on the event loop.
#include "Process.h"

#include "PosixIo.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

struct SignalPipe
{
    int fds[2] = {-1, -1};
};
SignalPipe g_stop;
SignalPipe g_hangup;

void wake(const SignalPipe& pipe)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipe.fds[1], &byte, 1);
    errno = saved;
}

extern "C" void onStopSignal(int)
{
    wake(g_stop);
}

extern "C" void onHangup(int)
{
    wake(g_hangup);
}

// Connects `pipe` to `handler` on the event loop and routes `signals` into it.
bool routeSignals(SignalPipe& pipe, QObject* context, std::initializer_list<int> which, void (*catcher)(int),
                  std::function<void()> handler)
{
    if (pipe.fds[0] < 0 && ::pipe2(pipe.fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("no signal pipe: %s", qUtf8Printable(posix::errorText(errno)));
        return false;
    }
    auto* notifier = new QSocketNotifier(pipe.fds[0], QSocketNotifier::Read, context);
    const int readEnd = pipe.fds[0];
    QObject::connect(notifier, &QSocketNotifier::activated, context, [readEnd, handler = std::move(handler)] {
        char byte;
        while (::read(readEnd, &byte, 1) > 0) {}
        handler();
    });
    struct sigaction action = {};
    action.sa_handler = catcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : which)
        ::sigaction(s, &action, nullptr);
    return true;
}

} // namespace

quint32 effectiveAccountId()
{
    return ::geteuid();
}

bool runsAsSuperUser()
{
    return ::geteuid() == 0;
}

QString accountName(quint32 id)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(id, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return {};
}

QString currentAccountName()
{
    return accountName(::geteuid());
}

bool accountExists(const QString& nameOrId)
{
    bool numeric = false;
    const uint id = nameOrId.toUInt(&numeric);
    if (numeric)
        return !accountName(id).isEmpty();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd pw;
    struct passwd* found = nullptr;
    const QByteArray name = nameOrId.toLocal8Bit();
    return ::getpwnam_r(name.constData(), &pw, buffer.data(), buffer.size(), &found) == 0 && found;
}

void quitOnStopSignals(QCoreApplication& app)
{
    routeSignals(g_stop, &app, {SIGTERM, SIGINT}, onStopSignal, [] {
        qInfo("stop signal received, stopping");
        QCoreApplication::quit();
    });
}

void onHangupSignal(QObject* context, std::function<void()> handler)
{
    routeSignals(g_hangup, context, {SIGHUP}, onHangup, std::move(handler));
}

void readTimeZoneOnce()
{
    // A TZ naming the zone file (the default the C library would use) is
    // read on the first conversion and then kept while TZ stays the same.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace platform
