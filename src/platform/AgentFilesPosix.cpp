// The agent's file seam on POSIX systems: every name is opened relative to a
// folder held open, with no link followed; request files are read only when
// they are regular files with one link; the agent's own folders are checked to
// be its own before anything is written into them.
#include "AgentFiles.h"
#include "PosixIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using posix::Fd;

namespace {

// Carries out the agent's file work through folders held open as descriptors. open() takes the
// scan directory, the claim root inside it and the agent's own claim folder, whose flock marks the
// agent as running, and stores them only after its last point of refusal. Later calls pass a
// Folder, which fd() turns into a descriptor, so open() must come first, and openSetAside() before
// Folder::SetAside is used. During a take-over Folder::Claimed leads to the other agent's folder,
// which redirects listing, reading, writing, moving and removing alike. A request is checked
// twice, by name and again once opened.
constexpr int kMaxFolderDepth = 32;
const QByteArray kClaimRoot = QByteArrayLiteral("claimed");

FileOutcome failedWith(const QString& what, int error)
{
    return {FileStatus::Failed, u"%1: %2"_s.arg(what, posix::errorText(error))};
}

FileFacts factsOf(const struct stat& st)
{
    FileFacts f;
    if (S_ISREG(st.st_mode))
        f.kind = FileFacts::Kind::Regular;
    else if (S_ISDIR(st.st_mode))
        f.kind = FileFacts::Kind::Directory;
    else if (S_ISLNK(st.st_mode))
        f.kind = FileFacts::Kind::Link;
    else
        f.kind = FileFacts::Kind::Other;
    f.owner = st.st_uid;
    f.size = st.st_size;
    f.links = static_cast<qint64>(st.st_nlink);
    // Whole milliseconds, the rest cut off: 5 s and 250,900,000 ns give 5000 + 250 = 5250.
    f.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // The inode number alone, without the device, so it tells files apart only within one file
    // system.
    f.identity = static_cast<quint64>(st.st_ino);
    return f;
}

QString kindText(FileFacts::Kind kind)
{
    switch (kind) {
    case FileFacts::Kind::Link: return u"a symbolic link"_s;
    case FileFacts::Kind::Directory: return u"a folder"_s;
    case FileFacts::Kind::Other: return u"a pipe, device or socket"_s;
    case FileFacts::Kind::Missing:
    case FileFacts::Kind::Regular: break;
    }
    return u"not a regular file"_s;
}

class PosixNameListing final : public NameListing
{
public:
    PosixNameListing(int folder, QList<QByteArray> suffixes)
        : m_suffixes(std::move(suffixes))
    {
        // A description of its own: the folder's descriptor is shared by
        // every other call and must not move.
        const int fd = posix::openAt(folder, ".", O_RDONLY | O_DIRECTORY);
        // When the folder cannot be opened, m_dir stays null and the listing behaves like an empty
        // one. After a successful fdopendir the stream owns the descriptor, and closedir() closes
        // both.
        if (fd >= 0) {
            m_dir = ::fdopendir(fd);
            if (!m_dir)
                ::close(fd);
        }
    }
    ~PosixNameListing() override
    {
        if (m_dir)
            ::closedir(m_dir);
    }

