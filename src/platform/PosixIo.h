// The platform unit's own tools on POSIX systems: the one file-descriptor
// wrapper, the one bounded read loop, and the few steps that creating,
// publishing and sharing a file are made of. Only the platform's .cpp files
// include this header; everything outside sees the portable interfaces.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

// Owns one file descriptor and closes it once.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes now and returns the close's own error (0 when fine): a write
    // that fails only at close must not pass for success.
    int close();

private:
    int m_fd = -1;
};

// The system's words for an error number.
QString errorText(int error);

// Not an errno value: a file just made belongs to another account, so the
// folder is on a share that puts its own account on every file.
inline constexpr int kOwnerNotKept = -1;

// openat() retried on EINTR; -1 with errno set on failure.
int openAt(int dirFd, const char* name, int flags, mode_t mode = 0);

// Reads the whole of `fd` (a regular file of `sizeHint` bytes by fstat),
// never more than `limit` + 1 bytes: a file that grew past the limit while it
// was read is noticed. Returns 0, or the errno of a failed read; `tooLarge`
// tells whether the limit was passed (then `bytes` is empty).
int readBounded(int fd, qint64 sizeHint, qint64 limit, QByteArray& bytes, bool* tooLarge);

// Writes all of `bytes`; 0 or the errno.
int writeAll(int fd, const char* data, qsizetype size);

// Renames `from` (in `fromDir`) to `to` (in `toDir`) unless `to` exists.
// Returns 0 or the errno (EEXIST when the name is taken).
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// Gives a file just created by this process its access rights: read and
// write for its owner; read for `reader` too when that is another account.
// Where the file system has access control lists the reader gets an entry of
// its own and nobody else gets anything; where it has none the group gets
// read access instead (the documented fallback). Returns 0 or the errno.
int restrictAccess(int fd, std::optional<uid_t> reader);

// How a new file is made: O_EXCL under `name` in `dirFd`, access restricted,
// content written, flushed to disk when `durable`, an exclusive lock held
// while it is written when `holdLock`. On failure the name is removed again.
// Returns 0 or the errno; `what` names the step that failed.
int createFile(int dirFd, const QByteArray& name, const QByteArray& bytes, std::optional<uid_t> reader, bool holdLock,
               bool durable, QString* what);

// The number of names `st` gives, asked again of the file system itself when
// it is more than one: a share's client may still hold the count from before
// a name was removed (a file published by link, then its temporary name's
// removal). `name` in `dirFd` (not followed), or the file `dirFd` when empty.
nlink_t currentLinks(const struct stat& st, int dirFd, const char* name = "");

// What the file system of the folder `dirFd` does not keep that the exchange
// needs, in plain words for the agent's log, found with a file made and
// removed at once: owners (a share that squashes them), access lists (then
// the group must do). Empty when it keeps both.
QString shareProblem(int dirFd);

// A random name for a temporary file beside `finalName`: the other side
// ignores every name but the exact one it waits for.
QByteArray temporaryName(const QByteArray& finalName);

// Whether a folder this process keeps its own files in may be trusted: a real
// folder (not a link), owned by this process's account, that no one else may
// write. Returns "" when it may, else the reason in plain words.
QString privateFolderProblem(const struct stat& st);

// Opens (making it, mode 0700, when `create` and it is missing) the folder
// `name` in `dirFd` without following a link, and checks it as above. The
// descriptor, or -1 with `reason` set.
Fd openPrivateFolder(int dirFd, const QByteArray& name, bool create, QString* reason);

} // namespace posix
