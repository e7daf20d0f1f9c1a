// The records the directory store hands out, its result types, and the names of
// the attributes it holds. Plain data; no database types leak out of here.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace directory {

// Why a call failed, so that callers can pick their own answer (an agent maps
// NotFound and NotApplicable to different response keys than Failed).
enum class ErrorCode {
    None,
    NotFound,         // no such entry (or not of the kind the call needs)
    NotApplicable,    // the entry exists but the change does not apply to it
    Ambiguous,        // a short name that several entries share
    PasswordTooShort, // shorter than the user's minimum password length
    InvalidInput,     // a name, value or password that the store does not accept
    Missing,          // the store file does not exist
    Busy,             // another program held the store locked past the busy timeout
    Corrupt,          // not a directory store, or a damaged one
    NewerVersion,     // written by a newer version of the store format
    Failed,           // anything else (file system, database)
};

// The outcome of a call that returns nothing. `error` says in plain words what
// failed and why; it never holds a password.
struct [[nodiscard]] Status
{
    ErrorCode code = ErrorCode::None;
    QString error;

    bool ok() const { return code == ErrorCode::None; }
    static Status success() { return {}; }
    static Status failure(ErrorCode code, QString error) { return {code, std::move(error)}; }
};

template<typename T>
struct [[nodiscard]] Result
{
    std::optional<T> value;
    ErrorCode code = ErrorCode::None;
    QString error;

    bool ok() const { return value.has_value(); }
    static Result success(T v) { return {std::move(v), ErrorCode::None, {}}; }
    static Result failure(ErrorCode code, QString error) { return {std::nullopt, code, std::move(error)}; }
    static Result failure(const Status& status) { return {std::nullopt, status.code, status.error}; }
    Status status() const { return {code, error}; }
};

enum class EntryClass {
    Organization, // O=
    Unit,         // OU=
    User,         // CN=
    Group,        // CN=
};

// The naming type of a class: "O", "OU" or "CN".
QString namingType(EntryClass entryClass);
// "organization", "organizationalUnit", "user", "group": the store's own words.
QString className(EntryClass entryClass);

struct Entry
{
    qint64 id = 0;
    EntryClass entryClass = EntryClass::User;
    QString cn;        // the short name as imported, e.g. JQUINCE
    QString typed;     // CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME
    QString dotted;    // JQUINCE.ORCHARD.HQ.ACME
    qint64 parent = 0; // 0 for the top of the tree
};

// One attribute with its values in the order they were stored.
struct Attribute
{
    QString name; // one of the names below (or any other imported name), lower case
    QStringList values;
};

// A page of search results: the first entries in dotted-name order, and
// whether more match than the page holds.
struct SearchPage
{
    QList<Entry> entries;
    bool more = false;
};

// The account settings that an inquiry shows and the helpdesk actions change.
// Times are text as the administrator wrote them (e.g. "2026-12-01 08:15:00");
// an empty time means "never" / "does not expire".
struct AccountState
{
    bool loginDisabled = false;
    QString loginExpirationTime;
    bool passwordRequired = false;
    bool passwordUniqueRequired = false;
    QString passwordExpirationTime;
    int minimumPasswordLength = 0;
    std::optional<int> graceLimit; // no value: grace logins are not enabled
    int graceRemaining = 0;
    bool lockedByIntruder = false;
    int intruderAttempts = 0;
    QString intruderAddress;
    std::optional<int> maxConcurrentLogins; // no value: no limit
    QString loginTime;
    QString lastLoginTime;
    bool hasPassword = false;
    bool passwordMustChange = false; // set by a helpdesk reset: changed before the next login
};

// Everything about a new entry, so that it is added in one step (an import adds
// many): the names, the attributes, and a user's account settings or a group's
// protection.
struct NewEntry
{
    EntryClass entryClass = EntryClass::User;
    QString cn;
    qint64 parent = 0;                   // 0 only for the top organization
    QList<Attribute> attributes;         // each name at most once; names as setValues takes them
    std::optional<AccountState> account; // users only; the default settings when absent
    bool isProtected = false;            // groups only
};

// Descriptive attributes, by the names the store (and the demo LDIF) uses.
// Comparison of attribute names is case-insensitive; the store keeps them in lower case.
namespace attr {
inline constexpr char16_t FullName[] = u"fullname";
inline constexpr char16_t Description[] = u"description"; // multi-valued
inline constexpr char16_t Title[] = u"title";
inline constexpr char16_t Location[] = u"l";
inline constexpr char16_t Department[] = u"ou";
inline constexpr char16_t Telephone[] = u"telephonenumber";
inline constexpr char16_t NetworkAddress[] = u"networkaddress"; // multi-valued
inline constexpr char16_t MessageServer[] = u"kestramessageserver";
inline constexpr char16_t Street[] = u"street";
inline constexpr char16_t PostOfficeBox[] = u"postofficebox";
inline constexpr char16_t City[] = u"physicaldeliveryofficename";
inline constexpr char16_t State[] = u"st";
inline constexpr char16_t PostalCode[] = u"postalcode";
} // namespace attr

// Limits the store keeps values within.
inline constexpr int MaxGraceLogins = 9999;
inline constexpr int MaxConcurrentLogins = 9999;
inline constexpr int MaxPasswordBytes = 256;

// Which accounts DirectoryStore::listAccounts lists. Times compare as text,
// in the stores' form ("2026-12-01 08:15:00").
struct AccountFilter
{
    enum class State { Locked, Expired, Expiring, Disabled };
    State state = State::Locked;
    QString now;   // Expired: a password or login expiry at or before this; Expiring: after it
    QString until; // Expiring: and at or before this
    QStringList subtrees;
    int limit = 0;
};

struct ListedAccount
{
    Entry entry;
    QString fullName;
    int intruderAttempts = 0;
    QString intruderAddress;
    QString passwordExpiration;
    QString loginExpiration;
};

struct AccountPage
{
    QList<ListedAccount> accounts;
    bool more = false;
};

} // namespace directory
