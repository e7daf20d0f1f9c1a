// GeneralizedTime (RFC 4517), as the directory server keeps times, and the
// local "yyyy-MM-dd hh:mm:ss" text the program shows.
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

} // namespace ldapclient
