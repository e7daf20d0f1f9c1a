// Name searches as index ranges plus a wildcard filter.
#include "SearchQuery.h"

#include "DirectoryNames.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace directory::search {

namespace {

void matchFunction(sqlite3_context* context, int, sqlite3_value** args)
{
    const auto* key = sqlite3_value_text(args[0]);
    const auto* pattern = sqlite3_value_text(args[1]);
    if (!key || !pattern) {
        sqlite3_result_null(context);
        return;
    }
    const bool matched =
        wildcardMatch(QByteArrayView(reinterpret_cast<const char*>(key), sqlite3_value_bytes(args[0])),
                      QByteArrayView(reinterpret_cast<const char*>(pattern), sqlite3_value_bytes(args[1])));
    sqlite3_result_int(context, matched ? 1 : 0);
}

void reverseFunction(sqlite3_context* context, int, sqlite3_value** args)
{
    const auto* text = sqlite3_value_text(args[0]);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    const QByteArray reversed =
        reversedKey(QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_value_bytes(args[0]))).toUtf8();
    sqlite3_result_text(context, reversed.constData(), static_cast<int>(reversed.size()), SQLITE_TRANSIENT);
}

QByteArray reversedUtf8(const QByteArray& utf8)
{
    return reversedKey(QString::fromUtf8(utf8)).toUtf8();
}

} // namespace

QString reversedKey(QStringView key)
{
    QString out(key.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (qsizetype i = key.size(); i-- > 0;) {
        // A character outside the basic plane keeps its two halves in order.
        if (key[i].isLowSurrogate() && i > 0 && key[i - 1].isHighSurrogate()) {
            *to++ = key[i - 1];
            *to++ = key[i];
            --i;
        } else {
            *to++ = key[i];
        }
    }
    return out;
}

bool wildcardMatch(QByteArrayView key, QByteArrayView pattern)
{
    // Greedy, going back to the last "*" on a mismatch: each "*" only ever
    // moves forward, so the work stays within key length times pattern length.
    qsizetype k = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (k < key.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = k;
        } else if (p < pattern.size() && pattern[p] == key[k]) {
            ++p;
            ++k;
        } else if (star >= 0) {
            p = star + 1;
            k = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

QByteArray prefixEnd(QByteArrayView prefix)
{
    QByteArray end = prefix.toByteArray();
    while (!end.isEmpty() && static_cast<unsigned char>(end.back()) == 0xFF)
        end.chop(1);
    if (!end.isEmpty())
        end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

QString searchText(const QString& pattern)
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
    return text;
}

Query build(const QString& text, const Options& o)
{
    Query q;
    QByteArrayList where;
    QByteArray index; // the index the statement must walk; empty: the planner's choice among sure ones
    auto param = [&](const QByteArray& value) -> QByteArray {
        q.texts.append(value);
        return "?" + QByteArray::number(q.texts.size());
    };

    const bool dotted = text.contains(u'.');
    const QByteArray column = dotted ? "dotted_key" : "cn_key";
    const QByteArray reversedColumn = dotted ? "rdotted_key" : "rcn_key";
    const bool reversed = o.format >= 2;
    const QByteArray key = nameKey(text).toUtf8();
    bool scan = false;
    const bool onlyStars = key.count('*') == key.size();

    if (!key.contains('*')) {
        where << column + " = " + param(key);
        if (!dotted)
            index = "entry_cn";
    } else {
        const QList<QByteArray> pieces = key.split('*');
        const QByteArray& first = pieces.first();
        const QByteArray& last = pieces.last();
        // The longer literal end narrows the range more.
        const bool byPrefix = !first.isEmpty() && (!reversed || first.size() >= last.size());
        const bool bySuffix = !byPrefix && reversed && !last.isEmpty();
        const QByteArray& literal = byPrefix ? first : reversedUtf8(last);
        const QByteArray& rangeColumn = byPrefix ? column : reversedColumn;
        if (byPrefix || bySuffix) {
            where << rangeColumn + " >= " + param(literal);
            if (const QByteArray end = prefixEnd(literal); !end.isEmpty())
                where << rangeColumn + " < " + param(end);
            if (byPrefix)
                index = dotted ? (o.only ? "entry_class" : "") : "entry_cn";
            else
                index = dotted ? "entry_rdotted" : "entry_rcn";
        } else {
            scan = true;
        }
        // "X*" and "*X" are the range itself; anything else is filtered too.
        const bool rangeIsAll = pieces.size() == 2 && ((byPrefix && last.isEmpty()) || (bySuffix && first.isEmpty()));
        if (!rangeIsAll)
            where << "kestra_match(" + column + ", " + param(key) + ")";
    }
    if (o.only)
        where << "class = " + param(className(*o.only).toUtf8());
    if (o.subtrees) {
        QByteArrayList within;
        QByteArray lastReversed;
        for (const QString& subtree : *o.subtrees) {
            const QByteArray s = nameKey(withoutLeadingDot(subtree.trimmed())).toUtf8();
            if (s.isEmpty() || s.contains('*'))
                continue; // no entry has such a name
            if (reversed) {
                // In the subtree: the name itself, or one that ends in "." and the name.
                const QByteArray r = reversedUtf8(s);
                lastReversed = r;
                within << "(rdotted_key = " + param(r) + " OR (rdotted_key > " + param(r + '.') + " AND rdotted_key < "
                        + param(r + '/') + "))";
            } else {
                within << "(dotted_key = " + param(s) + " OR kestra_match(dotted_key, " + param("*." + s) + "))";
            }
        }
        if (within.isEmpty()) {
            where << "0";
        } else {
            where << "(" + within.join(" OR ") + ")";
            if (scan && onlyStars && within.size() == 1 && reversed) {
                // Everything matches "*": the one subtree is the only range there is; walk it.
                where << "rdotted_key >= " + param(lastReversed) + " AND rdotted_key < " + param(lastReversed + '/');
                index = "entry_rdotted";
            }
        }
    }
    if (scan && index.isEmpty()) {
        if (dotted || onlyStars)
            // "*" alone, or a dotted pattern: the class index holds the dotted
            // names in order, so the filter reads no rows and a limit stops early.
            index = o.only ? "entry_class" : "";
        else
            // "*X*": the filter reads the short names from their index and
            // fetches only the entries that match.
            index = "entry_cn";
    }

    const QByteArray from = "FROM entry" + (index.isEmpty() ? QByteArray() : " INDEXED BY " + index);
    const QByteArray condition = where.join(" AND ");
    if (o.exists) {
        q.sql = "SELECT EXISTS (SELECT 1 " + from + " WHERE " + condition + ")";
        return q;
    }
    q.sql = "SELECT " + QByteArray(EntryColumns) + ' ' + from + " WHERE " + condition + " ORDER BY dotted_key, id";
    if (o.limit) {
        q.limit = o.limit;
        q.sql += " LIMIT ?" + QByteArray::number(q.texts.size() + 1);
    }
    return q;
}

int registerFunctions(sqlite3* db)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const int rc =
        sqlite3_create_function_v2(db, "kestra_match", 2, flags, nullptr, matchFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_create_function_v2(db, "kestra_reverse", 1, flags, nullptr, reverseFunction, nullptr, nullptr,
                                      nullptr);
}

} // namespace directory::search
