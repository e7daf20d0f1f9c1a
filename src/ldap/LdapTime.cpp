// GeneralizedTime: century, year, month, day, hour, optional minute and second,
// an optional fraction of the last unit given, and "Z" or an offset.
#include "LdapTime.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace ldapclient {

namespace {

// Reads `count` digits at `pos`; -1 when they are not there.
int digits(QStringView text, qsizetype& pos, int count)
{
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        // Compared with the ASCII digits because QChar::isDigit() also accepts digits of other
        // scripts, for which the subtraction below would not give 0 to 9.
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    // The position moves only once all digits are read; a failed read leaves it where it was.
    pos += count;
    return value;
}

bool isDigitAt(QStringView text, qsizetype pos)
{
    return pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9';
}

} // namespace

// The lock value has the year 0000, which parseGeneralizedTime refuses, so a caller has to test
// for it here to tell a disabled account from unreadable text.
bool isAdministrativeLock(QStringView value)
{
    return value == QStringView(kAdministrativeLock);
}

std::optional<QDateTime> parseGeneralizedTime(QStringView text)
{
    qsizetype pos = 0;
    const int year = digits(text, pos, 4);
    const int month = digits(text, pos, 2);
    const int day = digits(text, pos, 2);
    const int hour = digits(text, pos, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0)
        return std::nullopt;
    int minute = 0;
    int second = 0;
    // In "2026112707.5Z" the hour is the last unit, so the fraction is 0.5 * 3600000 = 1800000 ms
    // and the time is 07:30. Reading a minute or a second below shrinks the unit to match.
    qint64 unitMs = qint64(3600) * 1000; // the fraction belongs to the last unit given
    // Minute and second are optional, but a digit here commits to a full pair: a single leftover
    // digit makes digits() return -1 and the whole text is refused.
    if (isDigitAt(text, pos)) {
        minute = digits(text, pos, 2);
        unitMs = qint64(60) * 1000;
        if (minute < 0)
            return std::nullopt;
        if (isDigitAt(text, pos)) {
            second = digits(text, pos, 2);
            unitMs = 1000;
            if (second < 0)
                return std::nullopt;
        }
    }
    qint64 fractionMs = 0;
    if (pos < text.size() && (text[pos] == u'.' || text[pos] == u',')) {
        ++pos;
        const qsizetype start = pos;
        double fraction = 0;
        double scale = 0.1;
        while (isDigitAt(text, pos)) {
            fraction += (text[pos].unicode() - u'0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point or comma with no digit after it is refused.
        if (pos == start)
            return std::nullopt;
        fractionMs = qint64(std::floor(fraction * double(unitMs)));
    }
    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == u'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        const int sign = text[pos] == u'+' ? 1 : -1;
        ++pos;
        const int offsetHours = digits(text, pos, 2);
        int offsetMinutes = 0;
        // The offset's minutes may be left out, so "+01" means the same as "+0100".
        if (isDigitAt(text, pos))
            offsetMinutes = digits(text, pos, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt; // a time without a zone is no instant
    }
    if (pos != text.size())
        return std::nullopt;

    // A leap second counts as the last second of its minute plus one.
    const bool leap = second == 60;
    const QDate date(year, month, day);
    // QTime does not accept second 60, so the time is built with 59 and the missing second is
    // added below: 23:59:60 becomes 00:00:00 of the next day.
    const QTime time(hour, minute, leap ? 59 : second);
    if (year == 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime instant(date, time, Qt::UTC);
    // The offset is taken away because local time runs ahead of UTC by it: "2026112707+0100" is
    // 06:00 UTC, and 07:01:10 with "-0530" is 12:31:10 UTC.
    instant = instant.addMSecs(fractionMs + (leap ? 1000 : 0)).addSecs(-offsetSeconds);
    return instant;
}

QString formatGeneralizedTime(const QDateTime& instant)
{
    return instant.toUTC().toString(u"yyyyMMddhhmmss"_s) + u'Z';
}

QString localTimeText(const QDateTime& instant, const QTimeZone& zone)
{
    return instant.toTimeZone(zone).toString(u"yyyy-MM-dd hh:mm:ss"_s);
}

QString generalizedTimeToLocalText(QStringView text, const QTimeZone& zone)
{
    const auto instant = parseGeneralizedTime(text);
    return instant ? localTimeText(*instant, zone) : QString();
}

namespace {

QDateTime fileTimeEpoch()
{
    return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
}

// A step is 100 ns, so 10000 of them make one millisecond.
constexpr qint64 kStepsPerMs = 10000;

} // namespace

// "10000000" is 1000 ms after the epoch, 1601-01-01 00:00:01 UTC. The integer division drops any
// steps short of a full millisecond.
std::optional<QDateTime> parseFileTime(QStringView text)
{
    bool ok = false;
    const qint64 steps = text.trimmed().toLongLong(&ok);
    if (!ok || steps <= 0 || steps == kFileTimeNever)
        return std::nullopt;
    return fileTimeEpoch().addMSecs(steps / kStepsPerMs);
}

// The reverse of parseFileTime for instants after 1601. The epoch itself gives 0 and earlier
// instants give negative counts, and parseFileTime returns nothing for either.
qint64 toFileTime(const QDateTime& instant)
{
    return fileTimeEpoch().msecsTo(instant) * kStepsPerMs;
}

QString fileTimeToLocalText(QStringView text, const QTimeZone& zone)
{
    const auto instant = parseFileTime(text);
    return instant ? localTimeText(*instant, zone) : QString();
}

} // namespace ldapclient
