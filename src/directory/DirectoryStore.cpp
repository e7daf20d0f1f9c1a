// The directory store over SQLite: schema, opening checks, lookups and changes.
#include "DirectoryStore.h"

#include "DirectoryNames.h"
#include "PasswordHash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace directory {

namespace {

// Marks the file as ours, so another program's SQLite file is refused plainly.
constexpr int ApplicationId = 0x4B535444;

const char* const Schema = R"sql(
CREATE TABLE meta(
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE entry(
  id         INTEGER PRIMARY KEY,
  parent     INTEGER REFERENCES entry(id) ON DELETE CASCADE,
  class      TEXT NOT NULL CHECK (class IN ('organization', 'organizationalUnit', 'user', 'group')),
  cn         TEXT NOT NULL,
  cn_key     TEXT NOT NULL,
  typed      TEXT NOT NULL,
  typed_key  TEXT NOT NULL UNIQUE,
  dotted     TEXT NOT NULL,
  dotted_key TEXT NOT NULL UNIQUE,
  protected  INTEGER NOT NULL DEFAULT 0 CHECK (protected IN (0, 1))
);
CREATE INDEX entry_cn ON entry(cn_key);
CREATE INDEX entry_parent ON entry(parent);
CREATE INDEX entry_class ON entry(class, dotted_key);
CREATE TABLE attribute(
  entry    INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  name     TEXT NOT NULL,
  position INTEGER NOT NULL,
  value    TEXT NOT NULL,
  PRIMARY KEY (entry, name, position)
) WITHOUT ROWID;
CREATE TABLE account(
  entry               INTEGER PRIMARY KEY REFERENCES entry(id) ON DELETE CASCADE,
  login_disabled      INTEGER NOT NULL DEFAULT 0,
  login_expiration    TEXT NOT NULL DEFAULT '',
  password_required   INTEGER NOT NULL DEFAULT 0,
  password_unique     INTEGER NOT NULL DEFAULT 0,
  password_expiration TEXT NOT NULL DEFAULT '',
  password_min_length INTEGER NOT NULL DEFAULT 0,
  grace_limit         INTEGER,
  grace_remaining     INTEGER NOT NULL DEFAULT 0,
  intruder_locked     INTEGER NOT NULL DEFAULT 0,
  intruder_attempts   INTEGER NOT NULL DEFAULT 0,
  intruder_address    TEXT NOT NULL DEFAULT '',
  max_logins          INTEGER,
  login_time          TEXT NOT NULL DEFAULT '',
  last_login_time     TEXT NOT NULL DEFAULT '',
  password_hash       TEXT,
  password_changed    TEXT NOT NULL DEFAULT ''
);
CREATE TABLE membership(
  grp    INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  member INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  PRIMARY KEY (grp, member)
) WITHOUT ROWID;
CREATE INDEX membership_member ON membership(member);
CREATE TABLE helpdesk_right(
  operator INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  subtree  INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  PRIMARY KEY (operator, subtree)
) WITHOUT ROWID;
)sql";

constexpr auto EntryColumns = "id, class, cn, typed, dotted, parent";

// A prepared statement that finalizes itself.
class Stmt
{
public:
    Stmt(sqlite3* db, const QString& sql)
    {
        const QByteArray utf8 = sql.toUtf8();
        rc = sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &m_stmt, nullptr);
        m_prepared = rc == SQLITE_OK && m_stmt;
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool prepared() const { return m_prepared; }
    Stmt& bind(int i, qint64 v)
    {
        if (prepared())
            sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& bind(int i, const QString& v)
    {
        if (prepared()) {
            const QByteArray utf8 = v.toUtf8();
            sqlite3_bind_text(m_stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Stmt& bind(int i, const std::optional<int>& v)
    {
        if (prepared()) {
            if (v)
                sqlite3_bind_int64(m_stmt, i, *v);
            else
                sqlite3_bind_null(m_stmt, i);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        if (!prepared())
            return rc == SQLITE_OK ? SQLITE_ERROR : rc;
        rc = sqlite3_step(m_stmt);
        return rc;
    }
    qint64 integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    QString text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
    }

    int rc = SQLITE_OK;

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_prepared = false;
};

std::optional<EntryClass> classFromName(const QString& name)
{
    for (EntryClass c : {EntryClass::Organization, EntryClass::Unit, EntryClass::User, EntryClass::Group}) {
        if (className(c) == name)
            return c;
    }
    return std::nullopt;
}

Entry readEntry(const Stmt& s, int first = 0)
{
    Entry e;
    e.id = s.integer(first);
    e.entryClass = classFromName(s.text(first + 1)).value_or(EntryClass::User);
    e.cn = s.text(first + 2);
    e.typed = s.text(first + 3);
    e.dotted = s.text(first + 4);
    e.parent = s.isNull(first + 5) ? 0 : s.integer(first + 5);
    return e;
}

bool validAttributeName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || !name.front().isLetter())
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'-'; });
}

// A search pattern in SQL LIKE form, with LIKE's own wildcards escaped by "\".
QString likePattern(const QString& key)
{
    QString out;
    for (const QChar c : key) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c == u'*' ? u'%' : c;
    }
    return out;
}

