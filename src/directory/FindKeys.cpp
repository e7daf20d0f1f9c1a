// The comparable forms of telephone numbers, mail addresses, names and
// employee numbers, and the SQL functions that fill the store's keys.
#include "FindKeys.h"

#include <QByteArrayView>

#include <string>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace directory::find {

namespace {

// Turns find attributes into comparable keys, both for C++ callers and inside SQL. One table maps
// attribute names to kinds; key() reduces a value to the form its kind is compared in.
// registerFunctions exposes both steps to a SQLite connection through thin wrappers, so SQL and
// C++ get identical results.
bool isTelephoneSeparator(QChar c)
{
    return c.isSpace() || c == u'-' || c == u'.' || c == u'/' || c == u'(' || c == u')' || c == u'[' || c == u']';
}

QString utf8Arg(sqlite3_value* v)
{
    // The text call comes first because it may convert the value to UTF-8; the byte count then
    // measures that converted text.
    const auto* text = sqlite3_value_text(v);
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_value_bytes(v)) : QString();
}

struct NamedKind
{
    const char* name;
    Kind kind;
};

constexpr NamedKind AttributeKinds[] = {
    {"telephonenumber", Kind::Telephone}, {"mobile", Kind::Telephone},     {"mail", Kind::Mail},
    {"fullname", Kind::FullName},         {"displayname", Kind::FullName}, {"employeenumber", Kind::EmployeeId},
    {"employeeid", Kind::EmployeeId},
};

// kindOfAttribute on the name's bytes as SQLite holds them: the function runs
// for every attribute stored, and most are of no kind at all.
std::optional<Kind> kindOfName(QByteArrayView n)
{
    for (const NamedKind& k : AttributeKinds) {
        // An exact, case-sensitive match, so names must arrive in lower case, as the store keeps
        // them.
        if (n == k.name)
            return k.kind;
    }
    return std::nullopt;
}

void kindFunction(sqlite3_context* context, int, sqlite3_value** args)
{
    const auto* name = sqlite3_value_text(args[0]);
    const std::optional<Kind> kind =
        name ? kindOfName(QByteArrayView(reinterpret_cast<const char*>(name), sqlite3_value_bytes(args[0])))
             : std::nullopt;
    if (kind)
        sqlite3_result_int(context, int(*kind));
    else
        sqlite3_result_null(context);
}

void keyFunction(sqlite3_context* context, int, sqlite3_value** args)
{
    const int kind = sqlite3_value_int(args[0]);
    // A Kind numbered outside these two bounds would get NULL here instead of a key.
    if (kind < int(Kind::Telephone) || kind > int(Kind::EmployeeId) || sqlite3_value_type(args[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const QByteArray k = key(Kind(kind), utf8Arg(args[1])).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since k is gone once this returns.
    sqlite3_result_text(context, k.constData(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
}

} // namespace

std::optional<Kind> kindOfAttribute(QStringView n)
{
    return kindOfName(n.toUtf8());
}

const char* attributeNamesSql()
{
    // Built once and kept for the life of the program, so the returned pointer stays valid. Names
    // are quoted without escaping and must hold no single quote.
    static const std::string list = [] {
        std::string text;
        for (const NamedKind& k : AttributeKinds)
            text += std::string(text.empty() ? "('" : ", '") + k.name + "'";
        return text + ")";
    }();
    return list.c_str();
}

QString key(Kind kind, QStringView value)
{
    QString out;
    out.reserve(value.size());
    switch (kind) {
    case Kind::Telephone:
        // "(555) 010-22x" becomes "55501022X"; a leading "+" is kept.
        for (QChar c : value) {
            if (!isTelephoneSeparator(c))
                out.append(c);
        }
        return out.toUpper();
    // Inner runs of spaces shrink to one, unlike in the trimmed kinds below: " Jane   Doe " gives
    // "JANE DOE".
    case Kind::FullName: return value.toString().simplified().toUpper();
    case Kind::Mail:
    case Kind::EmployeeId: return value.trimmed().toString().toUpper();
    }
    return out;
}

int registerFunctions(sqlite3* db)
{
    // SQLite registers functions per connection, so each one using them needs this call.
    // Deterministic means equal arguments must always give equal results.
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const int rc =
        sqlite3_create_function_v2(db, "kestra_find_kind", 1, flags, nullptr, kindFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_create_function_v2(db, "kestra_find_key", 2, flags, nullptr, keyFunction, nullptr, nullptr, nullptr);
}

} // namespace directory::find