    // Looks at up to `count` entries and appends those that match, so `count` limits the work of
    // one call, not the names returned. With 256, a batch that meets "." and ".." yields at most
    // 254 names. True means there may be more, even when nothing was appended; false means the
    // end, and names appended by that last call still count.
    bool next(int count, QList<QByteArray>* names) override
    {
        if (!m_dir)
            return false;
        for (int i = 0; i < count; ++i) {
            errno = 0;
            const dirent* entry = ::readdir(m_dir);
            if (!entry)
                return false;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const QByteArrayView view(name, qsizetype(std::strlen(name)));
            // An empty suffix list lets every name through; otherwise one matching suffix is
            // enough. The comparison is on raw bytes and so is case-sensitive.
            if (!m_suffixes.isEmpty()
                && std::none_of(m_suffixes.cbegin(), m_suffixes.cend(),
                                [&](const QByteArray& suffix) { return view.endsWith(suffix); }))
                continue;
            // A copy is needed because the entry's buffer may be overwritten by the next
            // readdir().
            names->append(view.toByteArray());
        }
        return true;
    }

private:
    QList<QByteArray> m_suffixes;
    DIR* m_dir = nullptr;
};

// Removes the folder `name` in `parent` with everything in it, links removed
// and never followed.
int removeTree(int parent, const char* name, int depth)
{
    // The starting folder has depth 0, so folders down to depth 32 are opened and one at depth 33
    // ends the removal with ELOOP. Each level keeps a descriptor open while its children are
    // handled, so the limit also bounds the descriptors in use.
    if (depth > kMaxFolderDepth)
        return ELOOP;
    const int fd = posix::openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    // The names are gathered before anything is removed: whether readdir() still returns entries
    // correctly while the folder is changing is not guaranteed.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names.append(QByteArray(n));
    }
    int error = 0;
    for (const QByteArray& n : names) {
        // Tried as a plain entry first, which removes a link itself and not its target. Only when
        // the system answers as it does for a folder is the name descended into.
        if (::unlinkat(::dirfd(dir), n.constData(), 0) == 0)
            continue;
        if (errno == EISDIR || errno == EPERM)
            error = removeTree(::dirfd(dir), n.constData(), depth + 1);
        else if (errno != ENOENT)
            error = errno;
        // The first error stops the work; what was removed before it stays removed. ENOENT does
        // not count, since an entry that has already gone is the result wanted.
        if (error != 0)
            break;
    }
    ::closedir(dir);
    // The folder is removed through its parent, and only after its contents went without error, as
    // AT_REMOVEDIR takes empty folders only.
    if (error == 0 && ::unlinkat(parent, name, AT_REMOVEDIR) != 0)
        error = errno;
    return error;
}