QString now()
{
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

QString namingType(EntryClass entryClass)
{
    switch (entryClass) {
    case EntryClass::Organization: return u"O"_s;
    case EntryClass::Unit: return u"OU"_s;
    case EntryClass::User:
    case EntryClass::Group: break;
    }
    return u"CN"_s;
}

QString className(EntryClass entryClass)
{
    switch (entryClass) {
    case EntryClass::Organization: return u"organization"_s;
    case EntryClass::Unit: return u"organizationalUnit"_s;
    case EntryClass::User: return u"user"_s;
    case EntryClass::Group: break;
    }
    return u"group"_s;
}

struct DirectoryStore::Impl
{
    sqlite3* db = nullptr;
    QString path;
    QString tree;
    Mode mode = Mode::ReadOnly;
    bool inTransaction = false;

    ~Impl()
    {
        if (db)
            sqlite3_close_v2(db);
    }

    // A plain-words error for a failed SQLite call.
    Status error(int rc, const QString& doing) const
    {
        const QString file = QDir::toNativeSeparators(path);
        switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Status::failure(
                ErrorCode::Busy, u"The directory store %1 is locked by another program; try again later."_s.arg(file));
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return Status::failure(ErrorCode::Corrupt,
                                   u"The file %1 is damaged or is not a directory store."_s.arg(file));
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
        const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        return Status::failure(ErrorCode::Failed,
                               u"The directory store %1 failed while %2: %3."_s.arg(file, doing, detail));
    }

    Status exec(const char* sql, const QString& doing) const
    {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? Status::success() : error(rc, doing);
    }

    // Runs one statement to completion.
    Status run(Stmt& s, const QString& doing) const
    {
        int rc = s.step();
        while (rc == SQLITE_ROW)
            rc = s.step();
        return rc == SQLITE_DONE ? Status::success() : error(rc, doing);
    }

    Status write(const std::function<Status()>& work)
    {
        if (mode == Mode::ReadOnly)
            return Status::failure(
                ErrorCode::Failed,
                u"The directory store %1 is open for reading only."_s.arg(QDir::toNativeSeparators(path)));
        if (inTransaction)
            return work();
        if (Status s = exec("BEGIN IMMEDIATE", u"starting a change"_s); !s.ok())
            return s;
        inTransaction = true;
        Status result = work();
        inTransaction = false;
        if (result.ok()) {
            if (Status s = exec("COMMIT", u"saving a change"_s); !s.ok()) {
                (void)exec("ROLLBACK", {});
                return s;
            }
            return result;
        }
        (void)exec("ROLLBACK", {});
        return result;
    }

    Result<Entry> findOne(const QString& column, const QString& key, const QString& shown) const
    {
        Stmt s(db, u"SELECT %1 FROM entry WHERE %2 = ?1"_s.arg(QLatin1StringView(EntryColumns), column));
        s.bind(1, key);
        const int rc = s.step();
        if (rc == SQLITE_ROW)
            return Result<Entry>::success(readEntry(s));
        if (rc == SQLITE_DONE)
            return Result<Entry>::failure(ErrorCode::NotFound, u"No entry named %1 was found."_s.arg(shown));
        return Result<Entry>::failure(error(rc, u"looking up %1"_s.arg(shown)));
    }

    Result<QList<Entry>> entries(Stmt& s, const QString& doing) const
    {
        QList<Entry> list;
        int rc = s.step();
        for (; rc == SQLITE_ROW; rc = s.step())
            list.append(readEntry(s));
        if (rc != SQLITE_DONE)
            return Result<QList<Entry>>::failure(error(rc, doing));
        return Result<QList<Entry>>::success(list);
    }

    // The entry, which must exist and (when given) be of the class `required`.
    Result<Entry> require(qint64 id, std::optional<EntryClass> required) const
    {
        Stmt s(db, u"SELECT %1 FROM entry WHERE id = ?1"_s.arg(QLatin1StringView(EntryColumns)));
        s.bind(1, id);
        const int rc = s.step();
        if (rc == SQLITE_DONE)
            return Result<Entry>::failure(ErrorCode::NotFound, u"No entry with number %1 exists."_s.arg(id));
        if (rc != SQLITE_ROW)
            return Result<Entry>::failure(error(rc, u"reading entry %1"_s.arg(id)));
        Entry e = readEntry(s);
        if (required && e.entryClass != *required)
            return Result<Entry>::failure(ErrorCode::NotApplicable,
                                          u"%1 is not a %2."_s.arg(e.dotted, className(*required)));
        return Result<Entry>::success(e);
    }

    // Changes one account counter in a transaction: `change` gets the current
    // value row and returns the new value or a refusal.
    Status changeAccount(qint64 userId, const char* select, const char* update,
                         const std::function<Result<std::optional<int>>(const Entry&, const Stmt&)>& change)
    {
        return write([&]() -> Status {
            auto user = require(userId, EntryClass::User);
            if (!user.ok())
                return user.status();
            Stmt s(db, QString::fromLatin1(select));
            s.bind(1, userId);
            const int rc = s.step();
            if (rc != SQLITE_ROW)
                return error(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc,
                             u"reading the account of %1"_s.arg(user.value->dotted));
            auto next = change(*user.value, s);
            if (!next.ok())
                return next.status();
            Stmt u(db, QString::fromLatin1(update));
            u.bind(1, *next.value).bind(2, userId);
            return run(u, u"changing the account of %1"_s.arg(user.value->dotted));
        });
    }
};

DirectoryStore::DirectoryStore(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{}
DirectoryStore::DirectoryStore(DirectoryStore&& other) noexcept = default;
DirectoryStore& DirectoryStore::operator=(DirectoryStore&& other) noexcept = default;
DirectoryStore::~DirectoryStore() = default;

QString DirectoryStore::path() const
{
    return d->path;
}
QString DirectoryStore::treeName() const
{
    return d->tree;
}
DirectoryStore::Mode DirectoryStore::mode() const
{
    return d->mode;
}

Result<DirectoryStore> DirectoryStore::create(const QString& path, const QString& treeName,
                                              std::chrono::milliseconds busyTimeout)
{
    using R = Result<DirectoryStore>;
    const QString file = QDir::toNativeSeparators(path);
    if (!isValidTreeName(treeName))
        return R::failure(
            ErrorCode::InvalidInput,
            u"\"%1\" cannot be a tree name (1 to 32 bytes; no spaces, dots, backslashes or control characters)."_s.arg(
                treeName));
    if (QFileInfo::exists(path))
        return R::failure(ErrorCode::InvalidInput, u"%1 already exists; a new store needs a new file."_s.arg(file));

    // A log file without its store belongs to a store that was deleted; SQLite
    // would replay it into the new file.
    QFile::remove(path + u"-wal"_s);
    QFile::remove(path + u"-shm"_s);

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->tree = treeName;
    impl->mode = Mode::ReadWrite;
    const QByteArray native = QFile::encodeName(path);
    int rc = sqlite3_open_v2(native.constData(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    auto fail = [&](const Status& s) {
        impl.reset();
        QFile::remove(path);
        QFile::remove(path + u"-wal"_s);
        QFile::remove(path + u"-shm"_s);
        return R::failure(s);
    };
    if (rc != SQLITE_OK)
        return fail(impl->error(rc, u"creating it"_s));
    sqlite3_busy_timeout(impl->db, static_cast<int>(busyTimeout.count()));
    if (Status s = impl->exec("PRAGMA journal_mode = WAL", u"switching on write-ahead logging"_s); !s.ok())
        return fail(s);
    if (Status s = impl->exec("PRAGMA foreign_keys = ON", u"creating it"_s); !s.ok())
        return fail(s);
    const Status built = impl->write([&]() -> Status {
        if (Status s = impl->exec(Schema, u"creating its tables"_s); !s.ok())
            return s;
        Stmt meta(impl->db, u"INSERT INTO meta(key, value) VALUES ('tree', ?1), ('created', ?2)"_s);
        meta.bind(1, treeName).bind(2, now());
        if (Status s = impl->run(meta, u"recording the tree name"_s); !s.ok())
            return s;
        const QByteArray pragmas = "PRAGMA application_id = " + QByteArray::number(ApplicationId)
            + "; PRAGMA user_version = " + QByteArray::number(FormatVersion);
        return impl->exec(pragmas.constData(), u"recording the format version"_s);
    });
    if (!built.ok())
        return fail(built);
    return R::success(DirectoryStore(std::move(impl)));
}

Result<DirectoryStore> DirectoryStore::open(const QString& path, Mode mode, std::chrono::milliseconds busyTimeout)
{
    using R = Result<DirectoryStore>;
    const QString file = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return R::failure(ErrorCode::Missing, u"The directory store %1 does not exist."_s.arg(file));
    if (!info.isFile())
        return R::failure(ErrorCode::Corrupt, u"%1 is not a file, so it cannot be a directory store."_s.arg(file));

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->mode = mode;
    const QByteArray native = QFile::encodeName(path);
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (const int rc = sqlite3_open_v2(native.constData(), &impl->db, flags, nullptr); rc != SQLITE_OK)
        return R::failure(impl->error(rc, u"opening it"_s));
    sqlite3_busy_timeout(impl->db, static_cast<int>(busyTimeout.count()));

    auto pragmaInt = [&](const char* sql) -> Result<qint64> {
        Stmt s(impl->db, QString::fromLatin1(sql));
        const int rc = s.step();
        if (rc != SQLITE_ROW)
            return Result<qint64>::failure(impl->error(rc, u"reading its header"_s));
        return Result<qint64>::success(s.integer(0));
    };
    auto appId = pragmaInt("PRAGMA application_id");
    if (!appId.ok())
        return R::failure(appId.status());
    if (*appId.value != ApplicationId)
        return R::failure(ErrorCode::Corrupt, u"The file %1 is not a directory store."_s.arg(file));
    auto version = pragmaInt("PRAGMA user_version");
    if (!version.ok())
        return R::failure(version.status());
    if (*version.value > FormatVersion)
        return R::failure(ErrorCode::NewerVersion,
                          u"The directory store %1 was written by a newer version of Kestra (store format %2; this "
                          "program reads format %3 and older). Use the newer version."_s.arg(file)
                              .arg(*version.value)
                              .arg(FormatVersion));
    if (*version.value < 1)
        return R::failure(ErrorCode::Corrupt, u"The directory store %1 has no valid format version."_s.arg(file));
    if (Status s = impl->exec("PRAGMA foreign_keys = ON", u"opening it"_s); !s.ok())
        return R::failure(s);

    Stmt tree(impl->db, u"SELECT value FROM meta WHERE key = 'tree'"_s);
    const int rc = tree.step();
    if (rc == SQLITE_DONE)
        return R::failure(ErrorCode::Corrupt, u"The directory store %1 does not name its tree."_s.arg(file));
    if (rc != SQLITE_ROW)
        return R::failure(impl->error(rc, u"reading its tree name"_s));
    impl->tree = tree.text(0);
    return R::success(DirectoryStore(std::move(impl)));
}

Result<Entry> DirectoryStore::entry(qint64 id) const
{
    return d->require(id, std::nullopt);
}

Result<Entry> DirectoryStore::findByDotted(const QString& dotted) const
{
    const QString name = withoutLeadingDot(dotted.trimmed());
    return d->findOne(u"dotted_key"_s, nameKey(name), name);
}

Result<Entry> DirectoryStore::findByTyped(const QString& typed) const
{
    const QString name = withoutLeadingDot(typed.trimmed());
    return d->findOne(u"typed_key"_s, nameKey(name), name);
}

Result<Entry> DirectoryStore::findByName(const QString& name) const
{
    const QString text = name.trimmed();
    if (auto full = parseFullName(text)) {
        if (nameKey(full->tree) != nameKey(d->tree))
            return Result<Entry>::failure(
                ErrorCode::NotFound,
                u"%1 names the tree %2, but this store holds the tree %3."_s.arg(text, full->tree, d->tree));
        if (full->object.isEmpty())
            return Result<Entry>::failure(ErrorCode::NotFound, u"%1 names a tree, not an entry."_s.arg(text));
        return findByTyped(full->object);
    }
    if (text.contains(u'='))
        return findByTyped(text);
    if (text.contains(u'.'))
        return findByDotted(text);
    if (text.isEmpty() || text.contains(u'*'))
        return Result<Entry>::failure(ErrorCode::InvalidInput, u"\"%1\" is not a name."_s.arg(text));
    Stmt s(d->db,
           u"SELECT %1 FROM entry WHERE cn_key = ?1 AND class IN ('user', 'group') ORDER BY dotted_key"_s.arg(
               QLatin1StringView(EntryColumns)));
    s.bind(1, nameKey(text));
    auto found = d->entries(s, u"looking up %1"_s.arg(text));
    if (!found.ok())
        return Result<Entry>::failure(found.status());
    if (found.value->isEmpty())
        return Result<Entry>::failure(ErrorCode::NotFound, u"No user or group named %1 was found."_s.arg(text));
    if (found.value->size() > 1) {
        QStringList names;
        for (const Entry& e : *found.value)
            names.append(e.dotted);
        return Result<Entry>::failure(
            ErrorCode::Ambiguous,
            u"Several entries are named %1 (%2); give the full name."_s.arg(text, names.join(u", "_s)));
    }
    return Result<Entry>::success(found.value->first());
}

Result<QList<Entry>> DirectoryStore::search(const QString& pattern, std::optional<EntryClass> only) const
{
    QString text = withoutLeadingDot(pattern.trimmed());
    if (text.contains(u'=')) {
        // A typed pattern: drop the naming types, keep the names (and wildcards).
        QStringList parts = text.split(u'.');
        for (QString& part : parts) {
            const qsizetype eq = part.indexOf(u'=');
            if (eq >= 0)
                part = part.mid(eq + 1).trimmed();
        }
        text = parts.join(u'.');
    }
    if (text.isEmpty())
        return Result<QList<Entry>>::failure(ErrorCode::InvalidInput, u"The search text is empty."_s);
    const QString column = text.contains(u'.') ? u"dotted_key"_s : u"cn_key"_s;
    const bool wildcard = text.contains(u'*');
    QString sql = u"SELECT %1 FROM entry WHERE "_s.arg(QLatin1StringView(EntryColumns));
    sql += wildcard ? column + u" LIKE ?1 ESCAPE '\\'"_s : column + u" = ?1"_s;
    if (only)
        sql += u" AND class = ?2"_s;
    sql += u" ORDER BY dotted_key, id"_s;
    Stmt s(d->db, sql);
    s.bind(1, wildcard ? likePattern(nameKey(text)) : nameKey(text));
    if (only)
        s.bind(2, className(*only));
    return d->entries(s, u"searching for %1"_s.arg(text));
}

Result<QList<Entry>> DirectoryStore::allEntries() const
{
    Stmt s(d->db, u"SELECT %1 FROM entry"_s.arg(QLatin1StringView(EntryColumns)));
    auto all = d->entries(s, u"listing entries"_s);
    if (!all.ok())
        return all;
    // Tree order: compare the names from the top of the tree down.
    auto path = [](const Entry& e) {
        QStringList parts = nameKey(e.dotted).split(u'.');
        std::reverse(parts.begin(), parts.end());
        return parts;
    };
    std::stable_sort(all.value->begin(), all.value->end(), [&](const Entry& a, const Entry& b) {
        const QStringList pa = path(a);
        const QStringList pb = path(b);
        return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
    });
    return all;
}

Result<QList<Attribute>> DirectoryStore::attributes(qint64 id) const
{
    using R = Result<QList<Attribute>>;
    if (auto e = d->require(id, std::nullopt); !e.ok())
        return R::failure(e.status());
    Stmt s(d->db, u"SELECT name, value FROM attribute WHERE entry = ?1 ORDER BY name, position"_s);
    s.bind(1, id);
    QList<Attribute> list;
    int rc = s.step();
    for (; rc == SQLITE_ROW; rc = s.step()) {
        const QString name = s.text(0);
        if (list.isEmpty() || list.last().name != name)
            list.append(Attribute{name, {}});
        list.last().values.append(s.text(1));
    }
    if (rc != SQLITE_DONE)
        return R::failure(d->error(rc, u"reading attributes"_s));
    return R::success(list);
}

Result<QStringList> DirectoryStore::values(qint64 id, const QString& name) const
{
    using R = Result<QStringList>;
    if (auto e = d->require(id, std::nullopt); !e.ok())
        return R::failure(e.status());
    Stmt s(d->db, u"SELECT value FROM attribute WHERE entry = ?1 AND name = ?2 ORDER BY position"_s);
    s.bind(1, id).bind(2, name.toLower());
    QStringList list;
    int rc = s.step();
    for (; rc == SQLITE_ROW; rc = s.step())
        list.append(s.text(0));
    if (rc != SQLITE_DONE)
        return R::failure(d->error(rc, u"reading attribute %1"_s.arg(name)));
    return R::success(list);
}

Result<QString> DirectoryStore::value(qint64 id, const QString& name) const
{
    auto list = values(id, name);
    if (!list.ok())
        return Result<QString>::failure(list.status());
    return Result<QString>::success(list.value->value(0));
}

Result<AccountState> DirectoryStore::accountState(qint64 id) const
{
    using R = Result<AccountState>;
    auto user = d->require(id, EntryClass::User);
    if (!user.ok())
        return R::failure(user.status());
    Stmt s(d->db,
           u"SELECT login_disabled, login_expiration, password_required, password_unique, password_expiration, "
           "password_min_length, grace_limit, grace_remaining, intruder_locked, intruder_attempts, "
           "intruder_address, max_logins, login_time, last_login_time, password_hash IS NOT NULL "
           "FROM account WHERE entry = ?1"_s);
    s.bind(1, id);
    const int rc = s.step();
    if (rc != SQLITE_ROW)
        return R::failure(d->error(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, u"reading an account"_s));
    AccountState a;
    a.loginDisabled = s.integer(0) != 0;
    a.loginExpirationTime = s.text(1);
    a.passwordRequired = s.integer(2) != 0;
    a.passwordUniqueRequired = s.integer(3) != 0;
    a.passwordExpirationTime = s.text(4);
    a.minimumPasswordLength = static_cast<int>(s.integer(5));
    if (!s.isNull(6))
        a.graceLimit = static_cast<int>(s.integer(6));
    a.graceRemaining = static_cast<int>(s.integer(7));
    a.lockedByIntruder = s.integer(8) != 0;
    a.intruderAttempts = static_cast<int>(s.integer(9));
    a.intruderAddress = s.text(10);
    if (!s.isNull(11))
        a.maxConcurrentLogins = static_cast<int>(s.integer(11));
    a.loginTime = s.text(12);
    a.lastLoginTime = s.text(13);
    a.hasPassword = s.integer(14) != 0;
    return R::success(a);
}

Result<QList<Entry>> DirectoryStore::groupsOf(qint64 userId) const
{
    if (auto e = d->require(userId, EntryClass::User); !e.ok())
        return Result<QList<Entry>>::failure(e.status());
    Stmt s(d->db,
           u"SELECT %1 FROM entry JOIN membership ON membership.grp = entry.id "
           "WHERE membership.member = ?1 ORDER BY dotted_key"_s.arg(QLatin1StringView(EntryColumns)));
    s.bind(1, userId);
    return d->entries(s, u"reading group memberships"_s);
}

Result<QList<Entry>> DirectoryStore::membersOf(qint64 groupId) const
{
    if (auto e = d->require(groupId, EntryClass::Group); !e.ok())
        return Result<QList<Entry>>::failure(e.status());
    Stmt s(d->db,
           u"SELECT %1 FROM entry JOIN membership ON membership.member = entry.id "
           "WHERE membership.grp = ?1 ORDER BY dotted_key"_s.arg(QLatin1StringView(EntryColumns)));
    s.bind(1, groupId);
    return d->entries(s, u"reading group members"_s);
}

Result<QList<Entry>> DirectoryStore::allGroups() const
{
    Stmt s(d->db,
           u"SELECT %1 FROM entry WHERE class = 'group' ORDER BY dotted_key"_s.arg(QLatin1StringView(EntryColumns)));
    return d->entries(s, u"listing groups"_s);
}

Result<bool> DirectoryStore::isProtectedGroup(qint64 groupId) const
{
    if (auto e = d->require(groupId, EntryClass::Group); !e.ok())
        return Result<bool>::failure(e.status());
    Stmt s(d->db, u"SELECT protected FROM entry WHERE id = ?1"_s);
    s.bind(1, groupId);
    const int rc = s.step();
    if (rc != SQLITE_ROW)
        return Result<bool>::failure(d->error(rc, u"reading a group"_s));
    return Result<bool>::success(s.integer(0) != 0);
}

Result<bool> DirectoryStore::hasHelpdeskRights(qint64 operatorId, qint64 targetId) const
{
    if (auto e = d->require(operatorId, EntryClass::User); !e.ok())
        return Result<bool>::failure(e.status());
    if (auto e = d->require(targetId, std::nullopt); !e.ok())
        return Result<bool>::failure(e.status());
    Stmt s(d->db,
           u"WITH RECURSIVE up(id) AS (SELECT ?2 UNION SELECT entry.parent FROM entry JOIN up ON entry.id = up.id "
           "WHERE entry.parent IS NOT NULL) "
           "SELECT EXISTS (SELECT 1 FROM helpdesk_right JOIN up ON helpdesk_right.subtree = up.id "
           "WHERE helpdesk_right.operator = ?1)"_s);
    s.bind(1, operatorId).bind(2, targetId);
    const int rc = s.step();
    if (rc != SQLITE_ROW)
        return Result<bool>::failure(d->error(rc, u"checking helpdesk rights"_s));
    return Result<bool>::success(s.integer(0) != 0);
}

Result<QList<Entry>> DirectoryStore::helpdeskSubtrees(qint64 operatorId) const
{
    if (auto e = d->require(operatorId, EntryClass::User); !e.ok())
        return Result<QList<Entry>>::failure(e.status());
    Stmt s(d->db,
           u"SELECT %1 FROM entry JOIN helpdesk_right ON helpdesk_right.subtree = entry.id "
           "WHERE helpdesk_right.operator = ?1 ORDER BY dotted_key"_s.arg(QLatin1StringView(EntryColumns)));
    s.bind(1, operatorId);
    return d->entries(s, u"reading helpdesk rights"_s);
}

Result<bool> DirectoryStore::verifyPassword(qint64 userId, const QString& password) const
{
    Stmt s(d->db, u"SELECT password_hash FROM account WHERE entry = ?1"_s);
    s.bind(1, userId);
    const int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Result<bool>::failure(d->error(rc, u"reading a password hash"_s));
    // A missing user or hash still goes through the hashing, against a stand-in.
    const QByteArray hash = rc == SQLITE_ROW ? s.text(0).toLatin1() : QByteArray();
    return Result<bool>::success(directory::verifyPassword(password, hash));
}

Result<bool> DirectoryStore::verifyPassword(const QString& name, const QString& password) const
{
    auto user = findByName(name);
    if (!user.ok() && user.code != ErrorCode::NotFound && user.code != ErrorCode::Ambiguous
        && user.code != ErrorCode::InvalidInput)
        return Result<bool>::failure(user.status());
    const bool isUser = user.ok() && user.value->entryClass == EntryClass::User;
    return verifyPassword(isUser ? user.value->id : qint64(0), password);
}

Status DirectoryStore::resetIntruderLockout(qint64 userId)
{
    return d->write([&]() -> Status {
        if (auto user = d->require(userId, EntryClass::User); !user.ok())
            return user.status();
        Stmt s(d->db,
               u"UPDATE account SET intruder_locked = 0, intruder_attempts = 0, intruder_address = '' "
               "WHERE entry = ?1"_s);
        s.bind(1, userId);
        return d->run(s, u"resetting an intruder lockout"_s);
    });
}

Status DirectoryStore::addGraceLogin(qint64 userId)
{
    using R = Result<std::optional<int>>;
    return d->changeAccount(
        userId, "SELECT grace_limit, grace_remaining FROM account WHERE entry = ?1",
        "UPDATE account SET grace_remaining = ?1 WHERE entry = ?2", [](const Entry& user, const Stmt& s) -> R {
            if (s.isNull(0) || s.integer(0) <= 0)
                return R::failure(ErrorCode::NotApplicable, u"Grace logins are not enabled for %1."_s.arg(user.dotted));
            const auto limit = static_cast<int>(s.integer(0));
            const auto remaining = static_cast<int>(s.integer(1));
            if (remaining >= limit)
                return R::failure(ErrorCode::NotApplicable,
                                  u"%1 already has all %2 grace logins."_s.arg(user.dotted).arg(limit));
            return R::success(std::max(remaining, 0) + 1);
        });
}

Status DirectoryStore::addConcurrentLogin(qint64 userId)
{
    using R = Result<std::optional<int>>;
    return d->changeAccount(
        userId, "SELECT max_logins FROM account WHERE entry = ?1",
        "UPDATE account SET max_logins = ?1 WHERE entry = ?2", [](const Entry& user, const Stmt& s) -> R {
            if (s.isNull(0))
                return R::failure(ErrorCode::NotApplicable,
                                  u"%1 has no limit on concurrent logins."_s.arg(user.dotted));
            const auto current = static_cast<int>(s.integer(0));
            if (current >= MaxConcurrentLogins)
                return R::failure(
                    ErrorCode::NotApplicable,
                    u"%1 already may log in %2 times at once, the most allowed."_s.arg(user.dotted).arg(current));
            return R::success(std::max(current, 0) + 1);
        });
}

Status DirectoryStore::subtractConcurrentLogin(qint64 userId)
{
    using R = Result<std::optional<int>>;
    return d->changeAccount(
        userId, "SELECT max_logins FROM account WHERE entry = ?1",
        "UPDATE account SET max_logins = ?1 WHERE entry = ?2", [](const Entry& user, const Stmt& s) -> R {
            if (s.isNull(0))
                return R::failure(ErrorCode::NotApplicable,
                                  u"%1 has no limit on concurrent logins."_s.arg(user.dotted));
            const auto current = static_cast<int>(s.integer(0));
            if (current <= 1)
                return R::failure(ErrorCode::NotApplicable,
                                  u"%1 may log in only once at a time; the limit cannot go lower."_s.arg(user.dotted));
            return R::success(current - 1);
        });
}

Status DirectoryStore::setPassword(qint64 userId, const QString& password)
{
    if (d->mode == Mode::ReadOnly)
        return d->write({});
    auto state = accountState(userId);
    if (!state.ok())
        return state.status();
    const int length = static_cast<int>(password.toUcs4().size());
    if (length < state.value->minimumPasswordLength)
        return Status::failure(ErrorCode::PasswordTooShort,
                               u"The password is too short; this user needs at least %1 characters."_s.arg(
                                   state.value->minimumPasswordLength));
    // Hash before taking the write lock: hashing is slow on purpose.
    auto hash = hashPassword(password);
    if (!hash.ok())
        return hash.status();
    return d->write([&]() -> Status {
        if (auto user = d->require(userId, EntryClass::User); !user.ok())
            return user.status();
        Stmt s(d->db, u"UPDATE account SET password_hash = ?1, password_changed = ?2 WHERE entry = ?3"_s);
        s.bind(1, QString::fromLatin1(*hash.value)).bind(2, now()).bind(3, userId);
        return d->run(s, u"storing a password"_s);
    });
}

Status DirectoryStore::addMember(qint64 groupId, qint64 userId)
{
    return d->write([&]() -> Status {
        if (auto g = d->require(groupId, EntryClass::Group); !g.ok())
            return g.status();
        if (auto u = d->require(userId, EntryClass::User); !u.ok())
            return u.status();
        Stmt s(d->db, u"INSERT OR IGNORE INTO membership(grp, member) VALUES (?1, ?2)"_s);
        s.bind(1, groupId).bind(2, userId);
        return d->run(s, u"adding a group member"_s);
    });
}

Status DirectoryStore::removeMember(qint64 groupId, qint64 userId)
{
    return d->write([&]() -> Status {
        if (auto g = d->require(groupId, EntryClass::Group); !g.ok())
            return g.status();
        if (auto u = d->require(userId, EntryClass::User); !u.ok())
            return u.status();
        Stmt s(d->db, u"DELETE FROM membership WHERE grp = ?1 AND member = ?2"_s);
        s.bind(1, groupId).bind(2, userId);
        return d->run(s, u"removing a group member"_s);
    });
}

Result<Entry> DirectoryStore::addEntry(EntryClass entryClass, const QString& cn, qint64 parent)
{
    using R = Result<Entry>;
    QString why;
    if (!isValidShortName(cn, &why))
        return R::failure(ErrorCode::InvalidInput, why.left(1).toUpper() + why.mid(1) + u'.');
    Entry created;
    const Status s = d->write([&]() -> Status {
        QList<NamePart> parts{NamePart{namingType(entryClass), cn}};
        if (parent == 0) {
            if (entryClass != EntryClass::Organization)
                return Status::failure(
                    ErrorCode::InvalidInput,
                    u"%1 needs a parent; only an organization can stand at the top of the tree."_s.arg(cn));
        } else {
            auto p = d->require(parent, std::nullopt);
            if (!p.ok())
                return p.status();
            if (p.value->entryClass == EntryClass::User || p.value->entryClass == EntryClass::Group)
                return Status::failure(
                    ErrorCode::InvalidInput,
                    u"%1 cannot hold other entries, so %2 cannot be placed under it."_s.arg(p.value->dotted, cn));
            if (entryClass == EntryClass::Organization)
                return Status::failure(ErrorCode::InvalidInput,
                                       u"The organization %1 must stand at the top of the tree."_s.arg(cn));
            parts += *parseTyped(p.value->typed);
        }
        created.entryClass = entryClass;
        created.cn = cn;
        created.typed = typedFromParts(parts);
        created.dotted = dottedFromParts(parts);
        created.parent = parent;
        auto clash = d->findOne(u"dotted_key"_s, nameKey(created.dotted), created.dotted);
        if (clash.ok())
            return Status::failure(ErrorCode::InvalidInput,
                                   u"An entry named %1 already exists."_s.arg(clash.value->dotted));
        if (clash.code != ErrorCode::NotFound)
            return clash.status();
        Stmt ins(d->db,
                 u"INSERT INTO entry(parent, class, cn, cn_key, typed, typed_key, dotted, dotted_key) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"_s);
        if (parent == 0)
            ins.bind(1, std::optional<int>());
        else
            ins.bind(1, parent);
        ins.bind(2, className(entryClass)).bind(3, cn).bind(4, nameKey(cn)).bind(5, created.typed);
        ins.bind(6, nameKey(created.typed)).bind(7, created.dotted).bind(8, nameKey(created.dotted));
        if (Status st = d->run(ins, u"adding %1"_s.arg(created.dotted)); !st.ok())
            return st;
        created.id = sqlite3_last_insert_rowid(d->db);
        if (entryClass == EntryClass::User) {
            Stmt acc(d->db, u"INSERT INTO account(entry) VALUES (?1)"_s);
            acc.bind(1, created.id);
            return d->run(acc, u"adding the account of %1"_s.arg(created.dotted));
        }
        return Status::success();
    });
    if (!s.ok())
        return R::failure(s);
    return R::success(created);
}

Status DirectoryStore::setValues(qint64 id, const QString& name, const QStringList& values)
{
    const QString key = name.toLower();
    if (!validAttributeName(key))
        return Status::failure(ErrorCode::InvalidInput, u"\"%1\" is not a usable attribute name."_s.arg(name));
    return d->write([&]() -> Status {
        if (auto e = d->require(id, std::nullopt); !e.ok())
            return e.status();
        Stmt del(d->db, u"DELETE FROM attribute WHERE entry = ?1 AND name = ?2"_s);
        del.bind(1, id).bind(2, key);
        if (Status s = d->run(del, u"replacing attribute %1"_s.arg(name)); !s.ok())
            return s;
        for (qsizetype i = 0; i < values.size(); ++i) {
            Stmt ins(d->db, u"INSERT INTO attribute(entry, name, position, value) VALUES (?1, ?2, ?3, ?4)"_s);
            ins.bind(1, id).bind(2, key).bind(3, qint64(i)).bind(4, values.at(i));
            if (Status s = d->run(ins, u"storing attribute %1"_s.arg(name)); !s.ok())
                return s;
        }
        return Status::success();
    });
}

Status DirectoryStore::setAccountState(qint64 userId, const AccountState& a)
{
    auto bad = [](const QString& what) { return Status::failure(ErrorCode::InvalidInput, what); };
    if (a.graceLimit && (*a.graceLimit < 0 || *a.graceLimit > MaxGraceLogins))
        return bad(u"A grace login limit must lie between 0 and %1."_s.arg(MaxGraceLogins));
    if (a.graceRemaining < 0 || a.graceRemaining > (a.graceLimit ? *a.graceLimit : MaxGraceLogins))
        return bad(u"The remaining grace logins must lie between 0 and the limit."_s);
    if (a.maxConcurrentLogins && (*a.maxConcurrentLogins < 1 || *a.maxConcurrentLogins > MaxConcurrentLogins))
        return bad(u"A concurrent-login limit must lie between 1 and %1."_s.arg(MaxConcurrentLogins));
    if (a.intruderAttempts < 0)
        return bad(u"The count of incorrect logins cannot be negative."_s);
    if (a.minimumPasswordLength < 0 || a.minimumPasswordLength > MaxPasswordBytes)
        return bad(u"A minimum password length must lie between 0 and %1."_s.arg(MaxPasswordBytes));
    return d->write([&]() -> Status {
        if (auto user = d->require(userId, EntryClass::User); !user.ok())
            return user.status();
        Stmt s(d->db,
               u"UPDATE account SET login_disabled = ?1, login_expiration = ?2, password_required = ?3, "
               "password_unique = ?4, password_expiration = ?5, password_min_length = ?6, grace_limit = ?7, "
               "grace_remaining = ?8, intruder_locked = ?9, intruder_attempts = ?10, intruder_address = ?11, "
               "max_logins = ?12, login_time = ?13, last_login_time = ?14 WHERE entry = ?15"_s);
        s.bind(1, qint64(a.loginDisabled)).bind(2, a.loginExpirationTime).bind(3, qint64(a.passwordRequired));
        s.bind(4, qint64(a.passwordUniqueRequired)).bind(5, a.passwordExpirationTime);
        s.bind(6, qint64(a.minimumPasswordLength)).bind(7, a.graceLimit).bind(8, qint64(a.graceRemaining));
        s.bind(9, qint64(a.lockedByIntruder)).bind(10, qint64(a.intruderAttempts)).bind(11, a.intruderAddress);
        s.bind(12, a.maxConcurrentLogins).bind(13, a.loginTime).bind(14, a.lastLoginTime).bind(15, userId);
        return d->run(s, u"storing account settings"_s);
    });
}

Status DirectoryStore::setProtectedGroup(qint64 groupId, bool isProtected)
{
    return d->write([&]() -> Status {
        if (auto g = d->require(groupId, EntryClass::Group); !g.ok())
            return g.status();
        Stmt s(d->db, u"UPDATE entry SET protected = ?1 WHERE id = ?2"_s);
        s.bind(1, qint64(isProtected)).bind(2, groupId);
        return d->run(s, u"marking a protected group"_s);
    });
}

Status DirectoryStore::grantHelpdeskRights(qint64 operatorId, qint64 subtreeId)
{
    return d->write([&]() -> Status {
        if (auto op = d->require(operatorId, EntryClass::User); !op.ok())
            return op.status();
        if (auto t = d->require(subtreeId, std::nullopt); !t.ok())
            return t.status();
        Stmt s(d->db, u"INSERT OR IGNORE INTO helpdesk_right(operator, subtree) VALUES (?1, ?2)"_s);
        s.bind(1, operatorId).bind(2, subtreeId);
        return d->run(s, u"granting helpdesk rights"_s);
    });
}

Status DirectoryStore::transaction(const std::function<Status()>& work)
{
    return d->write(work);
}

} // namespace directory
