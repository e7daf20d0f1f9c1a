// The words the program and the server agent both speak in the scan directory:
// file suffixes, exchange-name limits, verbs, request lines, response keys and
// the SeedNumber range. Both sides use these constants; neither spells them again.
#pragma once

#include <QLatin1StringView>
#include <QStringView>

#include <optional>

namespace protocol {

using namespace Qt::Literals::StringLiterals;

// ---- File names. The suffixes are upper case and matched exactly.
inline constexpr QLatin1StringView kRequestSuffix = ".1ST"_L1;
inline constexpr QLatin1StringView kResponseSuffix = ".2ND"_L1;
// An exchange name the program draws: the first character of the operator's
// object name and upper-case hexadecimal digits, at most this long.
inline constexpr int kExchangeNameLength = 8;
// The longest exchange name the agent takes from another writer.
inline constexpr int kMaxExchangeNameLength = 64;

// ---- The SeedNumber both sides feed into the password derivation.
inline constexpr int kSeedMin = 0;
inline constexpr int kSeedMax = 300;

// ---- Request line 3: the verb (its first word) and what follows it.
enum class Verb { Inquire, IReset, Reset, ALogin, SLogin, Change, Specify, GroupModify, Find };

inline constexpr QLatin1StringView kInquire = "INQUIRE"_L1;
inline constexpr QLatin1StringView kIReset = "IRESET"_L1;
inline constexpr QLatin1StringView kReset = "RESET"_L1;
inline constexpr QLatin1StringView kALogin = "ALOGIN"_L1;
inline constexpr QLatin1StringView kSLogin = "SLOGIN"_L1;
inline constexpr QLatin1StringView kChange = "CHANGE"_L1;
inline constexpr QLatin1StringView kSpecify = "SPECIFY"_L1; // "SPECIFY " + the proposed password
inline constexpr QLatin1StringView kGroupModify = "GROUPMODIFY"_L1;
// "FIND " + the key: line 2 is a telephone number, mail address, full name or
// employee number, and the answer is an inquiry's.
inline constexpr QLatin1StringView kFind = "FIND"_L1;
inline constexpr QLatin1StringView kFindTelephone = "TELEPHONE"_L1;
inline constexpr QLatin1StringView kFindMail = "MAIL"_L1;
inline constexpr QLatin1StringView kFindFullName = "FULLNAME"_L1;
inline constexpr QLatin1StringView kFindEmployeeId = "EMPLOYEEID"_L1;

// The verb's word as written on line 3.
QLatin1StringView verbWord(Verb verb);
// The verb a line-3 word names (compared exactly, upper case); none for any other word.
std::optional<Verb> verbFromWord(QStringView word);

// Further request lines.
inline constexpr QLatin1StringView kFirstOnly = "FIRSTONLY"_L1;
inline constexpr QLatin1StringView kAddGroup = "Add-Group:"_L1;
inline constexpr QLatin1StringView kDelGroup = "Del-Group:"_L1;

// ---- Response keys (written upper case; readers compare them upper-cased).
namespace key {
inline constexpr QLatin1StringView AccessDenied = "ACCESS DENIED"_L1;
inline constexpr QLatin1StringView NotFound = "NOT FOUND"_L1;
inline constexpr QLatin1StringView Successful = "SUCCESSFUL"_L1;
inline constexpr QLatin1StringView SuccessfulFile = "SUCCESSFUL FILE"_L1;
inline constexpr QLatin1StringView SuccessfulId = "SUCCESSFUL ID"_L1;
inline constexpr QLatin1StringView SuccessfulDefault = "SUCCESSFUL DEFAULT"_L1;
inline constexpr QLatin1StringView SpecifySuccessful = "SPECIFY SUCCESSFUL"_L1;
inline constexpr QLatin1StringView SpecifyNotAllowed = "SPECIFY PASSWORD IS NOT ALLOWED"_L1;
inline constexpr QLatin1StringView PasswordTooShort = "PASSWORD TOO SHORT"_L1;
// An informative line for a person reading the file; the program ignores it.
inline constexpr QLatin1StringView KestraError = "KESTRA ERROR"_L1;

// The inquiry's keys.
inline constexpr QLatin1StringView DuplicateName = "KESTRA DUPLICATE NAME"_L1;
inline constexpr QLatin1StringView NetworkName = "NETWORK NAME"_L1;
inline constexpr QLatin1StringView FullName = "FULL NAME"_L1;
inline constexpr QLatin1StringView Cn = "CN"_L1;
inline constexpr QLatin1StringView Description = "DESCRIPTION"_L1;
inline constexpr QLatin1StringView Title = "TITLE"_L1;
inline constexpr QLatin1StringView L = "L"_L1;
inline constexpr QLatin1StringView Ou = "OU"_L1;
inline constexpr QLatin1StringView TelephoneNumber = "TELEPHONE NUMBER"_L1;
inline constexpr QLatin1StringView MessageServer = "MESSAGE SERVER"_L1;
inline constexpr QLatin1StringView NetworkAddress = "NETWORK ADDRESS"_L1;
inline constexpr QLatin1StringView LoginTime = "LOGIN TIME"_L1;
inline constexpr QLatin1StringView LastLoginTime = "LAST LOGIN TIME"_L1;
inline constexpr QLatin1StringView LoginDisabled = "LOGIN DISABLED"_L1;
inline constexpr QLatin1StringView LoginExpirationTime = "LOGIN EXPIRATION TIME"_L1;
inline constexpr QLatin1StringView LoginMaximumSimultaneous = "LOGIN MAXIMUM SIMULTANEOUS"_L1;
inline constexpr QLatin1StringView PasswordUniqueRequired = "PASSWORD UNIQUE REQUIRED"_L1;
inline constexpr QLatin1StringView PasswordExpirationTime = "PASSWORD EXPIRATION TIME"_L1;
inline constexpr QLatin1StringView PasswordRequired = "PASSWORD REQUIRED"_L1;
inline constexpr QLatin1StringView LoginGraceRemaining = "LOGIN GRACE REMAINING"_L1;
inline constexpr QLatin1StringView LoginGraceLimit = "LOGIN GRACE LIMIT"_L1;
inline constexpr QLatin1StringView AccountLockout = "ACCOUNT LOCKOUT"_L1;
inline constexpr QLatin1StringView LockedByIntruder = "LOCKED BY INTRUDER"_L1; // read as ACCOUNT LOCKOUT
inline constexpr QLatin1StringView LoginIntruderAttempts = "LOGIN INTRUDER ATTEMPTS"_L1;
inline constexpr QLatin1StringView LoginIntruderAddress = "LOGIN INTRUDER ADDRESS"_L1;
inline constexpr QLatin1StringView Street = "SA"_L1;
inline constexpr QLatin1StringView PostOfficeBox = "POSTAL OFFICE BOX"_L1;
inline constexpr QLatin1StringView City = "PHYSICAL DELIVERY OFFICE NAME"_L1;
inline constexpr QLatin1StringView State = "S"_L1;
inline constexpr QLatin1StringView PostalCode = "POSTAL CODE"_L1;
inline constexpr QLatin1StringView YesGroup = "YES-GROUP"_L1;
inline constexpr QLatin1StringView NoGroup = "NO-GROUP"_L1;
inline constexpr QLatin1StringView GroupMembership = "GROUP MEMBERSHIP"_L1;
// Where a directory is kept on several servers: one line per server where the
// user is locked out, and one per server that did not answer in time.
inline constexpr QLatin1StringView IntruderLockoutOn = "INTRUDER LOCKOUT ON"_L1;
inline constexpr QLatin1StringView IntruderLockoutUnknown = "INTRUDER LOCKOUT UNKNOWN"_L1;
// A reset that some of those servers did not take: one line per server, and
// no SUCCESSFUL line.
inline constexpr QLatin1StringView Partly = "PARTLY"_L1;
} // namespace key

// Flag values as the agent writes them.
inline constexpr QLatin1StringView kTrue = "TRUE"_L1;
inline constexpr QLatin1StringView kFalse = "FALSE"_L1;

// A member group that the group editor must not move starts with this mark.
inline constexpr QLatin1StringView kProtectedMark = "=*= "_L1;

} // namespace protocol
