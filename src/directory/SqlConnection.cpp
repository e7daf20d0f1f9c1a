// Statements kept per connection, and SQLite's result codes in plain words.
#include "SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <sqlite3.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace directory::sql {

namespace {

// Statement texts are a fixed set plus the search shapes (one per pattern form
// and count of subtrees); past this many, the idle ones are dropped and
// compiled again when next used.
constexpr size_t MaxKeptStatements = 200;

} // namespace

// With `inUse` set, `stmt` is lent by the connection's cache; with `inUse` null it belongs to this
// object. When `stmt` is null, `rc` keeps the result of preparing, so that step() can report it
// later.
Statement::Statement(sqlite3_stmt* stmt, bool* inUse, int rc)
    : m_stmt(stmt)
    , m_inUse(inUse)
    , m_rc(rc)
{}

// The source gives up both pointers, so its destructor does nothing. Otherwise it would mark the
// cache slot free while the new object is still stepping the same statement.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_inUse(std::exchange(other.m_inUse, nullptr))
    , m_rc(other.m_rc)
{}

// The flag and a lent statement live in the connection's cache, so a Statement must be destroyed
// before its Connection.
Statement::~Statement()
{
    if (!m_stmt)
        return;
    if (m_inUse) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        *m_inUse = false;
    } else {
        sqlite3_finalize(m_stmt);
    }
}

Statement& Statement::bind(int i, qint64 v)
{
    // Binding to a statement that failed to prepare does nothing, so a chain of binds can run to
    // its end and the error comes out at step().
    if (m_stmt)
        sqlite3_bind_int64(m_stmt, i, v);
    return *this;
}

Statement& Statement::bind(int i, const QString& v)
{
    if (!m_stmt)
        return *this;
    // Converted into one buffer kept for the thread (SQLite copies the bytes),
    // not into a new allocation for every value.
    thread_local QByteArray buffer;
    QStringEncoder encoder(QStringEncoder::Utf8);
    // This is an upper bound, so the bytes really written are counted from `end`, not from the
    // buffer's size. The buffer only grows. A null QString is bound as empty text; NULL takes
    // bindNull.
    const qsizetype room = encoder.requiredSpace(v.size());
    if (buffer.size() < room)
        buffer.resize(std::max<qsizetype>(room, 256));
    const char* end = encoder.appendToBuffer(buffer.data(), v);
    sqlite3_bind_text(m_stmt, i, buffer.constData(), static_cast<int>(end - buffer.constData()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int i, const std::optional<int>& v)
{
    return v ? bind(i, qint64(*v)) : bindNull(i);
}

Statement& Statement::bindUtf8(int i, const QByteArray& utf8)
{
    if (m_stmt)
        sqlite3_bind_text(m_stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindNull(int i)
{
    if (m_stmt)
        sqlite3_bind_null(m_stmt, i);
    return *this;
}

int Statement::step()
{
    // SQL text with no statement in it (empty, or a comment only) compiles to SQLITE_OK and a null
    // statement. That becomes SQLITE_ERROR here, so no caller takes it for success.
    if (!m_stmt)
        return m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc;
    m_rc = sqlite3_step(m_stmt);
    return m_rc;
}

qint64 Statement::integer(int col) const
{
    return sqlite3_column_int64(m_stmt, col);
}

// Needed to tell NULL from a real zero, since integer() reads both as 0.
bool Statement::isNull(int col) const
{
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

QString Statement::text(int col) const
{
    // The text is asked for before its length: sqlite3_column_text may convert the value, and the
    // byte count must be that of the converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
}

QByteArrayView Statement::utf8(int col) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? QByteArrayView(p, sqlite3_column_bytes(m_stmt, col)) : QByteArrayView();
}

Connection::Connection(QString path)
    : m_path(std::move(path))
{}

Connection::~Connection()
{
    for (auto& [sql, slot] : m_cache)
        sqlite3_finalize(slot.stmt);
    if (m_db)
        sqlite3_close_v2(m_db);
}

// SQLite usually hands back a connection even when opening fails, so error() can read its message
// and the destructor still closes it.
int Connection::open(int flags)
{
    const QByteArray native = QFile::encodeName(m_path);
    // A connection serves one thread at a time, so SQLite's own locking of it is not needed.
    return sqlite3_open_v2(native.constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
}

Statement Connection::prepare(std::string_view sql)
{
    auto compile = [&](sqlite3_stmt** stmt) {
        return sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, stmt,
                                  nullptr);
    };
    // The transparent hash lets a string_view be looked up without building a std::string for each
    // call.
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && !it->second.inUse) {
        it->second.inUse = true;
        return Statement(it->second.stmt, &it->second.inUse, SQLITE_OK);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = compile(&stmt);
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return Statement(nullptr, nullptr, rc);
    }
    if (it != m_cache.end())
        return Statement(stmt, nullptr, rc); // the kept one is busy: this copy is finalized after use
    // No statement in use is dropped, so the cache can grow past the limit while all its
    // statements are busy.
    if (m_cache.size() >= MaxKeptStatements)
        dropIdleStatements();
    // The Statement keeps a pointer into the slot. It stays good because an unordered_map does not
    // move its elements when it grows, and dropIdleStatements passes over slots in use.
    auto [slot, inserted] = m_cache.emplace(std::string(sql), Slot{stmt, true});
    return Statement(stmt, &slot->second.inUse, rc);
}

void Connection::dropIdleStatements()
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->second.inUse) {
            ++it;
            continue;
        }
        sqlite3_finalize(it->second.stmt);
        it = m_cache.erase(it);
    }
}

