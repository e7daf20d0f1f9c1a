// Change notifications on Linux (inotify), read on the thread's event loop.
#include "DirectoryWatch.h"

#include "PosixIo.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Renamed into place (how both sides publish), or closed after being written
// in place; removed (the end of a publish by link where renaming is refused);
// the folder itself going away ends the watch.
constexpr uint32_t kEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

DirectoryWatch::DirectoryWatch(QObject* parent)
    : QObject(parent)
{}

DirectoryWatch::~DirectoryWatch()
{
    stop();
}

bool DirectoryWatch::watch(const QString& path, QString* reason)
{
    stop();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        *reason = posix::errorText(errno);
        return false;
    }
    m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kEvents);
    if (m_watch < 0) {
        *reason = posix::errorText(errno);
        stop();
        return false;
    }
    m_path = path;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DirectoryWatch::readEvents);
    return true;
}

void DirectoryWatch::stop()
{
    if (m_notifier) {
        // It may be the notifier whose signal is being handled right now.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_watch = -1;
}

void DirectoryWatch::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    QList<QByteArray> names;
    bool overflow = false;
    bool lost = false;
    QList<QByteArray> removed;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW)
                overflow = true;
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                lost = true;
            else if (event.len > 0 && (event.mask & (IN_MOVED_TO | IN_CLOSE_WRITE)))
                names.append(QByteArray(name, qsizetype(::strnlen(name, event.len))));
            else if (event.len > 0 && (event.mask & IN_DELETE))
                removed.append(QByteArray(name, qsizetype(::strnlen(name, event.len))));
        }
    }
    if (lost)
        stop();
    if (!names.isEmpty())
        Q_EMIT namesAppeared(names);
    if (!removed.isEmpty())
        Q_EMIT namesRemoved(removed);
    if (overflow)
        Q_EMIT overflowed();
    if (lost)
        Q_EMIT folderLost();
}
