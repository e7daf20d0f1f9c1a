// The platform unit's POSIX tools (see PosixIo.h). Linux-specific calls
// (renameat2, access control lists) are used where they exist and fall back
// to plain POSIX where the file system lacks them.
#include "PosixIo.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace posix {

// The old descriptor is closed before the new number is stored, so `fd` must not be the number
// already held. The close's error is dropped here; close() is for callers that need it.
void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int Fd::close()
{
    if (m_fd < 0)
        return 0;
    const int rc = ::close(m_fd);
    // Forgotten whatever close() returned: the number may already belong to a file opened by
    // another thread, and the destructor must not close that one. For the same reason EINTR counts
    // as done and is not retried, since Linux has released the descriptor by then.
    m_fd = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
}

QString errorText(int error)
{
    // Caught before Qt sees it: qt_error_string(-1) would describe whatever errno holds at that
    // moment.
    if (error == kOwnerNotKept)
        return u"the scan directory's share does not keep file owners; ask your administrator"_s;
    return qt_error_string(error);
}

int openAt(int dirFd, const char* name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int readBounded(int fd, qint64 sizeHint, qint64 limit, QByteArray& bytes, bool* tooLarge)
{
    *tooLarge = false;
    bytes.clear();
    if (sizeHint > limit) {
        *tooLarge = true;
        // Returns 0 here as well, so a caller has to look at `tooLarge` besides the return value.
        return 0;
    }
    // One byte past the bound shows a file that grew while it was read.
    bytes.resize(static_cast<qsizetype>(std::max<qint64>(sizeHint, 0)) + 1);
    qsizetype used = 0;
    for (;;) {
        // The spare byte lets a file of unchanged size finish without growing the buffer: with a
        // hint of 100 the buffer is 101, the first read brings 100 bytes and the second finds the
        // end.
        if (used == bytes.size()) {
            if (used > limit)
                break;
            // Here `used` is at most `limit`, so the buffer gains at least one byte and never
            // exceeds limit + 1. With a limit of 100 and a hint of 0 it goes from 1 to 101 bytes;
            // if all 101 fill up, the next round breaks out and the file is too large.
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(limit + 1, used + 65536)));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, static_cast<size_t>(bytes.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            bytes.clear();
            return error;
        }
        if (n == 0)
            break;
        used += n;
    }
    if (used > limit) {
        bytes.clear();
        *tooLarge = true;
        return 0;
    }
    bytes.truncate(used);
    return 0;
}

int writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take only part of the data, so the next one starts where it stopped.
        data += n;
        size -= n;
    }
    return 0;
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean that the flag or the call is not supported, and the fallbacks below get their
    // turn. Any other error, EEXIST included, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // File systems without an atomic no-replace rename: a hard link fails on an
    // existing name the same way.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        // The new name stands once the link is made, so the result of removing the old one is not
        // looked at. Until that removal the file has two links, which openResponse() in
        // FileOpsPosix.cpp reports as Untrusted.
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK))
        return errno;
    // No hard links either: check, then rename (a narrow race, the best such a
    // file system allows).
    struct stat st;
    // The name itself is examined, not its target, so even a dangling link counts as taken.
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (::renameat(fromDir, from, toDir, to) == 0)
        return 0;
    return errno;
}

int restrictAccess(int fd, std::optional<uid_t> reader)
{
    // The umask may leave less than this; never more.
    if (::fchmod(fd, 0600) != 0)
        return errno;
    // The owner's rights already cover a reader that is this same account.
    if (!reader || *reader == ::geteuid())
        return 0;
    acl_t acl = acl_init(5);
    if (!acl)
        return errno;
    // Adds one entry to the list. It takes the address of `acl` because acl_create_entry() may
    // move the list to make room; `who` is set only for the entry that names an account.
    auto add = [&](acl_tag_t tag, const uid_t* who, bool read, bool write) {
        acl_entry_t entry;
        acl_permset_t permissions;
        if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0)
            return false;
        if (who && acl_set_qualifier(entry, who) != 0)
            return false;
        if (acl_get_permset(entry, &permissions) != 0 || acl_clear_perms(permissions) != 0)
            return false;
        if (read && acl_add_perm(permissions, ACL_READ) != 0)
            return false;
        if (write && acl_add_perm(permissions, ACL_WRITE) != 0)
            return false;
        return acl_set_permset(entry, permissions) == 0;
    };
    int error = 0;
    // An entry for a named account needs a mask, which caps it: the reader gets read only. The
    // mode's group bits then show the mask, so stat reports 0640 although the owning group has no
    // access.
    if (!add(ACL_USER_OBJ, nullptr, true, true) || !add(ACL_USER, &*reader, true, false)
        || !add(ACL_GROUP_OBJ, nullptr, false, false) || !add(ACL_MASK, nullptr, true, false)
        || !add(ACL_OTHER, nullptr, false, false)) {
        error = errno;
    } else if (acl_set_fd(fd, acl) != 0) {
        error = errno;
    }
    // The error was saved beforehand, as freeing the list may change errno.
    acl_free(acl);
    if (error == ENOTSUP || error == EOPNOTSUPP) {
        // No access control lists here: the group shares the file, as the
        // site layout allows for such file systems.
        return ::fchmod(fd, 0640) == 0 ? 0 : errno;
    }
    return error;
}

