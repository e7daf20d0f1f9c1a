// The directory store's opening checks, lookups and changes. The SQLite layer is
// in SqlConnection, the tables and their formats in StoreSchema, and how a
// search walks an index in SearchQuery.
#include "DirectoryStore.h"

#include "AccountRules.h"
#include "DirectoryNames.h"
#include "FindKeys.h"
#include "PasswordHash.h"
#include "SearchQuery.h"
#include "SqlConnection.h"
#include "StoreSchema.h"
#include "TextRules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace directory {

namespace {

using sql::Statement;

// readEntry takes columns by position, so each statement whose rows go to it must begin with these
// same six columns in this order.
constexpr std::string_view EntryById = "SELECT id, class, cn, typed, dotted, parent FROM entry WHERE id = ?1";
// The bound value must be a nameKey form, as addEntry stores it in dotted_key; the name as typed
// would miss entries that differ only in case.
constexpr std::string_view EntryByDotted =
    "SELECT id, class, cn, typed, dotted, parent FROM entry WHERE dotted_key = ?1";
constexpr std::string_view EntryByTyped = "SELECT id, class, cn, typed, dotted, parent FROM entry WHERE typed_key = ?1";

// Tries className for each class, so the stored words are spelled in one place for reading back. A
// new class has to join this list as well.
std::optional<EntryClass> classFromName(const QString& name)
{
    for (EntryClass c : {EntryClass::Organization, EntryClass::Unit, EntryClass::User, EntryClass::Group}) {
        if (className(c) == name)
            return c;
    }
    return std::nullopt;
}

Entry readEntry(const Statement& s)
{
    Entry e;
    e.id = s.integer(0);
    e.entryClass = classFromName(s.text(1)).value_or(EntryClass::User);
    e.cn = s.text(2);
    e.typed = s.text(3);
    e.dotted = s.text(4);
    // A null parent marks the top of the tree and is read as 0, the value addEntry takes for an
    // entry without a parent.
    e.parent = s.isNull(5) ? 0 : s.integer(5);
    return e;
}

// className as stored, for comparing without making a string.
QByteArrayView classWord(EntryClass entryClass)
{
    // These words must match className letter for letter. If one differed, check would miss it and
    // fall back to the slower lookup in require each time.
    switch (entryClass) {
    case EntryClass::Organization: return "organization";
    case EntryClass::Unit: return "organizationalUnit";
    case EntryClass::User: return "user";
    case EntryClass::Group: break;
    }
    return "group";
}

// An attribute name as the store keeps it: lower case (most already are).
QString lowerName(const QString& name)
{
    // Text that is already ASCII without capitals is returned as it is; a name with one other
    // character takes the full toLower, which validAttributeName judges afterwards.
    const bool lower = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 128 && !c.isUpper(); });
    return lower ? name : name.toLower();
}

bool validAttributeName(const QString& name)
{
    // Callers pass the lower-cased name. The first character must be a letter, so "mail-2" passes
    // and "2mail" does not; the test below limits the rest to ASCII letters, digits and hyphens.
    if (name.isEmpty() || name.size() > 64 || !name.front().isLetter())
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'-'; });
}

Status badAttributeName(const QString& name)
{
    return Status::failure(ErrorCode::InvalidInput, u"\"%1\" is not a usable attribute name."_s.arg(name));
}

std::optional<int> optionalInt(const Statement& s, int col)
{
    // Null becomes "no limit", which must stay apart from 0: nextConcurrentLimitUp refuses an
    // absent limit but raises 0 to 1.
    return s.isNull(col) ? std::nullopt : std::optional<int>(static_cast<int>(s.integer(col)));
}

