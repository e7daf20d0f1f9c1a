// The program's file seam on POSIX systems (Linux first).
//
// Sharing modes are mapped as follows: the exclusive request style takes an
// advisory exclusive lock (flock) on the file while it is written; a probe
// takes a non-blocking exclusive lock and lets go at once, so an agent that
// keeps its response locked while writing it is waited for. Where the file
// system has no such locks (some network shares), the probe relies on the
// agent publishing its response by rename.
//
// Trust: the scan directory belongs to the agent's account, so a response is
// the agent's only when that account owns it. Anything else under the name
// (a file of another operator, a link, a second name of some other file) is
// passed over as "not yet", never read.
#include "FileOps.h"
#include "PosixIo.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using posix::Fd;

namespace {

FileOutcome failed(const QString& what, const QString& path, int error)
{
    return {FileStatus::Failed, u"%1 %2: %3."_s.arg(what, path, posix::errorText(error))};
}

// Errors that mean "someone else still has it".
bool isBusy(int error)
{
    return error == EBUSY || error == ETXTBSY || error == EWOULDBLOCK || error == EAGAIN;
}

// A path as its folder and its last name.
struct Split
{
    QByteArray folder;
    QByteArray name;
};

Split split(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), native};
    return {slash == 0 ? QByteArrayLiteral("/") : native.left(slash), native.mid(slash + 1)};
}

Fd openFolder(const QByteArray& folder)
{
    return Fd(posix::openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY));
}

class PosixOpenedResponse final : public OpenedResponse
{
public:
    PosixOpenedResponse(Fd folder, Fd file, QByteArray name, QString path, const struct stat& st)
        : m_folder(std::move(folder))
        , m_file(std::move(file))
        , m_name(std::move(name))
        , m_path(std::move(path))
        , m_device(st.st_dev)
        , m_inode(st.st_ino)
        , m_size(st.st_size)
    {}

    FileOutcome readAll(qint64 limit, QByteArray& bytes) override
    {
        bool tooLarge = false;
        if (const int error = posix::readBounded(m_file.get(), m_size, limit, bytes, &tooLarge); error != 0)
            return failed(u"Could not read"_s, m_path, error);
        if (tooLarge)
            return {FileStatus::TooLarge,
                    u"%1 is larger than the %2 bytes a response may have."_s.arg(m_path).arg(limit)};
        return {};
    }

    FileOutcome remove() override
    {
        struct stat st;
        if (::fstatat(m_folder.get(), m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(u"Could not delete"_s, m_path, errno);
        if (st.st_dev != m_device || st.st_ino != m_inode)
            return {FileStatus::Failed, u"%1 now names another file; it was left alone."_s.arg(m_path)};
        if (::unlinkat(m_folder.get(), m_name.constData(), 0) != 0)
            return failed(u"Could not delete"_s, m_path, errno);
        return {};
    }

private:
    Fd m_folder;
    Fd m_file;
    QByteArray m_name;
    QString m_path;
    dev_t m_device;
    ino_t m_inode;
    qint64 m_size;
};

class PosixFileOps final : public FileOps
{
public:
    bool exists(const QString& path) const override
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    }

    FileOutcome createNew(const QString& path, const QByteArray& bytes, bool holdLock) override
    {
        const Split where = split(path);
        const Fd folder = openFolder(where.folder);
        if (!folder.valid())
            return failed(u"Could not create"_s, path, errno);
        struct stat st;
        if (::fstat(folder.get(), &st) != 0)
            return failed(u"Could not create"_s, path, errno);
        if (::fstatat(folder.get(), where.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return {FileStatus::Exists, u"%1 already exists."_s.arg(path)};
        // The scan directory's owner is the agent's account: it alone reads
        // the request besides its sender.
        const uid_t agent = st.st_uid;

        // A temporary name in the same directory, which agents ignore.
        QByteArray temp;
        int error = EEXIST;
        QString what;
        for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
            temp = posix::temporaryName(where.name);
            error = posix::createFile(folder.get(), temp, bytes, agent, holdLock, true, &what);
        }
        if (error != 0)
            return failed(what, path, error);
        if (error = posix::renameNoReplace(folder.get(), temp.constData(), folder.get(), where.name.constData());
            error != 0) {
            ::unlinkat(folder.get(), temp.constData(), 0);
            if (error == EEXIST)
                return {FileStatus::Exists, u"%1 already exists."_s.arg(path)};
            return failed(u"Could not publish"_s, path, error);
        }
        return {};
    }

    FileOutcome openResponse(const QString& path, std::unique_ptr<OpenedResponse>* opened) const override
    {
        const Split where = split(path);
        Fd folder = openFolder(where.folder);
        if (!folder.valid())
            return {FileStatus::NotThere, {}};
        struct stat dir;
        if (::fstat(folder.get(), &dir) != 0)
            return failed(u"Could not open"_s, path, errno);
        const uid_t agent = dir.st_uid;

        // O_NONBLOCK: a FIFO under the response's name must not hang the wait.
        Fd file(posix::openAt(folder.get(), where.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!file.valid()) {
            const int error = errno;
            if (error == ENOENT)
                return {FileStatus::NotThere, {}};
            if (isBusy(error))
                return {FileStatus::Busy, {}};
            // A link, or a file this operator may not read: the agent makes
            // neither for the operator who waits. The agent replaces whatever
            // stands in the way when it answers.
            if (error == ELOOP || error == EACCES || error == EPERM)
                return {FileStatus::Untrusted, u"%1 is not the agent's answer."_s.arg(path)};
            return failed(u"Could not open"_s, path, error);
        }
        struct stat st;
        if (::fstat(file.get(), &st) != 0)
            return failed(u"Could not open"_s, path, errno);
        if (st.st_uid != agent || (S_ISREG(st.st_mode) && posix::currentLinks(st, file.get()) != 1))
            return {FileStatus::Untrusted, u"%1 is not the agent's answer."_s.arg(path)};
        if (!S_ISREG(st.st_mode))
            return {FileStatus::Failed, u"%1 is not a regular file."_s.arg(path)};
        // An agent that locks its response while writing it still holds it.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (isBusy(errno))
                return {FileStatus::Busy, {}};
            // No usable locks on this file system: publish-by-rename is enough.
        } else {
            ::flock(file.get(), LOCK_UN);
        }
        if (opened)
            *opened = std::make_unique<PosixOpenedResponse>(std::move(folder), std::move(file), where.name, path, st);
        return {};
    }

    FileOutcome remove(const QString& path) override
    {
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            return failed(u"Could not delete"_s, path, errno);
        return {};
    }
};

} // namespace

FileOps& FileOps::system()
{
    static PosixFileOps instance;
    return instance;
}
