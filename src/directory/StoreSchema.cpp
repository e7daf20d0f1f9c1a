// The store's tables, format by format.
#include "StoreSchema.h"

#include "FindKeys.h"
#include "SqlConnection.h"

#include <QDir>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace directory::schema {

namespace {

// Lays down the store's tables and raises older files to the current format, each format being SQL
// that adds to the one before. A new store runs the whole chain from Format1, while migrate joins
// it after the format the file already has. The format number is written as the last step of both,
// and readVersion later checks it together with the application id. The steps for formats 2 and 3
// call the kestra_ SQL functions, so these must be registered on the connection first, even for an
// empty store.
const char* const Format1 = R"sql(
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

// A new store runs the same steps as a migrated one, so both end with the same tables.
const char* const Format2Columns = R"sql(
ALTER TABLE entry ADD COLUMN rcn_key TEXT NOT NULL DEFAULT '';
ALTER TABLE entry ADD COLUMN rdotted_key TEXT NOT NULL DEFAULT '';
)sql";
// Rows that were there before the columns hold only the default '' in them; this gives them their
// real keys. In a new store there are no rows to change, but SQLite still refuses the statement if
// kestra_reverse is not registered.
const char* const Format2Keys = R"sql(
UPDATE entry SET rcn_key = kestra_reverse(cn_key), rdotted_key = kestra_reverse(dotted_key);
)sql";
// Made after the keys are filled, so each index is built once from the final values instead of
// being changed row by row during the UPDATE.
const char* const Format2Tables = R"sql(
CREATE INDEX entry_rcn ON entry(rcn_key);
CREATE INDEX entry_rdotted ON entry(rdotted_key);
CREATE TABLE applied_change(
  ticket TEXT PRIMARY KEY,
  at     INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX applied_change_at ON applied_change(at);
)sql";

// The keys that find users by telephone number, mail address, full name or
// employee number (FindKeys.h): one row per value of those attributes, kept in
// step by triggers, so no writer has to remember them. `kind` is find::Kind.
const char* const Format3 = R"sql(
CREATE TABLE find_key(
  entry    INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  name     TEXT NOT NULL,
  position INTEGER NOT NULL,
  kind     INTEGER NOT NULL,
  key      TEXT NOT NULL,
  rkey     TEXT NOT NULL,
  PRIMARY KEY (entry, name, position)
) WITHOUT ROWID;
CREATE INDEX find_key_key ON find_key(kind, key);
CREATE INDEX find_key_rkey ON find_key(kind, rkey);
CREATE TRIGGER find_key_added AFTER INSERT ON attribute WHEN kestra_find_kind(NEW.name) IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO find_key(entry, name, position, kind, key, rkey)
    VALUES (NEW.entry, NEW.name, NEW.position, kestra_find_kind(NEW.name),
            kestra_find_key(kestra_find_kind(NEW.name), NEW.value),
            kestra_reverse(kestra_find_key(kestra_find_kind(NEW.name), NEW.value)));
END;
CREATE TRIGGER find_key_removed AFTER DELETE ON attribute
BEGIN
  DELETE FROM find_key WHERE entry = OLD.entry AND name = OLD.name AND position = OLD.position;
END;
CREATE TRIGGER find_key_changed AFTER UPDATE OF value ON attribute WHEN kestra_find_kind(NEW.name) IS NOT NULL
BEGIN
  UPDATE find_key SET key = kestra_find_key(kind, NEW.value), rkey = kestra_reverse(kestra_find_key(kind, NEW.value))
    WHERE entry = NEW.entry AND name = NEW.name AND position = NEW.position;
END;
)sql";

// Every key made again from the attributes: once when a store comes to format
// 3, and once at the end of a bulk load, instead of by a trigger for each row.
// Only the attributes that have keys are looked at.
QByteArray findKeysFromAttributes()
{
    // The DELETE lets this run again and again: old rows left in place would collide with the new
    // ones on the primary key (entry, name, position). The inner SELECT names the kind `k`, which
    // both key functions and the last filter then use.
    return QByteArray(R"sql(
DELETE FROM find_key;
INSERT INTO find_key(entry, name, position, kind, key, rkey)
  SELECT entry, name, position, k, kestra_find_key(k, value), kestra_reverse(kestra_find_key(k, value))
  FROM (SELECT entry, name, position, value, kestra_find_kind(name) AS k FROM attribute WHERE name IN )sql")
        + find::attributeNamesSql() + ") WHERE k IS NOT NULL;";
}

// Format 4: a password the helpdesk set that the user must change before the
// next login is accepted.
const char* const Format4 = R"sql(
ALTER TABLE account ADD COLUMN password_must_change INTEGER NOT NULL DEFAULT 0;
)sql";

Status setVersion(sql::Connection& db, int version)
{
    const QByteArray pragma = "PRAGMA user_version = " + QByteArray::number(version);
    return db.exec(pragma.constData(), u"recording the format version"_s);
}

Status toFormat2(sql::Connection& db)
{
    const QString doing = u"bringing it to store format 2"_s;
    // The order matters: the UPDATE needs the new columns, and the indexes come after the keys. A
    // failure returns at once and leaves the undoing to the caller's transaction.
    for (const char* step : {Format2Columns, Format2Keys, Format2Tables}) {
        if (Status s = db.exec(step, doing); !s.ok())
            return s;
    }
    return Status::success();
}

} // namespace