// Local time as the store writes it (the password's change, the store's creation).
QString now()
{
    // The fixed width with the year first makes these texts sort in time order.
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

// Users and groups share CN, so a typed name does not tell them apart; code that needs the
// difference has to look at the class.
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

// These words are stored in the class column, and several statements here spell out 'user' and
// 'group' themselves. Changing a word would cut off the rows already stored and those statements
// too.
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

// Holds the connection and the state of its one transaction. Changes go through write and grouped
// reads through read; both look at inTransaction first, so store methods called from inside a
// running transaction join it instead of starting another.
struct DirectoryStore::Impl
{
    explicit Impl(const QString& path)
        : db(path)
    {}

    sql::Connection db;
    QString tree;
    // Starts as the stricter mode: until create or open sets it, write refuses.
    Mode mode = Mode::ReadOnly;
    // The format of the opened file. It can be older than schema::Version only in a store opened
    // for reading, and accountState, ticketRecorded and findUsersWithin adapt to it.
    int format = schema::Version;
    // True while the work of the outermost write or read runs. SQLite refuses a BEGIN inside a
    // transaction, so a nested call relies on this flag to leave it out.
    bool inTransaction = false;
    bool reading = false; // the transaction is a read (readTransaction)
    // Made by create() and not filled yet: nobody else has it open, and a
    // failed bulk load throws the whole file away.
    bool fresh = false;

    Status error(int rc, const QString& doing) const { return db.error(rc, doing); }

    QString shownPath() const { return QDir::toNativeSeparators(db.path()); }

    Status cannotWrite() const
    {
        return Status::failure(
            ErrorCode::Failed,
            u"The directory store %1 cannot be written (read-only file or folder)."_s.arg(shownPath()));
    }

    // Runs `work` as one write transaction (or inside the one already running),
    // records `ticket` when it succeeds, and commits. Only a commit that SQLite
    // reports done counts as success.
    Status write(const std::function<Status()>& work, const QString& ticket = {})
    {
        // The refusals for mode, ticket length and a running read come before any SQL, so a
        // refused change takes no lock and does not call its work.
        if (mode == Mode::ReadOnly)
            return Status::failure(ErrorCode::Failed,
                                   u"The directory store %1 is open for reading only."_s.arg(shownPath()));
        if (ticket.size() > MaxTicketLength)
            return Status::failure(ErrorCode::InvalidInput,
                                   u"A change ticket is at most %1 characters long."_s.arg(MaxTicketLength));
        if (reading)
            return Status::failure(
                ErrorCode::Failed,
                u"The directory store %1 takes no change while it is being read."_s.arg(shownPath()));
        // The ticket is looked up, the work done and the ticket recorded in one transaction.
        // Either the change and its ticket are both saved or neither is, so repeating a change
        // after an unclear failure cannot apply it twice.
        auto workAndTicket = [&]() -> Status {
            if (!ticket.isEmpty()) {
                // Looked up under the write lock, so no other writer records it meanwhile.
                auto before = ticketRecorded(ticket);
                if (!before.ok())
                    return before.status();
                if (*before.value)
                    return Status::success(); // applied before: not again
            }
            Status result = work();
            // A failed work leaves no ticket behind, so the same ticket can be tried again.
            if (result.ok() && !ticket.isEmpty())
                result = recordTicket(ticket);
            return result;
        };
        // A nested change neither commits nor rolls back. Its failure only comes back as a status,
        // so the outer work has to pass that status on for the whole transaction to be undone.
        if (inTransaction)
            return workAndTicket();
        // IMMEDIATE takes the write lock at once, so what the work reads still holds when it
        // writes. A deferred start could read first and then be refused the lock because another
        // writer had changed the file.
        if (Status s = db.exec("BEGIN IMMEDIATE", u"starting a change"_s); !s.ok())
            return s;
        inTransaction = true;
        Status result = workAndTicket();
        // Cleared before the commit or rollback, so the flag is down on each way out and the next
        // change starts its own transaction.
        inTransaction = false;
        if (result.ok()) {
            // A commit can fail and leave the transaction open. The rollback closes it; otherwise
            // the next BEGIN would be refused.
            if (Status s = db.exec("COMMIT", u"saving a change"_s); !s.ok()) {
                rollback();
                return s;
            }
            return result;
        }
        rollback();
        return result;
    }

    // A deferred transaction takes no lock until it reads, and then only a
    // snapshot of the log: writers go on meanwhile.
    Status read(const std::function<Status()>& work)
    {
        // A read inside a write joins it without setting reading, so the surrounding work may go
        // on changing the store afterwards.
        if (inTransaction)
            return work();
        if (Status s = db.exec("BEGIN DEFERRED", u"starting to read"_s); !s.ok())
            return s;
        inTransaction = true;
        // Makes write refuse for as long as the work runs. Without it, a change made inside the
        // read would take the nested path and join this transaction.
        reading = true;
        Status result = work();
        inTransaction = false;
        reading = false;
        // The read ends with COMMIT even when the work failed: write refuses changes meanwhile, so
        // there is nothing to undo, only a snapshot to let go.
        if (Status s = db.exec("COMMIT", u"ending a read"_s); !s.ok()) {
            rollback();
            // The failure of the work is reported ahead of that of the commit, because it is the
            // one that came first.
            return result.ok() ? s : result;
        }
        return result;
    }

    // Ends the transaction only if SQLite still has one open, since ROLLBACK outside a transaction
    // is itself an error. Its result is dropped so that callers report the failure that led here.
    void rollback()
    {
        // After a failed commit SQLite may have rolled back already.
        if (!sqlite3_get_autocommit(db.handle()))
            (void)db.exec("ROLLBACK", {});
    }

    // The time is stored in whole seconds since the epoch, the unit prepareForWriting compares
    // with when it deletes old tickets.
    Status recordTicket(const QString& ticket)
    {
        auto s = db.prepare("INSERT INTO applied_change(ticket, at) VALUES (?1, ?2)");
        s.bind(1, ticket).bind(2, QDateTime::currentSecsSinceEpoch());
        return db.run(s, [&] { return u"recording change %1"_s.arg(ticket); });
    }

    // write calls this under its lock to decide whether to do the work; wasApplied calls it
    // without one, so there the answer describes only the moment of asking.
    Result<bool> ticketRecorded(const QString& ticket)
    {
        // A store of the first format (read only) has never recorded a ticket.
        if (format < 2)
            return Result<bool>::success(false);
        auto s = db.prepare("SELECT EXISTS (SELECT 1 FROM applied_change WHERE ticket = ?1)");
        s.bind(1, ticket);
        const int rc = s.step();
        // SELECT EXISTS gives one row whether or not the ticket is there, so no row is an error
        // and not a "no".
        if (rc != SQLITE_ROW)
            return Result<bool>::failure(error(rc, u"looking up change %1"_s.arg(ticket)));
        return Result<bool>::success(s.integer(0) != 0);
    }

    // What opening for writing does before anything else: the format brought up
    // to date and old tickets forgotten, in one transaction that also proves
    // the file can be written.
    Status prepareForWriting()
    {
        // Goes through write like other changes, so open must have set the mode to ReadWrite
        // before calling this.
        return write([&]() -> Status {
            // Read again under the write lock: another program may have brought it up to date meanwhile.
            auto version = schema::readVersion(db);
            if (!version.ok())
                return version.status();
            // The tables are brought up to date before the list indexes are ensured and old
            // tickets deleted, because both of those work on the tables of the current format.
            if (Status s = schema::migrate(db, *version.value); !s.ok())
                return s;
            if (Status s = schema::ensureListIndexes(db); !s.ok())
                return s;
            format = schema::Version;
            auto prune = db.prepare("DELETE FROM applied_change WHERE at < ?1");
            const auto keep = std::chrono::duration_cast<std::chrono::seconds>(TicketRetention).count();
            // Only tickets strictly older than the retention go. A change repeated with a ticket
            // forgotten here would be applied again.
            prune.bind(1, QDateTime::currentSecsSinceEpoch() - keep);
            return db.run(prune, u"forgetting old change tickets"_s);
        });
    }

    // The key is what is looked up, and the shown name serves only the messages. No row becomes
    // NotFound while other results become store errors, a difference verifyPassword depends on.
    Result<Entry> findOne(std::string_view sql, const QString& key, const QString& shown)
    {
        auto s = db.prepare(sql);
        s.bind(1, key);
        const int rc = s.step();
        if (rc == SQLITE_ROW)
            return Result<Entry>::success(readEntry(s));
        if (rc == SQLITE_DONE)
            return Result<Entry>::failure(ErrorCode::NotFound, u"No entry named %1 was found."_s.arg(shown));
        return Result<Entry>::failure(error(rc, u"looking up %1"_s.arg(shown)));
    }

    Result<QList<Entry>> entries(Statement& s, const QString& doing) const
    {
        QList<Entry> list;
        int rc = s.step();
        // Steps until the result is no longer a row. If the loop ends in an error, the rows read
        // so far are dropped, so a caller never takes part of a list for the whole.
        for (; rc == SQLITE_ROW; rc = s.step())
            list.append(readEntry(s));
        if (rc != SQLITE_DONE)
            return Result<QList<Entry>>::failure(error(rc, doing));
        return Result<QList<Entry>>::success(list);
    }

    Statement prepareSearch(const search::Query& q)
    {
        auto s = db.prepare(std::string_view(q.sql.constData(), size_t(q.sql.size())));
        // Texts are bound from ?1 upward and the limit right after them: three texts fill ?1 to ?3
        // and the limit ?4. The SQL in the query has to number its parameters the same way.
        for (qsizetype i = 0; i < q.texts.size(); ++i)
            s.bindUtf8(int(i + 1), q.texts.at(i));
        if (q.limit)
            s.bind(int(q.texts.size() + 1), *q.limit);
        return s;
    }

    // The entry, which must exist and (when given) be of the class `required`.
    Result<Entry> require(qint64 id, std::optional<EntryClass> required)
    {
        auto s = db.prepare(EntryById);
        s.bind(1, id);
        const int rc = s.step();
        if (rc == SQLITE_DONE)
            return Result<Entry>::failure(ErrorCode::NotFound, u"No entry with number %1 exists."_s.arg(id));
        if (rc != SQLITE_ROW)
            return Result<Entry>::failure(error(rc, u"reading entry %1"_s.arg(id)));
        Entry e = readEntry(s);
        // An entry of the wrong class gives NotApplicable, not NotFound, so callers can tell a
        // group given as a user from an entry that is gone.
        if (required && e.entryClass != *required)
            return Result<Entry>::failure(ErrorCode::NotApplicable,
                                          u"%1 is not a %2."_s.arg(e.dotted, className(*required)));
        return Result<Entry>::success(e);
    }

    // Whether the entry exists and (when given) is of the class `required`,
    // without reading its names. The refusal in words is require's.
    Status check(qint64 id, std::optional<EntryClass> required)
    {
        {
            // The inner block ends this statement before require prepares its own.
            auto s = db.prepare("SELECT class FROM entry WHERE id = ?1");
            s.bind(1, id);
            // Only a hit is answered here. A missing entry, a wrong class and an SQLite error all
            // fall through to require, which looks again and words the failure.
            if (s.step() == SQLITE_ROW && (!required || s.utf8(0) == classWord(*required)))
                return Status::success();
        }
        return require(id, required).status();
    }

    // Changes one account counter: `rule` gets the user and the row of
    // `select` and gives the new value (bound to ?1 of `update`) or a refusal.
    Status changeCounter(qint64 userId, std::string_view select, std::string_view update,
                         const std::function<Result<int>(const Entry&, const Statement&)>& rule, const QString& ticket)
    {
        // Reading the old value, applying the rule and storing the result share one write
        // transaction. If two programs raise the same counter together, the second reads what the
        // first stored, so neither step is lost.
        return write(
            [&]() -> Status {
                auto user = require(userId, EntryClass::User);
                if (!user.ok())
                    return user.status();
                // The lambda is called on the spot so that the reading statement is finished
                // before the update is prepared.
                const Result<int> next = [&]() -> Result<int> {
                    auto s = db.prepare(select);
                    s.bind(1, userId);
                    const int rc = s.step();
                    // addEntry gives each user an account row, so a user without one is reported
                    // as a corrupt store and not as "not found".
                    if (rc != SQLITE_ROW)
                        return Result<int>::failure(error(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc,
                                                          u"reading the account of %1"_s.arg(user.value->dotted)));
                    return rule(*user.value, s);
                }();
                if (!next.ok())
                    return next.status();
                auto u = db.prepare(update);
                // The user is ?2 here but ?1 in the select, so the two statements handed in by a
                // caller must follow that numbering.
                u.bind(1, qint64(*next.value)).bind(2, userId);
                return db.run(u, [&] { return u"changing the account of %1"_s.arg(user.value->dotted); });
            },
            ticket);
    }

    Status insertValues(qint64 id, const QString& key, const QStringList& values, const QString& shownName)
    {
        // The index becomes the position, which values and attributes sort by to return the list
        // in the order given. An empty list stores no row.
        for (qsizetype i = 0; i < values.size(); ++i) {
            auto ins = db.prepare("INSERT INTO attribute(entry, name, position, value) VALUES (?1, ?2, ?3, ?4)");
            ins.bind(1, id).bind(2, key).bind(3, qint64(i)).bind(4, values.at(i));
            if (Status s = db.run(ins, [&] { return u"storing attribute %1"_s.arg(shownName); }); !s.ok())
                return s;
        }
        return Status::success();
    }

    // Every value of a new entry's attributes, several rows per statement:
    // each statement run costs more than the rows it adds.
    Status insertAttributes(qint64 id, const QList<Attribute>& attributes, const QStringList& keys)
    {
        // With 16 rows a statement has at most 1 + 3 * 16 = 49 parameters. Full batches have
        // identical text, and only the last one may be shorter.
        constexpr int RowsPerStatement = 16;
        struct Row
        {
            // Points into the lists of the caller, as value does, which avoids copying each text;
            // those lists must not change until the last statement has run.
            const QString* key;
            qint64 position;
            const QString* value;
        };
        QList<Row> rows;
        // The keys run parallel to the attributes: keys.at(a) is the lower-cased name of
        // attributes.at(a), as addEntry builds them.
        for (qsizetype a = 0; a < attributes.size(); ++a) {
            for (qsizetype i = 0; i < attributes.at(a).values.size(); ++i)
                rows.append(Row{&keys.at(a), qint64(i), &attributes.at(a).values.at(i)});
        }
        for (qsizetype first = 0; first < rows.size(); first += RowsPerStatement) {
            // Twenty rows make one statement of 16 and one of 4. Without rows the loop does not
            // run, so no statement with an empty list of values is built.
            const qsizetype count = std::min<qsizetype>(RowsPerStatement, rows.size() - first);
            std::string sql = "INSERT INTO attribute(entry, name, position, value) VALUES (?1, ?2, ?3, ?4)";
            // Row 0 uses ?2 to ?4 and row r uses ?(3r+2) to ?(3r+4), so row 1 has ?5 to ?7 and row
            // 15 has ?47 to ?49. ?1, the entry, is shared by the rows.
            for (qsizetype r = 1; r < count; ++r) {
                const auto p = std::to_string(3 * r + 2);
                sql += ", (?1, ?" + p + ", ?" + std::to_string(3 * r + 3) + ", ?" + std::to_string(3 * r + 4) + ")";
            }
            auto ins = db.prepare(sql);
            ins.bind(1, id);
            for (qsizetype r = 0; r < count; ++r) {
                const Row& row = rows.at(first + r);
                // Must follow the same numbering as the text built above, or values would land in
                // the columns of another row.
                const int p = int(3 * r + 2);
                ins.bind(p, *row.key).bind(p + 1, row.position).bind(p + 2, *row.value);
            }
            if (Status s = db.run(ins, [&] { return u"storing the attributes of entry %1"_s.arg(id); }); !s.ok())
                return s;
        }
        return Status::success();
    }
};

DirectoryStore::DirectoryStore(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{}
DirectoryStore::DirectoryStore(DirectoryStore&& other) noexcept = default;
DirectoryStore& DirectoryStore::operator=(DirectoryStore&& other) noexcept = default;
// Defined here, where Impl is a complete type, which destroying it through the owning pointer
// requires.
DirectoryStore::~DirectoryStore() = default;

QString DirectoryStore::path() const
{
    return d->db.path();
}
QString DirectoryStore::treeName() const
{
    return d->tree;
}
DirectoryStore::Mode DirectoryStore::mode() const
{
    return d->mode;
}
int DirectoryStore::formatVersion() const
{
    return d->format;
}

// Checks the name, makes the file, sets up the connection and then builds the schema in one write
// transaction. The steps before the file is made leave an existing store untouched, and the steps
// after it clean up through fail.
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

    auto impl = std::make_unique<Impl>(path);
    impl->tree = treeName;
    impl->mode = Mode::ReadWrite;
    // The file is made here, owner-only, before SQLite opens it: SQLite gives
    // its journal files the mode of the store file, so they are owner-only too.
    // Made exclusively, so a file (or link) that appeared meanwhile is never used.
    {
        QFile made(path);
        if (!made.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
            // exists() follows links and answers false for a link whose target is gone, so the
            // link is asked about separately.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                return R::failure(ErrorCode::InvalidInput,
                                  u"%1 already exists; a new store needs a new file."_s.arg(file));
            return R::failure(impl->error(SQLITE_CANTOPEN, u"creating it"_s));
        }
    }
    // Used only once this call has made the file, so it cannot delete one that somebody else made.
    // The connection is closed first, because Windows does not delete a file that is still open.
    auto fail = [&](const Status& s) {
        impl.reset();
        QFile::remove(path);
        QFile::remove(path + u"-wal"_s);
        QFile::remove(path + u"-shm"_s);
        return R::failure(s);
    };
    // Opened without the create flag: the file was made above with its permissions, and SQLite
    // must not make another in its place if it has vanished.
    if (const int rc = impl->db.open(SQLITE_OPEN_READWRITE); rc != SQLITE_OK)
        return fail(impl->error(rc, u"creating it"_s));
    sqlite3_busy_timeout(impl->db.handle(), static_cast<int>(busyTimeout.count()));
    // SQL functions belong to the connection and not to the file, so create and open both register
    // them before running statements that may call them.
    if (const int rc = search::registerFunctions(impl->db.handle()); rc != SQLITE_OK)
        return fail(impl->error(rc, u"creating it"_s));
    if (const int rc = find::registerFunctions(impl->db.handle()); rc != SQLITE_OK)
        return fail(impl->error(rc, u"creating it"_s));
    // The journal mode cannot be switched to write-ahead logging inside a transaction, so this
    // comes before the schema is built through write.
    if (Status s = impl->db.exec("PRAGMA journal_mode = WAL", u"switching on write-ahead logging"_s); !s.ok())
        return fail(s);
    // SQLite keeps this setting per connection and ignores it inside a transaction. Each opening
    // therefore has to switch it on, ahead of the first write.
    if (Status s = impl->db.exec("PRAGMA foreign_keys = ON", u"creating it"_s); !s.ok())
        return fail(s);
    // A new store is mostly filled at once, by an import: a page cache of up to
    // 256 MB keeps its growing indexes in memory instead of spilling them.
    if (Status s = impl->db.exec("PRAGMA cache_size = -262144", u"creating it"_s); !s.ok())
        return fail(s);
    const Status built = impl->write([&]() { return schema::create(impl->db, treeName, now()); });
    if (!built.ok())
        return fail(built);
    // Set only after the schema is committed. It lets the first bulkLoad on this object work
    // without a journal; a store that came from open never has it.
    impl->fresh = true;
    return R::success(DirectoryStore(std::move(impl)));
}

