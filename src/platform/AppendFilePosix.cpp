// Appending to a log file on POSIX systems.
#include "AppendFile.h"

#include "PosixIo.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Holds one descriptor opened for appending, behind a pointer that keeps the system headers out of
// the class's header. open() stores the descriptor only once the file has passed its checks;
// reserve() and append() then work on it and refuse when there is none.
struct AppendFile::Impl
{
    posix::Fd fd;
};

AppendFile::AppendFile()
    : d(std::make_unique<Impl>())
{}

AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

bool AppendFile::open(const QString& path, QString* reason, QString* notice)
{
    posix::Fd fd(posix::openAt(AT_FDCWD, QFile::encodeName(path).constData(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd.valid()) {
        *reason = errno == ELOOP ? u"it is a symbolic link"_s : posix::errorText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        *reason = posix::errorText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = u"it is not a regular file"_s;
        return false;
    }
    // O_NONBLOCK only kept a pipe under the name from stalling the open.
    ::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND);
    // Only the permissions of others are dropped: 0644 & 0770 gives 0640. If the change fails, the
    // file is still opened and no notice is given.
    if ((st.st_mode & S_IRWXO) && st.st_uid == ::geteuid()) {
        if (::fchmod(fd.get(), st.st_mode & 0770) == 0) {
            if (notice)
                *notice = u"others could read it; it is now readable by its owner and group only"_s;
        }
    }
    // Replaced only here, so a failed open() leaves an earlier file open.
    d->fd = std::move(fd);
    return true;
}

bool AppendFile::isOpen() const
{
    // `d` is null in an object that has been moved from.
    return d && d->fd.valid();
}

void AppendFile::close()
{
    if (d)
        d->fd.reset();
}

bool AppendFile::reserve(qint64 bytes, QString* reason)
{
    if (!isOpen()) {
        *reason = u"the file is not open"_s;
        return false;
    }
    struct stat st;
    if (::fstat(d->fd.get(), &st) != 0) {
        *reason = posix::errorText(errno);
        return false;
    }
    // Blocks allocated past the end, the file's size unchanged: the next
    // appends fill them.
    int result;
    do {
        // With a size of 1000, reserving 4096 covers bytes 1000 to 5095, and the size stays 1000,
        // so O_APPEND still writes at 1000.
        result = ::fallocate(d->fd.get(), FALLOC_FL_KEEP_SIZE, st.st_size, bytes);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS)
        return true;
    *reason = posix::errorText(errno);
    return false;
}

bool AppendFile::append(QByteArrayView bytes, QString* reason)
{
    if (!isOpen()) {
        *reason = u"the file is not open"_s;
        return false;
    }
    if (const int error = posix::writeAll(d->fd.get(), bytes.data(), bytes.size()); error != 0) {
        *reason = posix::errorText(error);
        return false;
    }
    return true;
}
