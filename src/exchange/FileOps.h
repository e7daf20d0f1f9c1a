// The platform seam for the scan directory. Everything that depends on the
// operating system's file semantics (sharing modes, locks, atomic publish,
// permissions, error codes) sits behind this interface; the exchange itself
// only sees the outcomes below.
#pragma once

#include <QByteArray>
#include <QString>

enum class FileStatus {
    Ok,
    NotThere, // no such file (yet)
    Busy,     // another process still holds the file
    Exists,   // the name is already taken (exclusive create)
    TooLarge, // larger than the caller's bound
    Failed,   // anything else: the reason says what
};

struct [[nodiscard]] FileOutcome
{
    FileStatus status = FileStatus::Ok;
    QString reason; // plain words: what failed on which path, and the system's reason
    bool ok() const { return status == FileStatus::Ok; }
};

class FileOps
{
public:
    virtual ~FileOps() = default;

    // True when something (file, directory, anything) has this name.
    virtual bool exists(const QString& path) const = 0;

    // Creates `path` holding `bytes`, or fails with Exists if the name is taken.
    // The bytes go to a temporary file in the same directory (named
    // "<final name>.<random>.tmp", readable by owner and group only), are
    // flushed to disk and then renamed into place without replacing anything,
    // so no other process ever sees a half-written file. With `holdLock` the
    // temporary file is locked exclusively while it is written.
    virtual FileOutcome createNew(const QString& path, const QByteArray& bytes, bool holdLock) = 0;

    // Tries to open `path` for reading the way a complete response must allow:
    // Ok once it is there and no other process holds it. NotThere and Busy mean
    // "not yet"; Failed means it will never be readable.
    virtual FileOutcome probe(const QString& path) const = 0;

    // Reads the whole file. A file larger than `limit` bytes is refused with
    // TooLarge without being read.
    virtual FileOutcome readAll(const QString& path, qint64 limit, QByteArray& bytes) const = 0;

    virtual FileOutcome remove(const QString& path) = 0;

    // The real file system of this platform.
    static FileOps& system();
};