// Refuses what is not a usable file, opens it, learns its format and, for a writer, brings it up
// to date before the tree name is read. Each failure returns before a DirectoryStore exists, so
// callers get either a ready store or a reason.
Result<DirectoryStore> DirectoryStore::open(const QString& path, Mode mode, std::chrono::milliseconds busyTimeout)
{
    using R = Result<DirectoryStore>;
    const QString file = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return R::failure(ErrorCode::Missing, u"The directory store %1 does not exist."_s.arg(file));
    // A folder or other non-file is Corrupt and not Missing, so a caller does not mistake it for a
    // store yet to be created.
    if (!info.isFile())
        return R::failure(ErrorCode::Corrupt, u"%1 is not a file, so it cannot be a directory store."_s.arg(file));

    auto impl = std::make_unique<Impl>(path);
    impl->mode = mode;
    // A writer needs the folder as well as the file: SQLite makes its journal
    // files beside the store.
    if (mode == Mode::ReadWrite && !QFileInfo(info.absolutePath()).isWritable())
        return R::failure(impl->cannotWrite());
    // Neither set of flags includes creation, so a file deleted since the check above gives an
    // error instead of an empty database.
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (const int rc = impl->db.open(flags); rc != SQLITE_OK)
        return R::failure(impl->error(rc, u"opening it"_s));
    // SQLite opens a file it may not write for reading only, without a word.
    if (mode == Mode::ReadWrite && sqlite3_db_readonly(impl->db.handle(), "main") == 1)
        return R::failure(impl->cannotWrite());
    sqlite3_busy_timeout(impl->db.handle(), static_cast<int>(busyTimeout.count()));
    if (const int rc = search::registerFunctions(impl->db.handle()); rc != SQLITE_OK)
        return R::failure(impl->error(rc, u"opening it"_s));
    if (const int rc = find::registerFunctions(impl->db.handle()); rc != SQLITE_OK)
        return R::failure(impl->error(rc, u"opening it"_s));

    auto version = schema::readVersion(impl->db);
    if (!version.ok())
        return R::failure(version.status());
    // Kept for a reader, which goes on with the older format as it is; for a writer,
    // prepareForWriting replaces it with schema::Version.
    impl->format = *version.value;
    if (Status s = impl->db.exec("PRAGMA foreign_keys = ON", u"opening it"_s); !s.ok())
        return R::failure(s);
    // Runs after the functions are registered and foreign keys switched on, so the migration works
    // on a connection set up as for later changes.
    if (mode == Mode::ReadWrite) {
        if (Status s = impl->prepareForWriting(); !s.ok())
            return R::failure(s);
    }

    auto tree = impl->db.prepare("SELECT value FROM meta WHERE key = 'tree'");
    const int rc = tree.step();
    // No row means a database without a tree name, which is Corrupt; other results are passed on
    // as what SQLite reported.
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
    // Blanks go before the dot, so " .JQUINCE.HQ.ACME" becomes JQUINCE.HQ.ACME. The key made from
    // it is matched, while the name itself appears in the message.
    const QString name = withoutLeadingDot(dotted.trimmed());
    return d->findOne(EntryByDotted, nameKey(name), name);
}

Result<Entry> DirectoryStore::findByTyped(const QString& typed) const
{
    const QString name = withoutLeadingDot(typed.trimmed());
    return d->findOne(EntryByTyped, nameKey(name), name);
}

// Tries the forms from the most marked to the least: full name, typed name, dotted name and last a
// bare short name, which has to belong to exactly one user or group.
Result<Entry> DirectoryStore::findByName(const QString& name) const
{
    const QString text = name.trimmed();
    // Has to be the first test: "DS:\\ACME\CN=X.O=ACME" also holds "=" and dots and would
    // otherwise be looked up whole as a typed name.
    if (auto full = parseFullName(text)) {
        // Trees are compared by nameKey, so a difference in case alone is accepted.
        if (nameKey(full->tree) != nameKey(d->tree))
            return Result<Entry>::failure(
                ErrorCode::NotFound,
                u"%1 names the tree %2, but this store holds the tree %3."_s.arg(text, full->tree, d->tree));
        if (full->object.isEmpty())
            return Result<Entry>::failure(ErrorCode::NotFound, u"%1 names a tree, not an entry."_s.arg(text));
        return findByTyped(full->object);
    }
    // "=" is tested before ".", because a typed name such as CN=X.O=ACME holds both.
    if (text.contains(u'='))
        return findByTyped(text);
    if (text.contains(u'.'))
        return findByDotted(text);
    // A pattern is refused here instead of searched for, so a lookup meant for one entry does not
    // turn into a search.
    if (text.isEmpty() || text.contains(u'*'))
        return Result<Entry>::failure(ErrorCode::InvalidInput, u"\"%1\" is not a name."_s.arg(text));
    // With INDEXED BY, SQLite refuses the statement if entry_cn does not exist instead of scanning
    // the table. This lookup therefore cannot be used from the work of bulkLoad, which runs while
    // the named indexes are dropped.
    auto s = d->db.prepare("SELECT id, class, cn, typed, dotted, parent FROM entry INDEXED BY entry_cn "
                           "WHERE cn_key = ?1 AND class IN ('user', 'group') ORDER BY dotted_key");
    s.bind(1, nameKey(text));
    auto found = d->entries(s, u"looking up %1"_s.arg(text));
    if (!found.ok())
        return Result<Entry>::failure(found.status());
    if (found.value->isEmpty())
        return Result<Entry>::failure(ErrorCode::NotFound, u"No user or group named %1 was found."_s.arg(text));
    // More than one hit is never settled by choosing the first; the message lists the dotted
    // names, sorted by key, so that the person asking can choose.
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
    const QString text = search::searchText(pattern);
    // Tested after searchText has prepared the pattern, because that is the text the query is
    // built from.
    if (text.isEmpty())
        return Result<QList<Entry>>::failure(ErrorCode::InvalidInput, u"The search text is empty."_s);
    search::Options options;
    options.only = only;
    // Passed along so that the query can be built for the format of the opened file, which may be
    // older when reading.
    options.format = d->format;
    auto s = d->prepareSearch(search::build(text, options));
    return d->entries(s, u"searching for %1"_s.arg(text));
}

