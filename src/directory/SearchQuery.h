// How a name search becomes one SQL statement that walks an index, whatever
// the planner's statistics say:
//   exact name      cn_key = ?            (or dotted_key)
//   prefix  U0123*  a range of cn_key     (entry_cn)
//   suffix  *1234   a range of rcn_key    (entry_rcn: the key read backwards)
//   A*B, *A*B*C     the range of the longer literal end, then a wildcard filter
//   *X*, *          the class index in name order (or the one subtree asked for),
//                   with the filter
// A subtree limits the result to the entries whose dotted name is the subtree's
// or ends in "." and the subtree's: a range of rdotted_key.
//
// Keys are compared byte by byte (UTF-8), so a prefix range is exact. Stores of
// the first format have no reversed keys; a search of one (read only: a store
// opened for writing is brought up to date) filters instead.
#pragma once

#include "DirectoryTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

struct sqlite3;

namespace directory::search {

// The entry columns every search returns, in the order readEntry expects.
inline constexpr char EntryColumns[] = "id, class, cn, typed, dotted, parent";

// The key read backwards, character by character: a suffix of the key is a
// prefix of this.
QString reversedKey(QStringView key);

// Whether `key` matches `pattern`, where "*" stands for any run of characters
// (none included) and every other character for itself.
bool wildcardMatch(QByteArrayView key, QByteArrayView pattern);

// The least byte string above every string that begins with `prefix`; empty
// when there is none (a prefix of 0xFF bytes only, which UTF-8 never has).
QByteArray prefixEnd(QByteArrayView prefix);

// A search text as the store compares it: without the leading "." of an
// absolute name, and a typed pattern (CN=J*.OU=SALES.O=ACME) read as its
// dotted form (J*.SALES.ACME). Empty when nothing is left to search for.
QString searchText(const QString& pattern);

struct Options
{
    std::optional<EntryClass> only;
    // Null: the whole tree. Otherwise only entries in one of these subtrees
    // (dotted names; none at all gives a statement that finds nothing).
    const QStringList* subtrees = nullptr;
    // At most this many rows (none: all).
    std::optional<qint64> limit;
    // "SELECT EXISTS (...)": whether anything matches.
    bool exists = false;
    // The format of the store file (search.cpp chooses the columns from it).
    int format = 2;
};

// A statement and its values: ?1 ... ?n are `texts` (UTF-8), and ?n+1 the
// limit when there is one.
struct Query
{
    QByteArray sql;
    QList<QByteArray> texts;
    std::optional<qint64> limit;
};

// The statement for `text` (from searchText, not empty).
Query build(const QString& text, const Options& options);

// Registers the store's SQL functions on a connection: kestra_match(key,
// pattern), which the searches' filters call, and kestra_reverse(key), which
// fills the reversed keys of an older store. Returns the SQLite result code.
int registerFunctions(sqlite3* db);

} // namespace directory::search
