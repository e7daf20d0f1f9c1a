// GeneralizedTime (RFC 4517), as the directory server keeps times, Windows
// file times, as Active Directory keeps them, and the local
// "yyyy-MM-dd hh:mm:ss" text the program shows.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace ldapclient {

// The value the password policy writes into pwdAccountLockedTime for an
// account that an administrator disabled (as opposed to an intruder lockout).
inline constexpr char16_t kAdministrativeLock[] = u"000001010000Z";
bool isAdministrativeLock(QStringView value);

// "20261127070110Z", "20261127070110.123456Z", "202611270701Z", "2026112707+0100",
// "20261127070110,5-0530": the instant in UTC. Nothing for anything else (the
// administrative lock value included).
std::optional<QDateTime> parseGeneralizedTime(QStringView text);

// The instant as "yyyyMMddhhmmssZ" (whole seconds, UTC).
QString formatGeneralizedTime(const QDateTime& instant);

// The instant as "yyyy-MM-dd hh:mm:ss" in `zone` (the machine's own by default).
QString localTimeText(const QDateTime& instant, const QTimeZone& zone = QTimeZone::systemTimeZone());

// A GeneralizedTime value as local text; empty when it does not parse.
QString generalizedTimeToLocalText(QStringView text, const QTimeZone& zone = QTimeZone::systemTimeZone());

// A file time counts 100 ns steps from 1601-01-01 00:00 UTC, in a signed
// 64-bit number written in decimal. Active Directory writes "never" (an
// account that does not expire, a password that does not) as 0 or as the
// largest value.
inline constexpr qint64 kFileTimeNever = 0x7FFFFFFFFFFFFFFF;

// The instant a file time names, in UTC, to the millisecond (finer steps are
// dropped). Nothing for either "never" value, a negative count (a duration,
// not a time) and text that is no number.
std::optional<QDateTime> parseFileTime(QStringView text);

// The file time of an instant.
qint64 toFileTime(const QDateTime& instant);

// A file time as local text; empty for "never" and for text that is no time.
QString fileTimeToLocalText(QStringView text, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace ldapclient