// SQLite stops at the first statement that fails. Those before it have taken effect, so a text of
// several steps needs the caller's transaction to be undone as a whole.
Status Connection::exec(const char* sql, const QString& doing)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status::success() : error(rc, doing);
}

int Connection::finish(Statement& s)
{
    // Rows are stepped over and thrown away; what comes back is SQLITE_DONE or the error that
    // ended the run.
    int rc = s.step();
    while (rc == SQLITE_ROW)
        rc = s.step();
    return rc;
}

bool Connection::isDone(int rc)
{
    return rc == SQLITE_DONE;
}

Status Connection::run(Statement& s, const QString& doing)
{
    const int rc = finish(s);
    return isDone(rc) ? Status::success() : error(rc, doing);
}

Status Connection::error(int rc, const QString& doing) const
{
    const QString file = QDir::toNativeSeparators(m_path);
    // An extended code holds its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff is 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Status::failure(ErrorCode::Busy,
                               u"The directory store %1 is locked by another program; try again later."_s.arg(file));
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Status::failure(ErrorCode::Corrupt, u"The file %1 is damaged or is not a directory store."_s.arg(file));
    case SQLITE_READONLY:
        return Status::failure(ErrorCode::Failed,
                               u"The directory store %1 cannot be written (read-only file or folder)."_s.arg(file));
    case SQLITE_CANTOPEN:
        return Status::failure(
            ErrorCode::Failed,
            u"The directory store %1 cannot be opened (check the path and permissions)."_s.arg(file));
    case SQLITE_FULL:
        return Status::failure(ErrorCode::Failed, u"The disk holding the directory store %1 is full."_s.arg(file));
    case SQLITE_CONSTRAINT:
        return Status::failure(ErrorCode::InvalidInput,
                               u"The directory store %1 refused a value while %2."_s.arg(file, doing));
    default: break;
    }
    // The message is that of the connection's latest call, so error() has to be called before
    // anything else is run on it. Without a connection only the general text for the code is left.
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return Status::failure(ErrorCode::Failed,
                           u"The directory store %1 failed while %2: %3."_s.arg(file, doing, detail));
}

} // namespace directory::sql