class PosixAgentFiles final : public AgentFiles
{
public:
    FileOutcome open(const QString& scanDirectory, const QString& agentName) override
    {
        // Must come before the lock is taken again: flock belongs to the open description, so a
        // lock still held from an earlier open() would make this object find itself busy. It also
        // means that a failed open() leaves nothing open.
        close();
        const QByteArray name = QFile::encodeName(agentName);
        // The name becomes one path component under the claim root. A slash would lead to a deeper
        // folder, "." to the claim root itself and ".." back to the scan directory.
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
            return {FileStatus::Failed, u"\"%1\" cannot name a folder."_s.arg(agentName)};
        // The configured path itself is the administrator's; from here on
        // every name is taken relative to the folder it leads to.
        Fd scan(posix::openAt(AT_FDCWD, QFile::encodeName(scanDirectory).constData(), O_RDONLY | O_DIRECTORY));
        if (!scan.valid())
            return failedWith(u"The scan directory %1 cannot be opened"_s.arg(scanDirectory), errno);
        struct stat st;
        if (::fstat(scan.get(), &st) != 0)
            return failedWith(u"The scan directory %1 cannot be examined"_s.arg(scanDirectory), errno);
        // A share that gives new files to another account would refuse the
        // claim folder below for reasons that do not show the share's part.
        m_shareProblem = posix::shareProblem(scan.get());
        QString reason;
        // Captures `reason` by reference, so the text is the one left by whichever
        // openPrivateFolder() call has just failed.
        auto refused = [&](const QString& folder) {
            const QString share = m_shareProblem.isEmpty() ? QString() : u"; the scan directory: "_s + m_shareProblem;
            return FileOutcome{
                FileStatus::Failed,
                u"The agent's folder %1/%2 is refused: %3%4."_s.arg(scanDirectory, folder, reason, share)};
        };
        Fd root = posix::openPrivateFolder(scan.get(), kClaimRoot, true, &reason);
        if (!root.valid())
            return refused(u"claimed"_s);
        Fd claimed = posix::openPrivateFolder(root.get(), name, true, &reason);
        if (!claimed.valid())
            return refused(u"claimed/"_s + agentName);
        // The lock is tried without waiting and lives as long as the descriptor, which m_claimed
        // keeps until close(). Only a lock held elsewhere refuses the open; another flock error,
        // such as from a file system without locks, does not.
        if (::flock(claimed.get(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
            return {FileStatus::Busy,
                    u"Another agent named \"%1\" is serving %2; each agent needs a name of its own "
                    "(agent_name)."_s.arg(agentName, scanDirectory)};
        // Members are set only from here on, after the last refusal, except m_shareProblem, which
        // is set earlier so that it can be asked for after a failed open() too.
        m_scanPath = QFile::encodeName(scanDirectory);
        m_device = st.st_dev;
        m_inode = st.st_ino;
        m_owner = st.st_uid;
        m_scan = std::move(scan);
        m_claimed = std::move(claimed);
        m_claimRoot = std::move(root);
        m_agentName = name;
        return {};
    }

    void close() override
    {
        m_takenOver.reset();
        m_claimRoot.reset();
        // Closing this descriptor gives up the agent's lock, after which another process may open
        // the same agent name.
        m_claimed.reset();
        m_setAside.reset();
        m_scan.reset();
    }

    bool isOpen() const override { return m_scan.valid() && m_claimed.valid(); }

    QString shareProblem() override { return m_shareProblem; }

    // Looks the path up afresh and compares device and inode with those noted by open(). The held
    // descriptor cannot show this: it stays valid after the folder is renamed or removed, or when
    // something else is mounted over the path.
    bool stillThere() const override
    {
        struct stat st;
        return m_scan.valid() && ::stat(m_scanPath.constData(), &st) == 0 && st.st_dev == m_device
            && st.st_ino == m_inode;
    }

    AccountId scanDirectoryOwner() const override { return m_owner; }

    FileOutcome openSetAside(const QString& path) override
    {
        m_setAside.reset();
        if (!m_scan.valid())
            return {FileStatus::Failed, u"The scan directory is not open."_s};
        const QFileInfo info(path);
        const QByteArray base = QFile::encodeName(info.fileName());
        // Inside the scan directory it is found through the folder held open;
        // elsewhere the administrator's path leads to its parent.
        Fd parent;
        // parentFd is only borrowed, from m_scan or from `parent`, so `parent` must stay alive
        // until openPrivateFolder() has returned.
        int parentFd = m_scan.get();
        // With the scan directory /srv/scan, the path /srv/scan/errors has the same parent and
        // uses m_scan, while /srv/errors has /srv opened by path.
        if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFile::decodeName(m_scanPath))) {
            parent =
                Fd(posix::openAt(AT_FDCWD, QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY));
            if (!parent.valid())
                return failedWith(u"The set-aside folder %1 cannot be reached"_s.arg(path), errno);
            parentFd = parent.get();
        }
        QString reason;
        m_setAside = posix::openPrivateFolder(parentFd, base, true, &reason);
        if (!m_setAside.valid())
            return {FileStatus::Failed, u"The set-aside folder %1 is refused: %2."_s.arg(path, reason)};
        return {};
    }

    std::unique_ptr<NameListing> list(Folder folder, const QList<QByteArray>& suffixes) override
    {
        // The folder is settled when the listing is made; beginning or ending a take-over later
        // does not redirect it.
        return std::make_unique<PosixNameListing>(fd(folder), suffixes);
    }

    FileFacts inspect(Folder folder, const QByteArray& name) override
    {
        struct stat st;
        // Any failure, not just a missing name, gives default-built facts. A link is described as
        // itself and not as its target.
        if (::fstatat(fd(folder), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        return factsOf(st);
    }

    RequestRead readRequest(Folder folder, const QByteArray& name, qint64 limit) override
    {
        RequestRead r;
        struct stat st;
        if (::fstatat(fd(folder), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            r.status = errno == ENOENT ? RequestRead::Status::NotThere : RequestRead::Status::Failed;
            r.reason = u"cannot be examined: %1"_s.arg(posix::errorText(errno));
            return r;
        }
        st.st_nlink = posix::currentLinks(st, fd(folder), name.constData());
        r.facts = factsOf(st);
        // Only a regular file is opened at all: opening a device can do things.
        if (!checkEntry(r, limit))
            return r;
        // The name can change hands between the look and this open: O_NOFOLLOW then turns a link
        // into ELOOP, and O_NONBLOCK keeps a pipe without a writer from stalling the agent.
        Fd file(posix::openAt(fd(folder), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!file.valid()) {
            // Kept in a variable because it is used several times and later calls may change
            // errno.
            const int error = errno;
            r.status = error == ENOENT ? RequestRead::Status::NotThere
                : error == ELOOP       ? RequestRead::Status::NotRegular
                                       : RequestRead::Status::Failed;
            r.reason = error == ELOOP ? kindText(FileFacts::Kind::Link)
                                      : u"cannot be opened: %1"_s.arg(posix::errorText(error));
            return r;
        }
        if (::fstat(file.get(), &st) != 0) {
            r.status = RequestRead::Status::Failed;
            r.reason = u"cannot be examined: %1"_s.arg(posix::errorText(errno));
            return r;
        }
        // The name may have been given to another file since it was looked at.
        st.st_nlink = posix::currentLinks(st, file.get());
        r.facts = factsOf(st);
        // These facts come from the open descriptor, so they describe the very file that is read
        // below, whatever happens to its name.
        if (!checkEntry(r, limit))
            return r;
        // A writer that still holds its lock has not finished the file.
        if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
            // Only writers that take a flock are noticed here. Busy is returned without a reason
            // text, but with the facts filled in.
            r.status = RequestRead::Status::Busy;
            return r;
        }
        bool tooLarge = false;
        // checkEntry() saw the size at one moment; the limit is passed again because the file may
        // grow while it is read.
        if (const int error = posix::readBounded(file.get(), st.st_size, limit, r.bytes, &tooLarge); error != 0) {
            r.status = RequestRead::Status::Failed;
            r.reason = u"cannot be read: %1"_s.arg(posix::errorText(error));
            return r;
        }
        if (tooLarge) {
            r.status = RequestRead::Status::TooLarge;
            r.reason = u"more than the %1 bytes a request may have"_s.arg(limit);
            return r;
        }
        r.status = RequestRead::Status::Ok;
        return r;
    }

    FileOutcome readFile(Folder folder, const QByteArray& name, qint64 limit, QByteArray& bytes) override
    {
        bytes.clear();
        // There is no look at the name first, unlike in readRequest(), so the type is checked on
        // the descriptor after opening. Link count and writers' locks play no part here.
        Fd file(posix::openAt(fd(folder), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!file.valid())
            return {errno == ENOENT ? FileStatus::NotThere : FileStatus::Failed,
                    u"cannot be opened: %1"_s.arg(posix::errorText(errno))};
        struct stat st;
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return {FileStatus::Failed, u"not a regular file"_s};
        bool tooLarge = false;
        if (const int error = posix::readBounded(file.get(), st.st_size, limit, bytes, &tooLarge); error != 0)
            return failedWith(u"cannot be read"_s, error);
        if (tooLarge)
            return {FileStatus::TooLarge, u"larger than %1 bytes"_s.arg(limit)};
        return {};
    }

    FileOutcome writeFile(Folder folder, const QByteArray& name, const QByteArray& bytes,
                          std::optional<AccountId> reader, bool durable) override
    {
        if (folder == Folder::Scan)
            return {FileStatus::Failed, u"new files reach the scan directory only by a move"_s};
        // Removes the old entry itself, not the target if it is a link, so the bytes go into a
        // newly made file. Between the two steps the name does not exist, and if createFile()
        // fails the old content is already gone.
        if (::unlinkat(fd(folder), name.constData(), 0) != 0 && errno != ENOENT)
            return failedWith(u"cannot replace"_s, errno);
        QString what;
        const std::optional<uid_t> who = reader ? std::optional<uid_t>(*reader) : std::nullopt;
        if (const int error = posix::createFile(fd(folder), name, bytes, who, false, durable, &what); error != 0)
            return failedWith(what, error);
        return {};
    }

    FileOutcome appendFile(Folder folder, const QByteArray& name, const QByteArray& bytes, bool durable) override
    {
        if (folder == Folder::Scan)
            return {FileStatus::Failed, u"new files reach the scan directory only by a move"_s};
        // O_APPEND puts each write at the current end of the file. Mode 0600 applies only when
        // this call creates it.
        Fd file(
            posix::openAt(fd(folder), name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!file.valid())
            return failedWith(u"cannot be opened"_s, errno);
        if (const int error = posix::writeAll(file.get(), bytes.constData(), bytes.size()); error != 0)
            return failedWith(u"cannot be written"_s, error);
        // EINVAL and EROFS mean that the descriptor cannot be synchronised at all, so they do not
        // count as a failed write.
        if (durable && ::fdatasync(file.get()) != 0 && errno != EINVAL && errno != EROFS)
            return failedWith(u"cannot be flushed"_s, errno);
        // Closed by hand to see the result: some file systems report a delayed write error only at
        // close, and the destructor could not pass it on.
        if (const int error = file.close(); error != 0)
            return failedWith(u"cannot be written"_s, error);
        return {};
    }

    FileOutcome move(Folder from, const QByteArray& name, Folder to, const QByteArray& newName) override
    {
        // Returns the error as a value, so errno is not consulted. A taken target name comes back
        // as Exists and its file is left as it was.
        const int error = posix::renameNoReplace(fd(from), name.constData(), fd(to), newName.constData());
        if (error == 0)
            return {};
        if (error == ENOENT)
            return {FileStatus::NotThere, u"it is gone"_s};
        if (error == EEXIST)
            return {FileStatus::Exists, u"the name is taken"_s};
        return failedWith(u"cannot be moved"_s, error);
    }

    FileOutcome remove(Folder folder, const QByteArray& name) override
    {
        if (::unlinkat(fd(folder), name.constData(), 0) == 0)
            return {};
        int error = errno;
        // For a folder, unlinkat() gives EISDIR on Linux and EPERM on other systems, but EPERM can
        // also be a plain refusal. The type is therefore checked before removeTree() is used;
        // otherwise the first error stands.
        if (error == EISDIR || error == EPERM) {
            struct stat st;
            if (::fstatat(fd(folder), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                error = removeTree(fd(folder), name.constData(), 0);
        }
        if (error == 0)
            return {};
        if (error == ENOENT)
            return {FileStatus::NotThere, u"it is gone"_s};
        return failedWith(u"cannot be removed"_s, error);
    }

    QList<QByteArray> otherClaimFolders() override
    {
        QList<QByteArray> names;
        if (!m_claimRoot.valid())
            return names;
        PosixNameListing listing(m_claimRoot.get(), {});
        // Runs until the listing ends; the names of the last, partly filled batch are already in
        // the list by then.
        while (listing.next(256, &names)) {}
        names.removeAll(m_agentName);
        return names;
    }

    FileOutcome beginTakeOver(const QByteArray& name) override
    {
        m_takenOver.reset();
        if (!m_claimRoot.valid())
            return {FileStatus::Failed, u"The scan directory is not open."_s};
        // The agent's own lock would make its folder look busy through a second descriptor, so
        // this case gets an answer of its own.
        if (name == m_agentName)
            return {FileStatus::Failed, u"the agent's own claim folder"_s};
        QString reason;
        // Only a folder of the agents' account, as every agent makes its own.
        Fd folder = posix::openPrivateFolder(m_claimRoot.get(), name, false, &reason);
        if (!folder.valid())
            return {FileStatus::Failed, reason};
        // The lock its agent holds for as long as it runs: free means that
        // agent is gone (the lock goes with its process, however it ended).
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK || errno == EAGAIN
                ? FileOutcome{FileStatus::Busy, u"its agent is running"_s}
                : failedWith(u"cannot be locked"_s, errno);
        // Holding the descriptor holds the lock: an agent of that name that starts now gets Busy
        // from open() until the take-over ends.
        m_takenOver = std::move(folder);
        return {};
    }

    // Gives up the other folder's lock and lets Folder::Claimed mean the agent's own folder again.
    void endTakeOver() override { m_takenOver.reset(); }

private:
    int fd(Folder folder) const
    {
        switch (folder) {
        case Folder::Scan: return m_scan.get();
        // The one place where a take-over changes the folder; callers go on using Folder::Claimed.
        case Folder::Claimed: return m_takenOver.valid() ? m_takenOver.get() : m_claimed.get();
        case Folder::SetAside: return m_setAside.get();
        }
        return -1;
    }

    // False, with the status and reason set, when the entry is no request file.
    static bool checkEntry(RequestRead& r, qint64 limit)
    {
        if (r.facts.kind != FileFacts::Kind::Regular) {
            r.status = RequestRead::Status::NotRegular;
            r.reason = kindText(r.facts.kind);
            return false;
        }
        // Comes after the kind check because folders often have more than one link and should be
        // reported as folders.
        if (r.facts.links != 1) {
            r.status = RequestRead::Status::ManyLinks;
            r.reason = u"it has %1 names (hard links); a request file has one"_s.arg(r.facts.links);
            return false;
        }
        // The limit itself is allowed: with a limit of 100, 100 bytes pass and 101 are TooLarge.
        if (r.facts.size > limit) {
            r.status = RequestRead::Status::TooLarge;
            r.reason = u"%1 bytes, more than the %2 a request may have"_s.arg(r.facts.size).arg(limit);
            return false;
        }
        return true;
    }

    QByteArray m_scanPath;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    uid_t m_owner = 0;
    Fd m_scan;
    Fd m_claimed;
    Fd m_claimRoot;
    Fd m_takenOver; // another agent's claim folder while this one stands in for it
    QByteArray m_agentName;
    Fd m_setAside;
    QString m_shareProblem;
};

} // namespace

std::unique_ptr<AgentFiles> AgentFiles::create()
{
    return std::make_unique<PosixAgentFiles>();
}