int createFile(int dirFd, const QByteArray& name, const QByteArray& bytes, std::optional<uid_t> reader, bool holdLock,
               bool durable, QString* what)
{
    const int fd = openAt(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        *what = u"Could not create"_s;
        // Nothing is removed here: with EEXIST the name belongs to someone else's file.
        // createNew() then tries another temporary name.
        return errno;
    }
    Fd file(fd);
    // `error` arrives by value, so the close and the removal cannot overwrite the errno being
    // reported.
    auto abandon = [&](const QString& step, int error) {
        file.reset();
        ::unlinkat(dirFd, name.constData(), 0);
        *what = step;
        return error;
    };
    // A share that squashes owners would give the file to another account:
    // its access rights could then not be set, the other side would not take
    // it, and here it could no longer be removed once those rights were tried.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return abandon(u"Could not create"_s, errno);
    if (st.st_uid != ::geteuid())
        return abandon(u"Could not create"_s, kOwnerNotKept);
    // Rights are set while the file is still empty, so the content is never there under wider
    // ones.
    if (const int error = restrictAccess(fd, reader); error != 0)
        return abandon(u"Could not set the access rights of"_s, error);
    // A file system without usable locks is no reason to fail; the file is then written unlocked.
    // The lock goes when the descriptor is closed.
    if (holdLock && ::flock(fd, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL)
        return abandon(u"Could not lock"_s, errno);
    if (const int error = writeAll(fd, bytes.constData(), bytes.size()); error != 0)
        return abandon(u"Could not write"_s, error);
    // Flushed before the caller renames the file, so that the final name does not appear ahead of
    // its content on disk. EINVAL and EROFS mean that this file cannot be synced at all.
    if (durable && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return abandon(u"Could not flush"_s, errno);
    // Closed explicitly because some file systems report a failed write only now. The descriptor
    // is forgotten either way, so abandon() merely removes the name.
    if (const int error = file.close(); error != 0)
        return abandon(u"Could not write"_s, error);
    return 0;
}

nlink_t currentLinks(const struct stat& st, int dirFd, const char* name)
{
    if (st.st_nlink <= 1)
        return st.st_nlink;
    struct statx fresh;
    const int flags = AT_STATX_FORCE_SYNC | (*name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH);
    // Without a fresh count the old, higher one stands, so a caller that insists on one link goes
    // on waiting rather than accepting the file.
    if (::statx(dirFd, name, flags, STATX_NLINK, &fresh) != 0 || !(fresh.stx_mask & STATX_NLINK))
        return st.st_nlink;
    return nlink_t(fresh.stx_nlink);
}

QString shareProblem(int dirFd)
{
    const QByteArray probe = temporaryName(".share-check");
    Fd file(openAt(dirFd, probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!file.valid())
        return {}; // what keeps files from being made here is said where they are made
    struct stat st;
    const bool statted = ::fstat(file.get(), &st) == 0;
    // An entry naming an account, as the program gives the agent's.
    const QByteArray text = "u::rw-,u:" + QByteArray::number(::geteuid()) + ":r--,g::---,m::r--,o::---";
    acl_t acl = acl_from_text(text.constData());
    // Only "not supported" counts as lacking access lists; another failure, such as being refused
    // on a file that a share gave to another account, does not.
    const bool noAcl = acl && acl_set_fd(file.get(), acl) != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP);
    if (acl)
        acl_free(acl);
    file.reset();
    ::unlinkat(dirFd, probe.constData(), 0);
    // Ownership comes first and only one problem is returned, so a share lacking both is reported
    // for its owners.
    if (statted && st.st_uid != ::geteuid())
        return u"its share does not keep file owners (a file the agent made belongs to the account with id %1): "
               "requests cannot be told apart by sender and the program cannot send any; share it without "
               "owner squashing (NFS: no root_squash or all_squash; SMB: no \"force user\")"_s.arg(st.st_uid);
    if (noAcl)
        return u"its file system keeps no access lists, so requests reach the agent only through the scan "
               "directory's group: the operators' accounts must be in it (NFS: mount with ACL support; SMB: POSIX "
               "ACLs)"_s;
    return {};
}

QByteArray temporaryName(const QByteArray& finalName)
{
    // For "r1" this gives something like "r1.9f3c21b7.tmp". The number is not checked for being
    // unused; O_EXCL at creation does that.
    return finalName + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
}

QString privateFolderProblem(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return u"it is a symbolic link"_s;
    if (!S_ISDIR(st.st_mode))
        return u"it is not a folder"_s;
    if (st.st_uid != ::geteuid())
        return u"it belongs to the account with id %1, not to the agent's"_s.arg(st.st_uid);
    // Only write access matters: mode 0755 passes, 0775 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return u"others than its owner may write in it"_s;
    return {};
}

Fd openPrivateFolder(int dirFd, const QByteArray& name, bool create, QString* reason)
{
    // An existing entry is fine at this point, whatever it is; the checks below judge it.
    if (create && ::mkdirat(dirFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = u"cannot be made: %1"_s.arg(errorText(errno));
        return {};
    }
    Fd folder(openAt(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder.valid()) {
        const int error = errno;
        struct stat st;
        // The open has already failed; this second look only finds words for the reason.
        if ((error == ELOOP || error == ENOTDIR) && ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            *reason = privateFolderProblem(st);
        else
            *reason = u"cannot be opened: %1"_s.arg(errorText(error));
        return {};
    }
    struct stat st;
    // Examined through the open descriptor, so the folder checked is the one returned even if its
    // name is changed meanwhile.
    if (::fstat(folder.get(), &st) != 0) {
        *reason = u"cannot be examined: %1"_s.arg(errorText(errno));
        return {};
    }
    if (QString problem = privateFolderProblem(st); !problem.isEmpty()) {
        *reason = problem;
        return {};
    }
    return folder;
}

} // namespace posix
