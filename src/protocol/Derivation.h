// The new-password derivation shared by the program and the server agent.
//
// When the agent sets a password by its own derivation it reports only that it
// succeeded; both sides then compute the same five-character password from data
// that both hold for the one exchange. This library is the single definition of
// that computation: the program and the agent link it, so they cannot drift apart.
//
// Steps, on a running total:
//   1. month * kMonthMultiplier + day          (the caller's local date)
//   2. + code of the operator name's 2nd char   (upper-cased; nothing if it is "."
//                                                 or the name is shorter than two characters)
//   3. + SeedNumber * kFirstSeedMultiplier
//   4. + code of the user name's 2nd char       (same rule as step 2)
//   5. + SeedNumber * kSecondSeedMultiplier
//   6. + codes of the exchange path's characters, upper-cased, walking from the last
//        one backwards and stopping (without adding it) at the first "\", ":" or "/";
//        for a path "<scan directory>\<exchange name>" that is the exchange name.
//   7. if total > kReductionBound: total -= bound; then once more the same test.
//      A total equal to the bound is not reduced; at most two subtractions.
//   8. H = total in upper-case hexadecimal without leading zeros ("0" for zero);
//      the password is the first five characters of H + H + kFiller.
//
// A character's code is its byte in Windows-1252 (the workstation's code page);
// a character that Windows-1252 cannot hold counts as "?" (63).
//
// Short names: an operator or user name of fewer than two characters (after
// upper-casing) adds nothing in its step. The agent must apply the same rule.
//
// For the agent: the exchange path may be given as the bare exchange name, i.e.
// the request file's name WITHOUT its ".1ST" extension; anything before the last
// separator is ignored anyway. The date is the agent's own local date.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace derivation {

inline constexpr int kMonthMultiplier = 31;
inline constexpr int kFirstSeedMultiplier = 3;
inline constexpr int kSecondSeedMultiplier = 5;
inline constexpr int kReductionBound = 4095;
inline constexpr char16_t kFiller[] = u"9E3B7";
inline constexpr int kPasswordLength = 5;

// The code of one character in Windows-1252; "?" (63) when it has none.
// Both sides convert with the scan directory's one code-page table.
int windows1252Code(char32_t character);

} // namespace derivation

// The derivation as a pure function. `month` is 1..12, `day` 1..31 (the caller's
// local date); `seedNumber` is the SeedNumber setting (protocol::kSeedMin to kSeedMax). Never fails;
// always returns five characters from 0-9 and A-F.
QString deriveNewPassword(QStringView operatorName, QStringView userName, QStringView exchangePath, qint16 seedNumber,
                          int month, int day);