// Asks for one row more than the caller wants. With a limit of 50 the query may return 51: then 50
// are handed on and more is true, without a second query to count.
Result<SearchPage> DirectoryStore::searchWithin(const QString& pattern, EntryClass only,
                                                const QStringList& subtreeDottedNames, int limit) const
{
    using R = Result<SearchPage>;
    const QString text = search::searchText(pattern);
    if (text.isEmpty())
        return R::failure(ErrorCode::InvalidInput, u"The search text is empty."_s);
    // A negative limit becomes 0. One row is still fetched then, so the page is empty but more
    // tells whether something matched.
    limit = std::max(limit, 0);
    search::Options options;
    options.only = only;
    // The options hold a pointer to the list of the caller, not a copy, so it must stay alive
    // until the query is built.
    options.subtrees = &subtreeDottedNames;
    options.limit = qint64(limit) + 1; // one more, to tell whether more exist
    options.format = d->format;
    auto s = d->prepareSearch(search::build(text, options));
    auto found = d->entries(s, u"searching for %1"_s.arg(text));
    if (!found.ok())
        return R::failure(found.status());
    SearchPage page;
    page.entries = std::move(*found.value);
    page.more = page.entries.size() > limit;
    if (page.more)
        page.entries.resize(limit);
    return R::success(page);
}

Result<bool> DirectoryStore::anyMatch(const QString& pattern, EntryClass only) const
{
    using R = Result<bool>;
    const QString text = search::searchText(pattern);
    if (text.isEmpty())
        return R::failure(ErrorCode::InvalidInput, u"The search text is empty."_s);
    search::Options options;
    options.only = only;
    options.exists = true;
    options.format = d->format;
    auto s = d->prepareSearch(search::build(text, options));
    const int rc = s.step();
    // The query asks whether a match exists and answers with a row holding 0 or 1, so no row is a
    // failure and not "no match".
    if (rc != SQLITE_ROW)
        return R::failure(d->error(rc, u"searching for %1"_s.arg(text)));
    return R::success(s.integer(0) != 0);
}

// Sorted in memory, because the dotted key has the most specific name first and sorting by it
// would scatter the entries of one unit.
Result<QList<Entry>> DirectoryStore::allEntries() const
{
    auto s = d->db.prepare("SELECT id, class, cn, typed, dotted, parent FROM entry");
    auto all = d->entries(s, u"listing entries"_s);
    if (!all.ok())
        return all;
    // Tree order: compare the names from the top of the tree down.
    auto path = [](const Entry& e) {
        // JQUINCE.ORCHARD.HQ.ACME becomes ACME, HQ, ORCHARD, JQUINCE, so the comparison begins at
        // the organization.
        QStringList parts = nameKey(e.dotted).split(u'.');
        std::reverse(parts.begin(), parts.end());
        return parts;
    };
    std::stable_sort(all.value->begin(), all.value->end(), [&](const Entry& a, const Entry& b) {
        const QStringList pa = path(a);
        const QStringList pb = path(b);
        // A list that is the beginning of another sorts before it, so a container comes ahead of
        // the entries below it. Going through the result in order meets parents before children.
        return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
    });
    return all;
}

