// The file seam on POSIX systems (Linux first). Every platform-specific call of
// the exchange lives in this file.
//
// Sharing modes are mapped as follows: the exclusive request style takes an
// advisory exclusive lock (flock) on the file while it is written; a probe
// takes a non-blocking exclusive lock and lets go at once, so an agent that
// keeps its response locked while writing it is waited for. Where the file
// system has no such locks (some network shares), the probe relies on the
// agent publishing its response by rename.
#include "FileOps.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kRequestMode = 0640; // request lines can carry passwords

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemReason(int error)
{
    return qt_error_string(error);
}

FileOutcome failed(const QString& what, const QString& path, int error)
{
    return {FileStatus::Failed, QStringLiteral("%1 %2: %3.").arg(what, path, systemReason(error))};
}

// Errors that mean "nothing is there yet".
bool isNotThere(int error)
{
    return error == ENOENT;
}

// Errors that mean "someone else still has it".
bool isBusy(int error)
{
    return error == EBUSY || error == ETXTBSY || error == EWOULDBLOCK || error == EAGAIN;
}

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
    // Closes now and reports the close's own error (0 when fine).
    int close()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

int openForReading(const QByteArray& path)
{
    int fd;
    do {
        // O_NONBLOCK: a FIFO under the response's name must not hang the wait.
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Publishes `from` as `to` unless `to` exists. Returns 0 or the errno.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // File systems without an atomic no-replace rename: a hard link fails on an
    // existing name the same way.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK))
        return errno;
    // No hard links either: check, then rename (a narrow race, the best such a
    // file system allows).
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    return errno;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

class PosixFileOps final : public FileOps
{
public:
    bool exists(const QString& path) const override
    {
        struct stat st;
        return ::lstat(native(path).constData(), &st) == 0;
    }

    FileOutcome createNew(const QString& path, const QByteArray& bytes, bool holdLock) override
    {
        const QByteArray target = native(path);
        if (exists(path))
            return {FileStatus::Exists, QStringLiteral("%1 already exists.").arg(path)};

        // A temporary name in the same directory, which agents ignore.
        QByteArray temp;
        int fd = -1;
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temp = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
            fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kRequestMode);
            if (fd < 0 && errno != EEXIST && errno != EINTR)
                break;
        }
        if (fd < 0)
            return failed(QStringLiteral("Could not create"), path, errno);
        Fd file(fd);
        auto abandon = [&](const QString& what) {
            const int error = errno;
            ::unlink(temp.constData());
            return failed(what, path, error);
        };
        // The umask may leave less than the mode asked for; never more.
        if (::fchmod(fd, kRequestMode) != 0)
            return abandon(QStringLiteral("Could not set the access rights of"));
        if (holdLock && ::flock(fd, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL)
            return abandon(QStringLiteral("Could not lock"));
        if (!writeAll(fd, bytes))
            return abandon(QStringLiteral("Could not write"));
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
            return abandon(QStringLiteral("Could not flush"));
        if (const int error = file.close(); error != 0) {
            ::unlink(temp.constData());
            return failed(QStringLiteral("Could not write"), path, error);
        }
        if (const int error = renameNoReplace(temp, target); error != 0) {
            ::unlink(temp.constData());
            if (error == EEXIST)
                return {FileStatus::Exists, QStringLiteral("%1 already exists.").arg(path)};
            return failed(QStringLiteral("Could not publish"), path, error);
        }
        return {};
    }

    FileOutcome probe(const QString& path) const override
    {
        const int fd = openForReading(native(path));
        if (fd < 0) {
            const int error = errno;
            if (isNotThere(error))
                return {FileStatus::NotThere, {}};
            if (isBusy(error))
                return {FileStatus::Busy, {}};
            return failed(QStringLiteral("Could not open"), path, error);
        }
        Fd file(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return failed(QStringLiteral("Could not open"), path, errno);
        if (!S_ISREG(st.st_mode))
            return {FileStatus::Failed, QStringLiteral("%1 is not a regular file.").arg(path)};
        // An agent that locks its response while writing it still holds it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (isBusy(errno))
                return {FileStatus::Busy, {}};
            // No usable locks on this file system: publish-by-rename is enough.
            return {};
        }
        ::flock(fd, LOCK_UN);
        return {};
    }

    FileOutcome readAll(const QString& path, qint64 limit, QByteArray& bytes) const override
    {
        bytes.clear();
        const int fd = openForReading(native(path));
        if (fd < 0) {
            const int error = errno;
            return {isNotThere(error) ? FileStatus::NotThere : FileStatus::Failed,
                    QStringLiteral("Could not open %1: %2.").arg(path, systemReason(error))};
        }
        Fd file(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return failed(QStringLiteral("Could not open"), path, errno);
        if (!S_ISREG(st.st_mode))
            return {FileStatus::Failed, QStringLiteral("%1 is not a regular file.").arg(path)};
        if (st.st_size > limit)
            return {FileStatus::TooLarge,
                    QStringLiteral("%1 holds %2 bytes, more than the %3 a response may have.")
                        .arg(path)
                        .arg(st.st_size)
                        .arg(limit)};
        // Read at most one byte past the bound, in case the file grew.
        bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype used = 0;
        for (;;) {
            if (used == bytes.size()) {
                if (used > limit)
                    break;
                bytes.resize(std::min<qint64>(limit + 1, used + 65536));
            }
            const ssize_t n = ::read(fd, bytes.data() + used, static_cast<size_t>(bytes.size() - used));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                bytes.clear();
                return failed(QStringLiteral("Could not read"), path, error);
            }
            if (n == 0)
                break;
            used += n;
        }
        bytes.truncate(used);
        if (used > limit) {
            bytes.clear();
            return {FileStatus::TooLarge,
                    QStringLiteral("%1 is larger than the %2 bytes a response may have.").arg(path).arg(limit)};
        }
        return {};
    }

    FileOutcome remove(const QString& path) override
    {
        if (::unlink(native(path).constData()) != 0)
            return failed(QStringLiteral("Could not delete"), path, errno);
        return {};
    }
};

} // namespace

FileOps& FileOps::system()
{
    static PosixFileOps instance;
    return instance;
}
