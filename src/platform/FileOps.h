// The program's side of the scan directory. Everything that depends on the
// operating system's file semantics (sharing modes, locks, atomic publish,
// owners and access rights, error codes) sits behind this interface; the
// exchange itself only sees the outcomes below.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

enum class FileStatus {
    Ok,
    NotThere,  // no such file (yet)
    Busy,      // another process still holds the file
    Untrusted, // something else stands under the name: not the agent's, a link, a second link (wait on)
    Exists,    // the name is already taken (exclusive create)
    TooLarge,  // larger than the caller's bound
    Failed,    // anything else: the reason says what
};

struct [[nodiscard]] FileOutcome
{
    FileStatus status = FileStatus::Ok;
    QString reason; // plain words: what failed on which path, and the system's reason
    bool ok() const { return status == FileStatus::Ok; }
};

// A response that was accepted, held open from the moment it was accepted, so
// that what is read is what was accepted even if its name goes away meanwhile.
class OpenedResponse
{
public:
    virtual ~OpenedResponse() = default;
    // Reads the whole file; larger than `limit` bytes is refused (TooLarge).
    virtual FileOutcome readAll(qint64 limit, QByteArray& bytes) = 0;
    // Removes the file's name, unless the name now stands for another file.
    virtual FileOutcome remove() = 0;
};

class FileOps
{
public:
    virtual ~FileOps() = default;

    // True when something (file, directory, anything) has this name.
    virtual bool exists(const QString& path) const = 0;

    // Creates `path` holding `bytes`, or fails with Exists if the name is taken.
    // The bytes go to a temporary file in the same directory (named
    // "<final name>.<random>.tmp"), are flushed to disk and then renamed into
    // place without replacing anything, so no other process ever sees a
    // half-written file. The file can be read by its owner and by the scan
    // directory's owner (the agent's account) only. With `holdLock` the
    // temporary file is locked exclusively while it is written.
    virtual FileOutcome createNew(const QString& path, const QByteArray& bytes, bool holdLock) = 0;

    // Opens `path` the way a complete response must allow. Ok (with the file
    // in `opened`) once it is there, comes from the scan directory's owner, is
    // a regular file with one link, and no other process holds it. NotThere,
    // Busy and Untrusted mean "not yet": anything else standing under the name
    // (another account's file, a link) is never taken for the answer. Failed
    // means a file of the agent's that will never be readable.
    virtual FileOutcome openResponse(const QString& path, std::unique_ptr<OpenedResponse>* opened) const = 0;

    FileOutcome probe(const QString& path) const { return openResponse(path, nullptr); }

    virtual FileOutcome remove(const QString& path) = 0;

    // The real file system of this platform.
    static FileOps& system();
};
