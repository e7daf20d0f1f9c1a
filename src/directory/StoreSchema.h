// The store file's tables and its format versions: making a new store, reading
// a file's header (is it a store, and of a format this program reads), and
// bringing an older store up to the current format.
//
// Format 1: entries, attributes, accounts, memberships, helpdesk rights.
// Format 2: the short and dotted name keys also read backwards, with their
//           indexes (suffix searches walk an index), and the record of applied
//           changes (tickets).
// Format 3: the keys that find users by telephone, mail, full name or employee
//           number (find_key), kept by triggers on the attributes.
// Readers still read older files as they are; a store opened for writing is
// brought to the current format first.
#pragma once

#include "DirectoryTypes.h"

#include <QString>

namespace directory {
namespace sql {
class Connection;
}

namespace schema {

// Marks the file as ours, so another program's SQLite file is refused plainly.
inline constexpr int ApplicationId = 0x4B535444;
inline constexpr int Version = 4;

// The tables of a new, empty store in the current format, naming its tree.
// Runs inside the caller's write transaction.
Status create(sql::Connection& db, const QString& treeName, const QString& createdAt);

// The file's format version, or why the file is not a store this program reads
// (Corrupt, NewerVersion).
Result<int> readVersion(sql::Connection& db);

// Brings a store of format `from` up to Version. Runs inside the caller's write
// transaction, so a failure leaves the file as it was. The connection must have
// the store's SQL functions (search::registerFunctions).
Status migrate(sql::Connection& db, int from);

// The find_key rows made again from the attributes (what the triggers keep in
// step row by row), for a bulk load that sets the triggers aside.
Status rebuildFindKeys(sql::Connection& db);

// The indexes behind the agent's lists of accounts (locked, disabled, expiring):
// partial indexes that hold only the accounts on some list, made when missing.
// They change no format: a program that does not know them reads the file as before.
Status ensureListIndexes(sql::Connection& db);

} // namespace schema
} // namespace directory
