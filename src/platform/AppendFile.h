// A file that lines are only ever appended to (the agent's audit log). It is
// opened without following a link, must be a regular file, and is created
// readable and writable by its owner only.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

class AppendFile
{
public:
    AppendFile();
    ~AppendFile();
    AppendFile(AppendFile&&) noexcept;
    AppendFile& operator=(AppendFile&&) noexcept;

    // Opens `path` for appending, made when missing. False, with the reason,
    // when it cannot be written. An existing file that others than its owner
    // and group may read is made private if this account owns it; `notice`
    // then says so.
    [[nodiscard]] bool open(const QString& path, QString* reason, QString* notice = nullptr);
    bool isOpen() const;
    void close();
    // Appends all of `bytes` in one write; false, with the reason, when the
    // system did not take them (a full disk, an I/O error).
    [[nodiscard]] bool append(QByteArrayView bytes, QString* reason);
    // Sets aside room for `bytes` more past the end, so that appends of that
    // much cannot fail for a full disk. False, with the reason, when the
    // file system has no room; true when it cannot set room aside at all
    // (then only the append itself can tell).
    [[nodiscard]] bool reserve(qint64 bytes, QString* reason);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
