// The agent's request-file seam on POSIX systems: every platform-specific call
// of the agent lives here.
#include "AgentPlatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Gives an empty string both for a uid without an entry and for a failed lookup; callers cannot
// tell the two apart.
QString lookUpAccountName(uid_t uid)
{
    // sysconf answers -1 when the system names no limit, hence the fallback size. The strings of
    // pw lie inside buffer, so the name is copied out before buffer goes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return {};
}

// Account names change rarely; looking one up reads the system's user
// database, so names are kept for a minute.
QString accountName(uid_t uid)
{
    struct Known
    {
        QString name;
        qint64 since = 0;
    };
    // Shared by every call and not locked, so accountName must stay on one thread.
    static QHash<uid_t, Known> known;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto it = known.constFind(uid);
    if (it != known.cend() && now - it->since < 60000)
        return it->name;
    // Bounds the table without tracking age: once it holds more than 1000 uids it is emptied and
    // fills again on demand.
    if (known.size() > 1000)
        known.clear();
    const QString name = lookUpAccountName(uid);
    // An empty name is kept as well, so an account added just now can stay nameless here for up to
    // a minute.
    known.insert(uid, {name, now});
    return name;
}

// Owns one descriptor and closes it at the end of the scope. Copying is deleted because two owners
// would close the same number twice, the second time perhaps hitting a file opened since.
class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// Opens the path once and puts every later question (type, size, lock, owner, content) to the
// descriptor, so a file swapped in under the same name cannot mix its answers with those of the
// first. Status starts as Failed, so the early returns that set only a reason report a failure.
RequestFileRead readRequestFile(const QString& path, qint64 limit)
{
    RequestFileRead r;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        // O_NONBLOCK: a pipe under a request's name must not stall the agent.
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW turns a link as the last path component into ELOOP, and opening a socket
        // gives ENXIO. A directory opens for reading without error and is caught by the S_ISREG
        // check below.
        if (error == ENOENT) {
            r.status = RequestFileRead::Status::Gone;
        } else if (error == ELOOP || error == ENXIO || error == EISDIR) {
            r.status = RequestFileRead::Status::NotRegular;
            r.reason = u"not a regular file"_s;
        } else {
            r.status = RequestFileRead::Status::Failed;
            r.reason = u"cannot open: %1"_s.arg(qt_error_string(error));
        }
        return r;
    }
    // From here each return closes the descriptor, which also drops the lock taken below.
    Fd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        r.reason = u"cannot examine: %1"_s.arg(qt_error_string(errno));
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = RequestFileRead::Status::NotRegular;
        r.reason = u"not a regular file"_s;
        return r;
    }
    // Turns away an oversized file before any buffer is allocated; a file of exactly limit bytes
    // passes.
    if (st.st_size > limit) {
        r.status = RequestFileRead::Status::TooLarge;
        r.reason = u"%1 bytes, more than the %2 a request may have"_s.arg(st.st_size).arg(limit);
        return r;
    }
    // A writer that still holds its lock has not finished the file.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        // Only a lock held elsewhere ends here; when flock fails for another reason, reading goes
        // on without a lock.
        r.status = RequestFileRead::Status::Busy;
        return r;
    }
    r.owner.accountId = QString::number(st.st_uid);
    r.owner.account = accountName(st.st_uid);

    QByteArray bytes;
    // The spare byte lets end of file show without growing the buffer: a 10-byte file gets 11
    // bytes, the first read fills 10 and the next returns 0.
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // A full buffer means the file grew after fstat. The buffer grows by up to 4096 bytes
            // but never beyond limit + 1, and that one byte too many is enough to prove the file
            // too large.
            if (used > limit)
                break;
            bytes.resize(std::min<qint64>(limit + 1, used + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, static_cast<size_t>(bytes.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.reason = u"cannot read: %1"_s.arg(qt_error_string(errno));
            return r;
        }
        if (n == 0)
            break;
        used += n;
    }
    if (used > limit) {
        r.status = RequestFileRead::Status::TooLarge;
        r.reason = u"more than the %1 bytes a request may have"_s.arg(limit);
        return r;
    }
    bytes.truncate(used);
    r.bytes = bytes;
    r.status = RequestFileRead::Status::Ok;
    return r;
}

// The stamped name is tried first, then the same with -1, -2 and so on while a name is taken,
// because rename would silently replace an existing file.
QString setAsideFile(const QString& path, const QString& directory, QString* reason)
{
    const QByteArray dir = QFile::encodeName(directory);
    if (::mkdir(dir.constData(), 0750) != 0 && errno != EEXIST) {
        *reason = u"cannot create %1: %2"_s.arg(directory, qt_error_string(errno));
        return {};
    }
    const QString base = directory + u'/' + QFileInfo(path).fileName() + u'.'
        + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss-zzz"_s);
    QString target = base;
    for (int i = 1; i < 100; ++i) {
        // lstat, since stat would report a dangling link as absent and its name as free.
        struct stat st;
        if (::lstat(QFile::encodeName(target).constData(), &st) != 0)
            break;
        target = base + u'-' + QString::number(i);
    }
    // rename works only within one file system, so directory has to lie on the same one as path.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        *reason = u"cannot move to %1: %2"_s.arg(target, qt_error_string(errno));
        return {};
    }
    return target;
}

bool removeRequestFile(const QString& path, QString* reason)
{
    // A file already gone counts as removed.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        *reason = qt_error_string(errno);
        return false;
    }
    return true;
}

QString currentAccountName()
{
    return accountName(::geteuid());
}

namespace {
// Carries the stop from the signal handler to the event loop: the handler may call only
// async-signal-safe functions, which write is and Qt's are not. Global because a handler receives
// no context.
int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    // The result can be ignored: if the pipe is full, a wake-up is already waiting in it.
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}
} // namespace

void quitOnStopSignals(QCoreApplication& app)
{
    // Runs before the handlers are installed, so they never see an unset pipe; on failure the
    // signals keep the action they had. O_NONBLOCK keeps the handler from blocking and lets the
    // draining loop below end.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("no stop-signal pipe: %s", qUtf8Printable(qt_error_string(errno)));
        return;
    }
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        // Empties the pipe, so several signals in a row lead to one quit.
        while (::read(g_stopPipe[0], &byte, 1) > 0) {}
        qInfo("stop signal received, stopping");
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarts many system calls that the signal interrupts, so that they do not fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