Result<QList<Attribute>> DirectoryStore::attributes(qint64 id) const
{
    using R = Result<QList<Attribute>>;
    // Tells a missing entry, which fails, from an entry without attributes, which gives an empty
    // list.
    if (Status st = d->check(id, std::nullopt); !st.ok())
        return R::failure(st);
    auto s = d->db.prepare("SELECT name, value FROM attribute WHERE entry = ?1 ORDER BY name, position");
    s.bind(1, id);
    QList<Attribute> list;
    int rc = s.step();
    for (; rc == SQLITE_ROW; rc = s.step()) {
        const QString name = s.text(0);
        // Rows arrive sorted by name, so a changed name starts a new attribute and an unchanged
        // one adds to the last. Without that order one attribute would appear several times.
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
    if (Status st = d->check(id, std::nullopt); !st.ok())
        return R::failure(st);
    auto s = d->db.prepare("SELECT value FROM attribute WHERE entry = ?1 AND name = ?2 ORDER BY position");
    // Names are stored in lower case by addEntry and setValues, so the name asked for has to be
    // lowered as well.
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
    // Gives the value at position 0. An attribute that is absent yields an empty string and
    // success, so callers who must tell it from an empty value need values().
    return Result<QString>::success(list.value->value(0));
}

Result<AccountState> DirectoryStore::accountState(qint64 id) const
{
    using R = Result<AccountState>;
    if (Status st = d->check(id, EntryClass::User); !st.ok())
        return R::failure(st);
    // A store read in a format before 4 has no must-change mark.
    const QByteArray sql =
        "SELECT login_disabled, login_expiration, password_required, password_unique, password_expiration, "
        "password_min_length, grace_limit, grace_remaining, intruder_locked, intruder_attempts, "
        "intruder_address, max_logins, login_time, last_login_time, password_hash IS NOT NULL, "_ba
        + (d->format < 4 ? "0"_ba : "password_must_change"_ba) + " FROM account WHERE entry = ?1"_ba;
    auto s = d->db.prepare(std::string_view(sql.constData(), size_t(sql.size())));
    s.bind(1, id);
    const int rc = s.step();
    // As in changeCounter, a user without an account row counts as a damaged store, so "no more
    // rows" is turned into a corruption error.
    if (rc != SQLITE_ROW)
        return R::failure(d->error(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, u"reading an account"_s));
    // The numbers below follow the order of the select list. The 0 that stands in for the
    // must-change mark in older formats keeps that list at 16 columns, so index 15 is valid in
    // each format.
    AccountState a;
    a.loginDisabled = s.integer(0) != 0;
    a.loginExpirationTime = s.text(1);
    a.passwordRequired = s.integer(2) != 0;
    a.passwordUniqueRequired = s.integer(3) != 0;
    a.passwordExpirationTime = s.text(4);
    a.minimumPasswordLength = static_cast<int>(s.integer(5));
    // Read as optional, like maxConcurrentLogins, because null means no limit and 0 is a value of
    // its own.
    a.graceLimit = optionalInt(s, 6);
    a.graceRemaining = static_cast<int>(s.integer(7));
    a.lockedByIntruder = s.integer(8) != 0;
    a.intruderAttempts = static_cast<int>(s.integer(9));
    a.intruderAddress = s.text(10);
    a.maxConcurrentLogins = optionalInt(s, 11);
    a.loginTime = s.text(12);
    a.lastLoginTime = s.text(13);
    // The select returns only whether a hash is there, so the hash itself does not leave the store
    // with the account settings.
    a.hasPassword = s.integer(14) != 0;
    a.passwordMustChange = s.integer(15) != 0;
    return R::success(a);
}

Result<QList<Entry>> DirectoryStore::groupsOf(qint64 userId) const
{
    // Without this, a number that is no user would give an empty list, as a user without groups
    // does.
    if (Status st = d->check(userId, EntryClass::User); !st.ok())
        return Result<QList<Entry>>::failure(st);
    auto s = d->db.prepare("SELECT id, class, cn, typed, dotted, parent FROM membership "
                           "JOIN entry ON entry.id = membership.grp WHERE membership.member = ?1 ORDER BY dotted_key");
    s.bind(1, userId);
    return d->entries(s, u"reading group memberships"_s);
}

Result<QList<Entry>> DirectoryStore::allGroups() const
{
    // INDEXED BY ties this to entry_class, so like the lookup by short name it cannot be prepared
    // while bulkLoad has the named indexes dropped.
    auto s = d->db.prepare("SELECT id, class, cn, typed, dotted, parent FROM entry INDEXED BY entry_class "
                           "WHERE class = 'group' ORDER BY dotted_key");
    return d->entries(s, u"listing groups"_s);
}

Result<bool> DirectoryStore::isProtectedGroup(qint64 groupId) const
{
    // Refuses entries of other classes, for which the protected mark has no meaning; addEntry and
    // setProtectedGroup set it on groups only.
    if (Status st = d->check(groupId, EntryClass::Group); !st.ok())
        return Result<bool>::failure(st);
    auto s = d->db.prepare("SELECT protected FROM entry WHERE id = ?1");
    s.bind(1, groupId);
    const int rc = s.step();
    if (rc != SQLITE_ROW)
        return Result<bool>::failure(d->error(rc, u"reading a group"_s));
    return Result<bool>::success(s.integer(0) != 0);
}

// Climbs from the target through its parents and asks whether the operator holds a right on one of
// them. For JQUINCE.ORCHARD.HQ.ACME these are the user, ORCHARD, HQ and ACME, so a right on HQ is
// enough.
Result<bool> DirectoryStore::hasHelpdeskRights(qint64 operatorId, qint64 targetId) const
{
    if (Status st = d->check(operatorId, EntryClass::User); !st.ok())
        return Result<bool>::failure(st);
    if (Status st = d->check(targetId, std::nullopt); !st.ok())
        return Result<bool>::failure(st);
    // The climb starts with the target itself, so a right granted directly on it counts, and it
    // ends at the null parent of the organization. UNION drops an entry already seen, so it would
    // end even on a chain that loops.
    auto s = d->db.prepare(
        "WITH RECURSIVE up(id) AS (SELECT ?2 UNION SELECT entry.parent FROM entry JOIN up ON entry.id = up.id "
        "WHERE entry.parent IS NOT NULL) "
        "SELECT EXISTS (SELECT 1 FROM helpdesk_right JOIN up ON helpdesk_right.subtree = up.id "
        "WHERE helpdesk_right.operator = ?1)");
    s.bind(1, operatorId).bind(2, targetId);
    const int rc = s.step();
    if (rc != SQLITE_ROW)
        return Result<bool>::failure(d->error(rc, u"checking helpdesk rights"_s));
    return Result<bool>::success(s.integer(0) != 0);
}

// Lists only the entries on which rights were granted, not what lies below them; hasHelpdeskRights
// is the one that follows the tree.
Result<QList<Entry>> DirectoryStore::helpdeskSubtrees(qint64 operatorId) const
{
    if (Status st = d->check(operatorId, EntryClass::User); !st.ok())
        return Result<QList<Entry>>::failure(st);
    auto s = d->db.prepare("SELECT id, class, cn, typed, dotted, parent FROM helpdesk_right "
                           "JOIN entry ON entry.id = helpdesk_right.subtree "
                           "WHERE helpdesk_right.operator = ?1 ORDER BY dotted_key");
    s.bind(1, operatorId);
    return d->entries(s, u"reading helpdesk rights"_s);
}

Result<QList<Entry>> DirectoryStore::helpdeskSubtrees(const QString& operatorDotted) const
{
    auto op = findByDotted(operatorDotted);
    if (!op.ok())
        return Result<QList<Entry>>::failure(op.status());
    return helpdeskSubtrees(op.value->id);
}

Result<QList<std::pair<QString, QString>>> DirectoryStore::allHelpdeskRights() const
{
    using R = Result<QList<std::pair<QString, QString>>>;
    // The entry table is joined twice under two names, once for the holder and once for the
    // subtree, because both are stored as numbers.
    auto s = d->db.prepare("SELECT holder.dotted, over.dotted FROM helpdesk_right "
                           "JOIN entry AS holder ON holder.id = helpdesk_right.operator "
                           "JOIN entry AS over ON over.id = helpdesk_right.subtree "
                           "ORDER BY holder.dotted_key, over.dotted_key");
    QList<std::pair<QString, QString>> rights;
    int rc = s.step();
    for (; rc == SQLITE_ROW; rc = s.step())
        rights.append({s.text(0), s.text(1)});
    if (rc != SQLITE_DONE)
        return R::failure(d->error(rc, u"reading helpdesk rights"_s));
    return R::success(rights);
}

// Does not call check first: an unknown user is answered with false like a wrong password, so the
// caller does not learn which it was. Only a store error is a failure.
Result<bool> DirectoryStore::verifyPassword(qint64 userId, const QString& password) const
{
    auto s = d->db.prepare("SELECT password_hash FROM account WHERE entry = ?1");
    s.bind(1, userId);
    const int rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Result<bool>::failure(d->error(rc, u"reading a password hash"_s));
    // A missing user or hash still goes through the hashing, against a stand-in.
    const QByteArray hash = rc == SQLITE_ROW ? s.text(0).toLatin1() : QByteArray();
    // The qualified name picks the free function that compares a password with a hash;
    // unqualified, the call would find the members of this name.
    return Result<bool>::success(directory::verifyPassword(password, hash));
}

Result<bool> DirectoryStore::verifyPassword(const QString& name, const QString& password) const
{
    auto user = findByName(name);
    // A name that is unknown, ambiguous or malformed goes on to the hashing and is answered as a
    // wrong password. Other failures, such as an unreadable store, are reported, so a fault is not
    // taken for a bad login.
    if (!user.ok() && user.code != ErrorCode::NotFound && user.code != ErrorCode::Ambiguous
        && user.code != ErrorCode::InvalidInput)
        return Result<bool>::failure(user.status());
    // Only users have a password. A group, like a failed lookup, goes on as entry 0, the number
    // this code uses for "no entry", so the hashing still runs.
    const bool isUser = user.ok() && user.value->entryClass == EntryClass::User;
    return verifyPassword(isUser ? user.value->id : qint64(0), password);
}

Status DirectoryStore::resetIntruderLockout(qint64 userId, const QString& ticket)
{
    return d->write(
        [&]() -> Status {
            if (Status st = d->check(userId, EntryClass::User); !st.ok())
                return st;
            // The lock, the count and the address are cleared together; with the count left
            // standing, the account would be unlocked but still show the old attempts.
            auto s = d->db.prepare("UPDATE account SET intruder_locked = 0, intruder_attempts = 0, "
                                   "intruder_address = '' WHERE entry = ?1");
            s.bind(1, userId);
            return d->db.run(s, u"resetting an intruder lockout"_s);
        },
        ticket);
}

// Hands changeCounter the two statements and the rule; the check, the transaction and the ticket
// are handled there. The same ticket a second time adds nothing and still succeeds.
Status DirectoryStore::addGraceLogin(qint64 userId, const QString& ticket)
{
    return d->changeCounter(
        userId, "SELECT grace_limit, grace_remaining FROM account WHERE entry = ?1",
        "UPDATE account SET grace_remaining = ?1 WHERE entry = ?2",
        [](const Entry& user, const Statement& s) {
            // Column 0 is the limit and column 1 the remaining count, in the order of the select
            // above.
            return nextGraceRemaining(user.dotted, optionalInt(s, 0), static_cast<int>(s.integer(1)));
        },
        ticket);
}

// Raises max_logins by one through nextConcurrentLimitUp. The limit is read inside the
// transaction, so the caller does not pass a value that may be out of date.
Status DirectoryStore::addConcurrentLogin(qint64 userId, const QString& ticket)
{
    return d->changeCounter(
        userId, "SELECT max_logins FROM account WHERE entry = ?1",
        "UPDATE account SET max_logins = ?1 WHERE entry = ?2",
        [](const Entry& user, const Statement& s) { return nextConcurrentLimitUp(user.dotted, optionalInt(s, 0)); },
        ticket);
}

// The counterpart of addConcurrentLogin, with the same statements and only the rule exchanged;
// from a limit of 1 it returns the refusal and stores nothing.
Status DirectoryStore::subtractConcurrentLogin(qint64 userId, const QString& ticket)
{
    return d->changeCounter(
        userId, "SELECT max_logins FROM account WHERE entry = ?1",
        "UPDATE account SET max_logins = ?1 WHERE entry = ?2",
        [](const Entry& user, const Statement& s) { return nextConcurrentLimitDown(user.dotted, optionalInt(s, 0)); },
        ticket);
}

// Checks the length, hashes and only then writes. The minimum length comes from a read before the
// lock, and whether the user exists is tested again under it.
Status DirectoryStore::setPassword(qint64 userId, const QString& password, const QString& ticket, bool mustChange)
{
    // write refuses a read-only store before it would call its work, so an empty function does no
    // harm here. The caller gets the usual message without waiting for the hashing.
    if (d->mode == Mode::ReadOnly)
        return d->write({});
    auto state = accountState(userId);
    if (!state.ok())
        return state.status();
    // The length comes from the shared protocol rule and not from password.size(), so what counts
    // as long enough is decided in one place.
    const int length = protocol::passwordLength(password);
    if (length < state.value->minimumPasswordLength)
        return Status::failure(ErrorCode::PasswordTooShort,
                               u"The password is too short; this user needs at least %1 characters."_s.arg(
                                   state.value->minimumPasswordLength));
    // Hash before taking the write lock: hashing is slow on purpose.
    auto hash = hashPassword(password);
    if (!hash.ok())
        return hash.status();
    return d->write(
        [&]() -> Status {
            // The user may have been removed while the password was being hashed. The UPDATE would
            // then change no row and still succeed, so the check has to run again here.
            if (Status st = d->check(userId, EntryClass::User); !st.ok())
                return st;
            // The numbers decide which value goes where, so ?4 may stand before ?3.
            // password_must_change is there because opening for writing brings older stores up to
            // date.
            auto s = d->db.prepare("UPDATE account SET password_hash = ?1, password_changed = ?2, "
                                   "password_must_change = ?4 WHERE entry = ?3");
            // The hash goes in as Latin-1 text, and verifyPassword turns it back with toLatin1;
            // the two conversions have to stay a pair.
            s.bind(1, QString::fromLatin1(*hash.value)).bind(2, now()).bind(3, userId);
            s.bind(4, qint64(mustChange ? 1 : 0));
            return d->db.run(s, u"storing a password"_s);
        },
        ticket);
}

// Checks both numbers by class, then inserts. Adding someone who is already a member changes
// nothing and succeeds, so the call may be repeated.
Status DirectoryStore::addMember(qint64 groupId, qint64 userId, const QString& ticket)
{
    return d->write(
        [&]() -> Status {
            if (Status st = d->check(groupId, EntryClass::Group); !st.ok())
                return st;
            if (Status st = d->check(userId, EntryClass::User); !st.ok())
                return st;
            // IGNORE covers only a membership that is already there. It would not report a user
            // placed where a group belongs, which is why both classes are checked first.
            auto s = d->db.prepare("INSERT OR IGNORE INTO membership(grp, member) VALUES (?1, ?2)");
            s.bind(1, groupId).bind(2, userId);
            return d->db.run(s, u"adding a group member"_s);
        },
        ticket);
}

// Does the checks of addMember within a single statement: an unknown key or an entry of the wrong
// class selects no row. False therefore means "nothing added", which includes a user who was a
// member already. The key must already be in nameKey form.
Result<bool> DirectoryStore::addMemberByKey(qint64 groupId, const QString& typedKey)
{
    bool added = false;
    const Status s = d->write([&]() -> Status {
        auto ins = d->db.prepare("INSERT OR IGNORE INTO membership(grp, member) SELECT g.id, u.id FROM entry g, entry u "
                                 "WHERE g.id = ?1 AND g.class = 'group' AND u.typed_key = ?2 AND u.class = 'user'");
        ins.bind(1, groupId).bind(2, typedKey);
        if (Status st = d->db.run(ins, u"adding a group member"_s); !st.ok())
            return st;
        // Counts the rows of the latest insert, so it has to be read before another statement
        // changes something.
        added = sqlite3_changes(d->db.handle()) > 0;
        return Status::success();
    });
    if (!s.ok())
        return Result<bool>::failure(s);
    return Result<bool>::success(added);
}

// Adds up to MembersPerStatement users and returns how many were new. Unknown keys, entries that
// are not users and existing members do not count, so a result below the number of keys is not in
// itself an error.
Result<int> DirectoryStore::addMembersByKeys(qint64 groupId, const QStringList& typedKeys)
{
    using R = Result<int>;
    // An empty list is refused because the unused places are filled with its first key.
    if (typedKeys.isEmpty() || typedKeys.size() > MembersPerStatement)
        return R::failure(ErrorCode::InvalidInput, u"From 1 to %1 members are added at once."_s.arg(MembersPerStatement));
    // One statement of a fixed size, prepared once: the list is filled up with
    // its first key, which adds nothing a second time.
    static const std::string sql = [] {
        std::string text = "INSERT OR IGNORE INTO membership(grp, member) SELECT g.id, u.id FROM entry g, entry u "
                           "WHERE g.id = ?1 AND g.class = 'group' AND u.class = 'user' AND u.typed_key IN (?2";
        // ?1 is the group and ?2 the first key, so key i stands at ?(i + 2) and the second key is
        // ?3.
        for (int i = 1; i < MembersPerStatement; ++i)
            text += ", ?" + std::to_string(i + 2);
        return text + ")";
    }();
    int added = 0;
    const Status s = d->write([&]() -> Status {
        auto ins = d->db.prepare(sql);
        ins.bind(1, groupId);
        // With 3 keys, ?2 to ?4 take them and each later place takes key 0 again. Repeats in an IN
        // list select the user once, so they do not alter the count.
        for (int i = 0; i < MembersPerStatement; ++i)
            ins.bind(i + 2, typedKeys.at(i < typedKeys.size() ? i : 0));
        if (Status st = d->db.run(ins, u"adding group members"_s); !st.ok())
            return st;
        added = sqlite3_changes(d->db.handle());
        return Status::success();
    });
    if (!s.ok())
        return R::failure(s);
    return R::success(added);
}

// Both entries must exist and be of the right class, but the membership need not: removing someone
// who is not a member deletes no row and succeeds.
Status DirectoryStore::removeMember(qint64 groupId, qint64 userId, const QString& ticket)
{
    return d->write(
        [&]() -> Status {
            if (Status st = d->check(groupId, EntryClass::Group); !st.ok())
                return st;
            if (Status st = d->check(userId, EntryClass::User); !st.ok())
                return st;
            auto s = d->db.prepare("DELETE FROM membership WHERE grp = ?1 AND member = ?2");
            s.bind(1, groupId).bind(2, userId);
            return d->db.run(s, u"removing a group member"_s);
        },
        ticket);
}

Result<bool> DirectoryStore::wasApplied(const QString& ticket) const
{
    // Changes without a ticket are not recorded, so there is nothing to look up.
    if (ticket.isEmpty())
        return Result<bool>::success(false);
    // False can also mean that the change is older than TicketRetention, since opening for writing
    // deletes such tickets.
    return d->ticketRecorded(ticket);
}

// Fills a NewEntry without attributes or account settings, so the rules for names and parents are
// kept in the other overload alone.
Result<Entry> DirectoryStore::addEntry(EntryClass entryClass, const QString& cn, qint64 parent)
{
    NewEntry e;
    e.entryClass = entryClass;
    e.cn = cn;
    e.parent = parent;
    return addEntry(e);
}

// Checks what needs no database first, then in one transaction reads the parent, builds the names
// and stores the entry, its account and its attributes. A failure at a later step undoes the
// earlier ones, so no entry stays behind without its account.
Result<Entry> DirectoryStore::addEntry(const NewEntry& entry)
{
    using R = Result<Entry>;
    QString why;
    // The reason is a clause such as "a name is empty"; the first letter is raised and a full stop
    // added, which gives "A name is empty."
    if (!isValidShortName(entry.cn, &why))
        return R::failure(ErrorCode::InvalidInput, why.left(1).toUpper() + why.mid(1) + u'.');
    QStringList keys;
    for (const Attribute& a : entry.attributes) {
        const QString key = lowerName(a.name);
        if (!validAttributeName(key))
            return R::failure(badAttributeName(a.name));
        // One key is appended per attribute, in the same order, because insertAttributes pairs the
        // two lists by index.
        keys.append(key);
    }
    // Account settings given for something other than a user are refused further down, where the
    // dotted name for the message is known.
    if (entry.account && entry.entryClass == EntryClass::User) {
        if (Status s = checkAccountState(*entry.account); !s.ok())
            return R::failure(s);
    }
    // Filled inside the transaction but returned only after the commit, so a caller does not
    // receive the number of an entry that was rolled back.
    Entry created;
    const Status s = d->write([&]() -> Status {
        QString parentTyped;
        QString parentDotted;
        // Together with the test in the other branch this keeps one shape: organizations stand at
        // the top and only there.
        if (entry.parent == 0) {
            if (entry.entryClass != EntryClass::Organization)
                return Status::failure(
                    ErrorCode::InvalidInput,
                    u"%1 needs a parent; only an organization can stand at the top of the tree."_s.arg(entry.cn));
        } else {
            // Read under the write lock, so the parent cannot be removed or changed between this
            // check and the insert that copies its names.
            auto p = d->require(entry.parent, std::nullopt);
            if (!p.ok())
                return p.status();
            // Users and groups are always leaves, so only organizations and units can be parents.
            if (p.value->entryClass == EntryClass::User || p.value->entryClass == EntryClass::Group)
                return Status::failure(
                    ErrorCode::InvalidInput,
                    u"%1 cannot hold other entries, so %2 cannot be placed under it."_s.arg(p.value->dotted, entry.cn));
            if (entry.entryClass == EntryClass::Organization)
                return Status::failure(ErrorCode::InvalidInput,
                                       u"The organization %1 must stand at the top of the tree."_s.arg(entry.cn));
            parentTyped = p.value->typed;
            parentDotted = p.value->dotted;
        }
        // The parent's names are stored whole, so the new names are the new level put before them.
        const QString ownTyped = namingType(entry.entryClass) + u'=' + entry.cn;
        created.entryClass = entry.entryClass;
        created.cn = entry.cn;
        // A unit ORCHARD below OU=HQ.O=ACME gets OU=ORCHARD.OU=HQ.O=ACME as its typed name and
        // ORCHARD.HQ.ACME as its dotted name.
        created.typed = entry.parent == 0 ? ownTyped : ownTyped + u'.' + parentTyped;
        created.dotted = entry.parent == 0 ? entry.cn : entry.cn + u'.' + parentDotted;
        created.parent = entry.parent;
        if (entry.account && entry.entryClass != EntryClass::User)
            return Status::failure(ErrorCode::NotApplicable, u"%1 is not a user."_s.arg(created.dotted));
        if (entry.isProtected && entry.entryClass != EntryClass::Group)
            return Status::failure(ErrorCode::NotApplicable, u"%1 is not a group."_s.arg(created.dotted));

        const QString cnKey = nameKey(entry.cn);
        const QString dottedKey = nameKey(created.dotted);
        auto ins = d->db.prepare(
            "INSERT INTO entry(parent, class, cn, cn_key, typed, typed_key, dotted, dotted_key, protected, rcn_key, "
            "rdotted_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        // The top is stored as null and not 0, since foreign keys are on and no entry has the
        // number 0; the climb in hasHelpdeskRights also stops at null.
        if (entry.parent == 0)
            ins.bindNull(1);
        else
            ins.bind(1, entry.parent);
        ins.bind(2, className(entry.entryClass)).bind(3, entry.cn).bind(4, cnKey).bind(5, created.typed);
        ins.bind(6, nameKey(created.typed)).bind(7, created.dotted).bind(8, dottedKey);
        // The reversed keys turn a search by ending into one by beginning. Entries of one subtree
        // share the end of their dotted names, so in rdotted_key they lie side by side, which
        // listAccounts and findUsersWithin use.
        ins.bind(9, qint64(entry.isProtected)).bind(10, search::reversedKey(cnKey));
        ins.bind(11, search::reversedKey(dottedKey));
        // Stepped directly because the result code is needed. Its low byte is the primary code:
        // 2067, a broken UNIQUE rule, gives 19, which is SQLITE_CONSTRAINT.
        if (const int rc = ins.step(); rc != SQLITE_DONE) {
            // The name is taken: say by which entry, as it is spelled there.
            if ((rc & 0xff) == SQLITE_CONSTRAINT) {
                // If no entry has this dotted name, the constraint was a different one, and the
                // general error below reports it.
                if (auto clash = d->findOne(EntryByDotted, dottedKey, created.dotted); clash.ok())
                    return Status::failure(ErrorCode::InvalidInput,
                                           u"An entry named %1 already exists."_s.arg(clash.value->dotted));
            }
            return d->error(rc, u"adding %1"_s.arg(created.dotted));
        }
        // Taken right after the insert, because the account and attribute rows added next can
        // change the last row number of the connection.
        created.id = sqlite3_last_insert_rowid(d->db.handle());
        if (entry.entryClass == EntryClass::User) {
            // A user given without settings still gets a row, with the defaults of AccountState.
            // accountState and changeCounter count on finding one.
            const AccountState a = entry.account.value_or(AccountState{});
            // No password column is filled here. A password is set through setPassword, which
            // hashes it and notes the time of the change.
            auto acc = d->db.prepare(
                "INSERT INTO account(entry, login_disabled, login_expiration, password_required, password_unique, "
                "password_expiration, password_min_length, grace_limit, grace_remaining, intruder_locked, "
                "intruder_attempts, intruder_address, max_logins, login_time, last_login_time) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
            acc.bind(1, created.id).bind(2, qint64(a.loginDisabled)).bind(3, a.loginExpirationTime);
            acc.bind(4, qint64(a.passwordRequired)).bind(5, qint64(a.passwordUniqueRequired));
            acc.bind(6, a.passwordExpirationTime).bind(7, qint64(a.minimumPasswordLength)).bind(8, a.graceLimit);
            acc.bind(9, qint64(a.graceRemaining)).bind(10, qint64(a.lockedByIntruder));
            acc.bind(11, qint64(a.intruderAttempts)).bind(12, a.intruderAddress).bind(13, a.maxConcurrentLogins);
            acc.bind(14, a.loginTime).bind(15, a.lastLoginTime);
            if (Status st = d->db.run(acc, [&] { return u"adding the account of %1"_s.arg(created.dotted); }); !st.ok())
                return st;
        }
        // Runs last because the rows need the number of the new entry.
        return d->insertAttributes(created.id, entry.attributes, keys);
    });
    if (!s.ok())
        return R::failure(s);
    return R::success(created);
}

// Replaces the whole list of values: the old rows are deleted and the new ones stored in one
// transaction, so readers see either list but no mixture. An empty list removes the attribute.
Status DirectoryStore::setValues(qint64 id, const QString& name, const QStringList& values)
{
    const QString key = name.toLower();
    if (!validAttributeName(key))
        return badAttributeName(name);
    return d->write([&]() -> Status {
        if (Status st = d->check(id, std::nullopt); !st.ok())
            return st;
        // Deleting first also frees the positions, which the new values number again from 0.
        auto del = d->db.prepare("DELETE FROM attribute WHERE entry = ?1 AND name = ?2");
        del.bind(1, id).bind(2, key);
        if (Status s = d->db.run(del, [&] { return u"replacing attribute %1"_s.arg(name); }); !s.ok())
            return s;
        return d->insertValues(id, key, values, name);
    });
}

// Writes the whole set of settings, so a caller who wants to change one should start from what
// accountState returned. hasPassword and passwordMustChange are not stored from here; setPassword
// governs both.
Status DirectoryStore::setAccountState(qint64 userId, const AccountState& a)
{
    // Done before the transaction because it looks only at the values given, so a bad setting
    // takes no lock.
    if (Status s = checkAccountState(a); !s.ok())
        return s;
    return d->write([&]() -> Status {
        // An UPDATE that matches no row succeeds, so without this check settings for a missing
        // user would be lost with no error.
        if (Status st = d->check(userId, EntryClass::User); !st.ok())
            return st;
        auto s = d->db.prepare(
            "UPDATE account SET login_disabled = ?1, login_expiration = ?2, password_required = ?3, "
            "password_unique = ?4, password_expiration = ?5, password_min_length = ?6, grace_limit = ?7, "
            "grace_remaining = ?8, intruder_locked = ?9, intruder_attempts = ?10, intruder_address = ?11, "
            "max_logins = ?12, login_time = ?13, last_login_time = ?14 WHERE entry = ?15");
        s.bind(1, qint64(a.loginDisabled)).bind(2, a.loginExpirationTime).bind(3, qint64(a.passwordRequired));
        s.bind(4, qint64(a.passwordUniqueRequired)).bind(5, a.passwordExpirationTime);
        s.bind(6, qint64(a.minimumPasswordLength)).bind(7, a.graceLimit).bind(8, qint64(a.graceRemaining));
        s.bind(9, qint64(a.lockedByIntruder)).bind(10, qint64(a.intruderAttempts)).bind(11, a.intruderAddress);
        s.bind(12, a.maxConcurrentLogins).bind(13, a.loginTime).bind(14, a.lastLoginTime).bind(15, userId);
        return d->db.run(s, u"storing account settings"_s);
    });
}

Status DirectoryStore::setProtectedGroup(qint64 groupId, bool isProtected)
{
    // The class is tested in the same transaction as the change, so the mark cannot land on an
    // entry that is not a group.
    return d->write([&]() -> Status {
        if (Status st = d->check(groupId, EntryClass::Group); !st.ok())
            return st;
        auto s = d->db.prepare("UPDATE entry SET protected = ?1 WHERE id = ?2");
        s.bind(1, qint64(isProtected)).bind(2, groupId);
        return d->db.run(s, u"marking a protected group"_s);
    });
}

// The holder must be a user, while the subtree may be an entry of any class; on a user or group,
// which hold nothing below them, the right covers that entry alone. Granting the same right again
// changes nothing and succeeds.
Status DirectoryStore::grantHelpdeskRights(qint64 operatorId, qint64 subtreeId)
{
    return d->write([&]() -> Status {
        if (Status st = d->check(operatorId, EntryClass::User); !st.ok())
            return st;
        if (Status st = d->check(subtreeId, std::nullopt); !st.ok())
            return st;
        auto s = d->db.prepare("INSERT OR IGNORE INTO helpdesk_right(operator, subtree) VALUES (?1, ?2)");
        s.bind(1, operatorId).bind(2, subtreeId);
        return d->db.run(s, u"granting helpdesk rights"_s);
    });
}

Status DirectoryStore::updateStatistics()
{
    // A sample of each index is enough for the planner and keeps this quick on a large tree.
    return d->write([&]() { return d->db.exec("PRAGMA analysis_limit = 1000; ANALYZE", u"gathering statistics"_s); });
}

// Several lookups made from the work see one state of the store, even if another program commits
// in between. Changes tried from inside are refused by write.
Status DirectoryStore::readTransaction(const std::function<Status()>& work) const
{
    return d->read(work);
}

// Store methods called from the work join this transaction. The work has to return their failures,
// because a success commits whatever was done up to then.
Status DirectoryStore::transaction(const std::function<Status()>& work, const QString& ticket)
{
    return d->write(work, ticket);
}

Status DirectoryStore::bulkLoad(const std::function<Status()>& work)
{
    // A new file that nobody else has open is thrown away whole when the load
    // fails (the importer builds beside the target and renames only a complete
    // store), so the load needs no journal on disk and no waiting for the disk
    // at each spill of the cache: the rollback journal stays in memory and the
    // file is flushed once, when the log is switched on again at the end.
    // Its rows refer only to entries that the store's own checks (a parent,
    // a group, a member, a holder of rights must exist, and be of the right
    // class) found there or that the load itself just added, so the foreign
    // keys need no second look for every row.
    const bool unjournaled = d->fresh;
    // Cleared at once, so a second load on the same object runs with the journal even if the first
    // one failed.
    d->fresh = false;
    // Done before write begins its transaction, because inside one SQLite ignores a change of
    // foreign_keys and does not switch between these journal modes or allow a change of
    // synchronous.
    if (unjournaled) {
        // The indexes are built at the end by sorting, which SQLite shares
        // out to a second thread when it may.
        if (Status s = d->db.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; "
                                  "PRAGMA threads = 2",
                                  u"preparing it for an import"_s);
            !s.ok())
            return s;
    }
    // Drops, load and rebuilding form one transaction, so on a store that is not fresh a failed
    // load also brings back the dropped indexes and triggers.
    Status loaded = d->write([&]() -> Status {
        // The definitions come from the schema itself, so they are built again
        // exactly as they were; the indexes behind UNIQUE and primary keys
        // (which have no SQL of their own) stay and keep checking. The
        // triggers that keep the search keys go too: the keys are made from
        // the attributes in one statement at the end.
        QList<QPair<QByteArray, QByteArray>> indexes;
        QList<QPair<QByteArray, QByteArray>> triggers;
        {
            // The inner block ends this statement before the drops begin, so no reading of the
            // schema is open while the schema changes.
            auto s = d->db.prepare(
                "SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL");
            // Names and definitions are copied, since the text of a column is valid only until the
            // next step.
            while (s.step() == SQLITE_ROW)
                (s.utf8(0) == "trigger" ? triggers : indexes)
                    .append({s.utf8(1).toByteArray(), s.utf8(2).toByteArray()});
            // The loop also stops on an error. Going on with half a list would leave some indexes
            // in place, slowing the load, so the load is given up instead.
            if (s.rc() != SQLITE_DONE)
                return d->db.error(s.rc(), u"reading its indexes"_s);
        }
        // Only the names are used here; the definitions are kept for the end. as_const stops the
        // loop from detaching the Qt list and copying it.
        for (const auto& [name, definition] : std::as_const(triggers)) {
            const QByteArray drop = "DROP TRIGGER \"" + name + '"';
            if (Status st = d->db.exec(drop.constData(), u"preparing it for an import"_s); !st.ok())
                return st;
        }
        for (const auto& [name, definition] : std::as_const(indexes)) {
            const QByteArray drop = "DROP INDEX \"" + name + '"';
            if (Status st = d->db.exec(drop.constData(), u"preparing it for an import"_s); !st.ok())
                return st;
        }
        // The work runs without the named indexes: lookups by typed or dotted key that rest on a
        // UNIQUE rule stay quick, while a statement with INDEXED BY on a dropped index fails.
        if (Status st = work(); !st.ok())
            return st;
        // Without triggers there was nothing that would have kept the search keys up to date, so
        // there is nothing to make up for.
        if (!triggers.isEmpty()) {
            if (Status st = schema::rebuildFindKeys(d->db); !st.ok())
                return st;
        }
        // Built after the rows and the search keys are in place, so each index is made in one go
        // and not row by row.
        for (const auto& [name, definition] : std::as_const(indexes)) {
            if (Status st = d->db.exec(definition.constData(), u"building its indexes"_s); !st.ok())
                return st;
        }
        // The triggers come last so that they act only on later changes; the keys of the loaded
        // rows have just been made.
        for (const auto& [name, definition] : std::as_const(triggers)) {
            if (Status st = d->db.exec(definition.constData(), u"building its indexes"_s); !st.ok())
                return st;
        }
        return Status::success();
    });
    // Runs whether or not the load succeeded, and after its transaction has ended, so the
    // connection does not stay without foreign keys or flushing.
    if (unjournaled) {
        // Every later change is logged and waits for the disk again, and the
        // file says it is a store kept with a write-ahead log, as create() made it.
        const Status journaled = d->db.exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA journal_mode = WAL",
                                            u"switching on write-ahead logging"_s);
        // A failure of the load itself is kept, since it explains more than a failure to restore
        // the settings that follows it.
        if (loaded.ok() && !journaled.ok())
            loaded = journaled;
    }
    return loaded;
}

// ---- Lists of accounts in one state.

Result<AccountPage> DirectoryStore::listAccounts(const AccountFilter& filter) const
{
    using R = Result<AccountPage>;
    // The state first, through its partial index (only the accounts on the
    // list are in it); then the subtrees, as a range of the reversed dotted key.
    QByteArray sql =
        "SELECT e.id, e.class, e.cn, e.typed, e.dotted, e.parent, a.intruder_attempts, a.intruder_address, "
        "a.password_expiration, a.login_expiration, "
        "(SELECT value FROM attribute WHERE attribute.entry = e.id AND attribute.name = 'fullname' "
        "ORDER BY position LIMIT 1) "
        "FROM account a JOIN entry e ON e.id = a.entry WHERE ";
    // Each case adds one condition. The parameters ?1 and ?2 stand for now and until in each state
    // that uses them, which leaves the numbers from 3 on to the subtrees.
    switch (filter.state) {
    case AccountFilter::State::Locked: sql += "a.intruder_locked <> 0"; break;
    case AccountFilter::State::Disabled: sql += "a.login_disabled <> 0"; break;
    case AccountFilter::State::Expired:
        // An empty text means no date and sorts before each date, so without the test for ''
        // accounts that never expire would be listed. Dates are compared as text, so now must be
        // written in the same form as the stored values.
        sql += "((a.password_expiration <> '' AND a.password_expiration <= ?1) "
               "OR (a.login_expiration <> '' AND a.login_expiration <= ?1))";
        break;
    case AccountFilter::State::Expiring:
        // Begins just after now and includes until, so one date counts as expired or as expiring
        // but not both. An account can still be on both lists through its two dates.
        sql += "((a.password_expiration <> '' AND a.password_expiration > ?1 AND a.password_expiration <= ?2) "
               "OR (a.login_expiration <> '' AND a.login_expiration > ?1 AND a.login_expiration <= ?2))";
        break;
    }
    QList<QByteArray> subtrees;
    for (const QString& subtree : filter.subtrees) {
        const QByteArray key = nameKey(withoutLeadingDot(subtree.trimmed())).toUtf8();
        // A blank name or one holding "*" names no single subtree and is left out.
        if (!key.isEmpty() && !key.contains('*'))
            subtrees.append(search::reversedKey(QString::fromUtf8(key)).toUtf8());
    }
    // With no usable subtree the page is empty. Leaving the condition out instead would list the
    // accounts of the whole tree.
    if (subtrees.isEmpty())
        return R::success(AccountPage{});
    QByteArrayList within;
    for (qsizetype i = 0; i < subtrees.size(); ++i) {
        // Each subtree takes three parameters after the two dates: the first has ?3, ?4 and ?5,
        // the second ?6, ?7 and ?8.
        const QByteArray n = QByteArray::number(3 + 3 * i);
        within << "(e.rdotted_key = ?" + n + " OR (e.rdotted_key > ?" + QByteArray::number(4 + 3 * i)
                + " AND e.rdotted_key < ?" + QByteArray::number(5 + 3 * i) + "))";
    }
    // The number after the last subtree, for instance 9 when there are two.
    const qsizetype limitParam = 3 + 3 * subtrees.size();
    // The brackets around the joined ranges are needed: AND binds tighter than OR, so without them
    // the state would apply to the first subtree only.
    sql += " AND (" + within.join(" OR ") + ") ORDER BY e.dotted_key LIMIT ?" + QByteArray::number(limitParam);

    auto s = d->db.prepare(std::string_view(sql.constData(), size_t(sql.size())));
    // Both are bound in each state, even where the condition does not use them; SQLite counts
    // parameters up to the highest number, so ?1 and ?2 exist.
    s.bind(1, filter.now).bind(2, filter.until);
    for (qsizetype i = 0; i < subtrees.size(); ++i) {
        const QByteArray& r = subtrees.at(i);
        // "/" is the character right after ".", so the open range from r + "." to r + "/" holds
        // exactly the keys that continue below the subtree. For HQ.ACME, r is EMCA.QH: EMCA.QH.TI
        // (IT.HQ.ACME) lies inside and EMCA.QHX outside.
        s.bindUtf8(int(3 + 3 * i), r).bindUtf8(int(4 + 3 * i), r + '.').bindUtf8(int(5 + 3 * i), r + '/');
    }
    const int limit = std::max(filter.limit, 0);
    s.bind(int(limitParam), qint64(limit) + 1); // one more, to tell whether more exist
    AccountPage page;
    int rc = s.step();
    for (; rc == SQLITE_ROW; rc = s.step()) {
        // The extra row only sets more and is not listed. With a limit of 0 the first row already
        // ends the loop, leaving an empty page.
        if (page.accounts.size() == limit) {
            page.more = true;
            break;
        }
        ListedAccount a;
        a.entry.id = s.integer(0);
        // Set without reading column 1, since addEntry and changeCounter tie account rows to
        // users.
        a.entry.entryClass = EntryClass::User;
        a.entry.cn = s.text(2);
        a.entry.typed = s.text(3);
        a.entry.dotted = s.text(4);
        // Needs no test for null, because addEntry lets only organizations stand without a parent.
        a.entry.parent = s.integer(5);
        a.intruderAttempts = int(s.integer(6));
        a.intruderAddress = s.text(7);
        a.passwordExpiration = s.text(8);
        a.loginExpiration = s.text(9);
        a.fullName = s.text(10);
        page.accounts.append(a);
    }
    // A row as the last result is no error here: it is what the loop leaves behind when it stops
    // at the extra row.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return R::failure(d->error(rc, u"listing accounts"_s));
    return R::success(page);
}

// ---- Finding users by telephone number, mail address, full name or employee
// number (FindKeys.h, the find_key table of store format 3).

Result<SearchPage> DirectoryStore::findUsersWithin(find::Kind kind, const QString& pattern,
                                                   const QStringList& subtreeDottedNames, int limit) const
{
    using R = Result<SearchPage>;
    // Stores opened for reading keep their old format, and the find_key table came with format 3.
    // Without this test the statement would fail with a less helpful error.
    if (d->format < 3)
        return R::failure(ErrorCode::NotApplicable,
                          u"This directory store (format %1) keeps no keys to find users by; open it for writing "
                          "once to bring it up to date."_s.arg(d->format));
    // The pattern is brought into the same form as the stored keys of this kind, with "*" kept as
    // the wildcard.
    const QString k = find::key(kind, pattern);
    QString literal = k;
    literal.remove(u'*');
    // A pattern made only of stars, or one that leaves nothing once turned into a key, would match
    // each user, so it is refused.
    if (literal.isEmpty())
        return R::failure(ErrorCode::InvalidInput, u"The search text has nothing to look for besides \"*\"."_s);
    limit = std::max(limit, 0);

    // The key's longer literal end decides the range of an index to walk, as
    // name searches do; what lies between is the filter's.
    QList<QByteArray> texts;
    // Stores a value and returns its placeholder: the first call gives ?1, the next ?2. The
    // position in texts is the parameter number prepareSearch binds to, so nothing may be inserted
    // or removed in between.
    auto param = [&](const QByteArray& value) -> QByteArray {
        texts.append(value);
        return "?" + QByteArray::number(texts.size());
    };
    // Written into the statement directly, since it is the number of an enum value and not text
    // from the caller.
    QByteArrayList where{"f.kind = " + QByteArray::number(int(kind))};
    QByteArray index;
    const qsizetype firstStar = k.indexOf(u'*');
    // Without a star the key must match whole, which needs neither a range nor the filter.
    if (firstStar < 0) {
        where << "f.key = " + param(k.toUtf8());
        index = "find_key_key";
    } else {
        // For "555*12" the head is 555 and the tail 12. The head is longer, so the keys starting
        // with 555 are walked, and kestra_match then tests each against the whole pattern, the
        // tail included.
        const QByteArray head = k.left(firstStar).toUtf8();
        const QByteArray tail = k.mid(k.lastIndexOf(u'*') + 1).toUtf8();
        // Lengths are compared in UTF-8 bytes. On a tie the head is used, which spares reversing
        // the tail.
        if (!head.isEmpty() && head.size() >= tail.size()) {
            where << "f.key >= " + param(head);
            // An empty prefixEnd means there is no upper end to give, and the range then stays
            // open above.
            if (const QByteArray end = search::prefixEnd(head); !end.isEmpty())
                where << "f.key < " + param(end);
            index = "find_key_key";
        } else if (!tail.isEmpty()) {
            // For "*4417" the reversed keys starting with 7144 are walked, so an ending is found
            // as quickly as a beginning.
            const QByteArray rtail = search::reversedKey(QString::fromUtf8(tail)).toUtf8();
            where << "f.rkey >= " + param(rtail);
            if (const QByteArray end = search::prefixEnd(rtail); !end.isEmpty())
                where << "f.rkey < " + param(end);
            index = "find_key_rkey";
        } else {
            index = "find_key_key"; // "*X*": every key of the kind, filtered
        }
        where << "kestra_match(f.key, " + param(k.toUtf8()) + ")";
    }
    QByteArrayList within;
    for (const QString& subtree : subtreeDottedNames) {
        // Takes the same form as dotted_key; a name left empty would otherwise stand for the whole
        // tree, so it is skipped.
        const QByteArray s = nameKey(search::searchText(subtree)).toUtf8();
        if (s.isEmpty())
            continue;
        // Below the subtree: the dotted key ends in "." and the subtree's, so
        // the reversed key begins with that read backwards.
        const QByteArray below = search::reversedKey(QString::fromUtf8("." + s)).toUtf8();
        QByteArray range = "e.rdotted_key >= " + param(below);
        if (const QByteArray end = search::prefixEnd(below); !end.isEmpty())
            range += " AND e.rdotted_key < " + param(end);
        // The equality covers the subtree entry itself and the range what lies below. The dot in
        // the range keeps a unit whose name merely ends the same, such as XHQ beside HQ, outside.
        within << "(e.dotted_key = " + param(s) + " OR (" + range + "))";
    }
    // As in listAccounts, no usable subtree gives an empty page and not the whole directory.
    if (within.isEmpty())
        return R::success(SearchPage{});
    where << "e.class = 'user'"
          << "(" + within.join(" OR ") + ")";
    // A user with two matching numbers is one match.
    const QByteArray sql = "SELECT DISTINCT e.id, e.class, e.cn, e.typed, e.dotted, e.parent, e.dotted_key"
                           " FROM find_key f INDEXED BY "
        + index + " JOIN entry e ON e.id = f.entry WHERE " + where.join(" AND ")
        + " ORDER BY e.dotted_key, e.id LIMIT ?" + QByteArray::number(texts.size() + 1);
    // The limit goes to the number after the last text, which is also the number written into the
    // LIMIT above.
    search::Query q{sql, texts, qint64(limit) + 1}; // one more, to tell whether more exist
    auto s = d->prepareSearch(q);
    // readEntry takes the first six columns; the seventh, dotted_key, is there for the order.
    auto found = d->entries(s, u"finding users by %1"_s.arg(pattern));
    if (!found.ok())
        return R::failure(found.status());
    SearchPage page;
    page.entries = std::move(*found.value);
    // Compared before the extra row is cut off, since afterwards the size could not exceed the
    // limit.
    page.more = page.entries.size() > limit;
    if (page.more)
        page.entries.resize(limit);
    return R::success(page);
}

} // namespace directory