Status create(sql::Connection& db, const QString& treeName, const QString& createdAt)
{
    // The tables are made without IF NOT EXISTS, so calling this on a file that already has them
    // fails here and changes none of them.
    if (Status s = db.exec(Format1, u"creating its tables"_s); !s.ok())
        return s;
    if (Status s = toFormat2(db); !s.ok())
        return s;
    if (Status s = db.exec(Format3, u"creating its tables"_s); !s.ok())
        return s;
    if (Status s = db.exec(Format4, u"creating its tables"_s); !s.ok())
        return s;
    if (Status s = rebuildFindKeys(db); !s.ok())
        return s;
    if (Status s = ensureListIndexes(db); !s.ok())
        return s;
    // One INSERT writes both rows, so a store never has its tree name without its creation time.
    auto meta = db.prepare("INSERT INTO meta(key, value) VALUES ('tree', ?1), ('created', ?2)");
    meta.bind(1, treeName).bind(2, createdAt);
    if (Status s = db.run(meta, u"recording the tree name"_s); !s.ok())
        return s;
    // This is the mark readVersion looks for first; a file without it is refused whatever its
    // tables are.
    const QByteArray id = "PRAGMA application_id = " + QByteArray::number(ApplicationId);
    if (Status s = db.exec(id.constData(), u"recording the format version"_s); !s.ok())
        return s;
    // Last, so that a file gets the current number only after every step before it has succeeded.
    return setVersion(db, Version);
}

Result<int> readVersion(sql::Connection& db)
{
    using R = Result<int>;
    const QString file = QDir::toNativeSeparators(db.path());
    auto pragmaInt = [&](const char* sql) -> Result<qint64> {
        auto s = db.prepare(sql);
        // SQLite does not read the file's header when opening it but at the first use. A file that
        // is no database at all therefore fails at this step, and error() reports it as Corrupt.
        const int rc = s.step();
        if (rc != SQLITE_ROW)
            return Result<qint64>::failure(db.error(rc, u"reading its header"_s));
        return Result<qint64>::success(s.integer(0));
    };
    auto appId = pragmaInt("PRAGMA application_id");
    if (!appId.ok())
        return R::failure(appId.status());
    // Checked before the version, because another program may use user_version for numbers of its
    // own, which would mean nothing here.
    if (*appId.value != ApplicationId)
        return R::failure(ErrorCode::Corrupt, u"The file %1 is not a directory store."_s.arg(file));
    auto version = pragmaInt("PRAGMA user_version");
    if (!version.ok())
        return R::failure(version.status());
    // With Version at 4, a file marked 5 is refused here as newer, 1 to 4 are accepted, and 0
    // falls to the test below.
    if (*version.value > Version)
        return R::failure(ErrorCode::NewerVersion,
                          u"The directory store %1 was written by a newer version of Kestra (store format %2; this "
                          "program reads format %3 and older). Use the newer version."_s.arg(file)
                              .arg(*version.value)
                              .arg(Version));
    // 0 is what SQLite reports when user_version was never set.
    if (*version.value < 1)
        return R::failure(ErrorCode::Corrupt, u"The directory store %1 has no valid format version."_s.arg(file));
    return R::success(static_cast<int>(*version.value));
}

// Runs only the steps the file lacks: from 1 it goes through formats 2, 3 and 4, from 2 through 3
// and 4, and from 3 it adds just the format 4 column.
Status migrate(sql::Connection& db, int from)
{
    // A current store has to stop here: the format 4 step would add a column it already has, which
    // SQLite refuses.
    if (from >= Version)
        return Status::success();
    if (from < 2) {
        if (Status s = toFormat2(db); !s.ok())
            return s;
    }
    if (from < 3) {
        if (Status s = db.exec(Format3, u"bringing it to store format 3"_s); !s.ok())
            return s;
        // The triggers just created act only on later changes, so attributes already in the file
        // get their keys here.
        if (Status s = db.exec(findKeysFromAttributes().constData(), u"bringing it to store format 3"_s); !s.ok())
            return s;
    }
    // Needs no test of its own while Version is 4, since whatever gets this far is older than 4. A
    // later format would need a `from < 4` here, like the steps above.
    if (Status s = db.exec(Format4, u"bringing it to store format 4"_s); !s.ok())
        return s;
    // The planner's statistics for the new indexes.
    if (Status s = db.exec("ANALYZE", u"bringing it up to date"_s); !s.ok())
        return s;
    return setVersion(db, Version);
}

// This is a DELETE followed by an INSERT. Outside a transaction, a failure of the second would
// leave find_key empty, so callers should hold one.
Status rebuildFindKeys(sql::Connection& db)
{
    return db.exec(findKeysFromAttributes().constData(), u"making its search keys"_s);
}

// ---- The indexes of the lists of accounts.

Status ensureListIndexes(sql::Connection& db)
{
    // SQLite uses a partial index only when the query's own WHERE implies the index's, so a list
    // has to ask for `intruder_locked <> 0` and the like in those terms. IF NOT EXISTS goes by
    // name alone: a changed definition needs a new name to reach stores that have the old index.
    return db.exec(R"sql(
CREATE INDEX IF NOT EXISTS account_locked ON account(entry) WHERE intruder_locked <> 0;
CREATE INDEX IF NOT EXISTS account_disabled ON account(entry) WHERE login_disabled <> 0;
CREATE INDEX IF NOT EXISTS account_password_expiration ON account(password_expiration)
  WHERE password_expiration <> '';
CREATE INDEX IF NOT EXISTS account_login_expiration ON account(login_expiration) WHERE login_expiration <> '';
)sql",
                   u"making the indexes of its lists"_s);
}

} // namespace directory::schema
