// The words of a list request and its answer, which the program and the agent
// both speak: line 3 "LIST <kind>", one "ACCOUNT:" line per account (the
// dotted name, then its fields after TABs) and a last "LIST COMPLETE:" line.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <optional>

namespace protocol {

using namespace Qt::Literals::StringLiterals;

inline constexpr QLatin1StringView kList = "LIST"_L1;

enum class ListKind { Locked, Expired, Expiring, Disabled };

inline constexpr QLatin1StringView kListLocked = "LOCKED"_L1;
inline constexpr QLatin1StringView kListExpired = "EXPIRED"_L1;
inline constexpr QLatin1StringView kListExpiring = "EXPIRING"_L1; // "EXPIRING <days>"
inline constexpr QLatin1StringView kListDisabled = "DISABLED"_L1;
inline constexpr int kMinExpiringDays = 1;
inline constexpr int kMaxExpiringDays = 366;

namespace key {
inline constexpr QLatin1StringView Account = "ACCOUNT"_L1;
inline constexpr QLatin1StringView ListComplete = "LIST COMPLETE"_L1;
} // namespace key

// The last field of an account the operator may see but not change.
inline constexpr QLatin1StringView kProtectedAccount = "PROTECTED"_L1;
// Why an account is on an EXPIRED or EXPIRING list.
inline constexpr QLatin1StringView kReasonPassword = "password"_L1;
inline constexpr QLatin1StringView kReasonAccount = "account"_L1;
inline constexpr QLatin1StringView kReasonBoth = "password and account"_L1;

struct ListRequest
{
    ListKind kind = ListKind::Locked;
    int days = 0; // EXPIRING only
};

struct ListRequestParse
{
    std::optional<ListRequest> request;
    QString message; // why the words name no list
};

// The words after "LIST" on line 3 ("LOCKED", "EXPIRING 7"; upper or lower case).
ListRequestParse parseListArgument(QStringView argument);
// The words after "LIST" for a request.
QString listArgument(const ListRequest& request);

// The optional line after an IRESET that one bulk reset sends with each of its
// accounts: "BATCH:<id>", the id 1 to 32 hexadecimal digits, the same for
// every account of the run. The agent keeps it with each reset's audit record.
inline constexpr QLatin1StringView kBatchLine = "BATCH"_L1;
inline constexpr int kMaxBatchIdLength = 32;
// The "BATCH:<id>" line for an id.
QString batchLine(const QString& id);
// Whether `id` is a batch id a request may carry.
bool isBatchId(QStringView id);

// One account of a list, as the answer carries it.
struct ListedAccount
{
    QString dotted;
    QString fullName;
    QString when;   // since when (LOCKED, DISABLED) or when it runs out (EXPIRED, EXPIRING); "" unknown
    QString count;  // LOCKED: incorrect logins, "" unknown
    QString detail; // LOCKED: the intruder's address; EXPIRED, EXPIRING: what expires
    bool isProtected = false;
};

// The value of an "ACCOUNT:" line: the dotted name and five fields, each
// after a TAB (full name, when, count, detail, "PROTECTED" or nothing). A
// field never holds a TAB or a line break: they become spaces.
QString accountLineValue(const ListedAccount& account);
// The account an "ACCOUNT:" line's value names; none when it names none.
std::optional<ListedAccount> parseAccountLineValue(QStringView value);

} // namespace protocol
