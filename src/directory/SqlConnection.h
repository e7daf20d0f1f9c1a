// The SQLite layer under the directory store: one connection to a store file,
// the statements prepared on it, and SQLite's result codes turned into the
// store's plain-words errors.
//
// A statement is compiled the first time its text is used and kept for the life
// of the connection, so a lookup costs a bind and a step, not a compilation.
#pragma once

#include "DirectoryTypes.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace directory::sql {

// One use of a prepared statement: bind, step, read the columns. When it goes
// out of scope the statement is reset, which ends its read of the file (a
// statement left mid-step would keep an old snapshot open), and its bound
// values are dropped.
class Statement
{
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool prepared() const { return m_stmt != nullptr; }
    Statement& bind(int i, qint64 v);
    Statement& bind(int i, const QString& v);
    Statement& bind(int i, const std::optional<int>& v);
    // Text given as UTF-8 bytes, compared byte by byte as stored.
    Statement& bindUtf8(int i, const QByteArray& utf8);
    Statement& bindNull(int i);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    qint64 integer(int col) const;
    bool isNull(int col) const;
    QString text(int col) const;
    // The column's text as stored (UTF-8), valid until the next step.
    QByteArrayView utf8(int col) const;
    // The result code of the last step (or of preparing, when that failed).
    int rc() const { return m_rc; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, bool* inUse, int rc);

    sqlite3_stmt* m_stmt = nullptr;
    bool* m_inUse = nullptr; // the cache's flag; null for a statement of its own, finalized here
    int m_rc = 0;
};

class Connection
{
public:
    explicit Connection(QString path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // sqlite3_open_v2 with `flags`; the SQLite result code.
    int open(int flags);
    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

    // The statement for `sql`, compiled on first use and kept. A statement that
    // is still in use (a lookup made while another of the same text runs) gets
    // a fresh copy of its own.
    Statement prepare(std::string_view sql);
    // Runs SQL text of one or more statements, not kept.
    Status exec(const char* sql, const QString& doing);
    // Runs one statement to completion.
    Status run(Statement& s, const QString& doing);
    // The same, with the words for an error made only when there is one.
    template<typename Doing>
    requires std::invocable<Doing> Status run(Statement& s, Doing&& doing)
    {
        const int rc = finish(s);
        return isDone(rc) ? Status::success() : error(rc, doing());
    }

    // A plain-words error for a failed SQLite call, naming the store file and
    // what was being done.
    Status error(int rc, const QString& doing) const;

private:
    static int finish(Statement& s);
    static bool isDone(int rc);

    struct Slot
    {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    void dropIdleStatements();

    QString m_path;
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, Slot, Hash, std::equal_to<>> m_cache;
};

} // namespace directory::sql
