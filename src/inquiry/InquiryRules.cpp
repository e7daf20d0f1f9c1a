/*
 * Holds the inquiry's rules for text and numbers, free of widgets and shared state: each result
 * depends on the arguments alone. Search text is prepared here before sending, attribute values
 * are turned into numbers, list entries and display texts, and the operator's messages are worded.
 * The append functions add to a list the caller owns and leave its earlier entries in place.
 */
#include "InquiryRules.h"

#include "Splitters.h"

#include <QLocale>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace inquiry {

// Works on its own copy and replaces one character by one, so the length stays the same: "a/b\c"
// becomes "a b c".
QString applySlashRule(QString text)
{
    for (QChar& c : text) {
        if (c == u'\\' || c == u'/')
            c = u' ';
    }
    return text;
}

static bool isDigit(QChar c)
{
    // Accepts ASCII digits only; QChar::isDigit would also take digits of other scripts.
    return c >= u'0' && c <= u'9';
}

// Reads the number at the start of the text and ignores what follows: " 12 days" gives 12, and
// text that starts with no number gives 0.
double valueNumber(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype begin = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "+" and "."
    // give 0.
    qsizetype digits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    qsizetype end = i;
    // An exponent counts only when at least one digit follows its letter (and sign).
    if (i < n && (text[i] == u'E' || text[i] == u'e')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            // The end moves only for a complete exponent: "3e2x" reads as 300, but "3e+" stops
            // after the 3.
            end = j;
        }
    }
    QStringView number = text.mid(begin, end - begin);
    // The C locale reads "+" and a trailing "." too; overflow gives an infinity.
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    // An infinity is passed on although the conversion reports failure; graceCount then turns it
    // into 0.
    if (!ok && !std::isinf(value))
        return 0.0;
    return value;
}

qint16 graceCount(double number)
{
    // Written as a negated range so that NaN fails it too. Values outside become 0 instead of the
    // nearest bound, so 10000 gives 0, and what remains fits a qint16. Halves go to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (!(number >= 0.0 && number <= 9999.0))
        return 0;
    // rint rounds in the default mode, to nearest with halves to even.
    return static_cast<qint16>(std::rint(number));
}

QString graceText(qint16 remaining, qint16 limit)
{
    // A number that is not negative gets a space where the minus would stand, so 3 and 6 give " 3
    // /  6", with two spaces before the 6.
    auto withSignPlace = [](qint16 n) { return n < 0 ? QString::number(n) : u' ' + QString::number(n); };
    return withSignPlace(remaining) + u" / "_s + withSignPlace(limit);
}

QStringList descriptionEntries(QStringView value)
{
    QStringList entries;
    appendDescriptionEntries(value, entries);
    return entries;
}

// Cuts the text after the nearest usable separator, which stays at the end of its entry; spaces
// are kept. "Sales, north. Desk 4" gives "Sales,", " north." and " Desk 4".
void appendDescriptionEntries(QStringView value, QStringList& entries)
{
    const qsizetype n = value.size();
    qsizetype start = 0;
    // Next occurrence of each separator at or after `start`; -1 = none left.
    // Kept between entries so that long texts are scanned once.
    qsizetype dot = value.indexOf(u'.');
    qsizetype semicolon = value.indexOf(u';');
    qsizetype comma = value.indexOf(u',');
    auto refresh = [&](qsizetype& at, QChar separator) {
        if (at >= 0 && at < start)
            at = value.indexOf(separator, start);
    };
    while (start < n) {
        refresh(dot, u'.');
        refresh(semicolon, u';');
        refresh(comma, u',');
        // Positions within the remaining text, counted from 1; 0 = absent.
        auto position = [&](qsizetype at) { return at < 0 ? qsizetype(0) : at - start + 1; };
        qsizetype p = position(dot);
        const qsizetype q = position(semicolon);
        const qsizetype r = position(comma);
        // A separator in the first two places does not count, and a later one of the same kind is
        // not looked for in this round: "A.B. Smith" stays whole.
        if (p < 3)
            p = q;
        if (p < 3)
            p = r;
        if (q > 2 && q < p)
            p = q;
        if (r > 2 && r < p)
            p = r;
        // No usable separator: the rest becomes the entry. It holds at least one character, so the
        // loop always advances.
        if (p < 3)
            p = n - start;
        // Caps an entry at 40 characters; 100 characters without a separator give entries of 40,
        // 40 and 20.
        if (p > 40)
            p = 40;
        entries.append(value.mid(start, p).toString());
        start += p;
    }
}

QStringList commaEntries(QStringView value)
{
    QStringList entries;
    appendCommaEntries(value, entries);
    return entries;
}

// "a, b,,c" gives "a", "b", an empty entry and "c", while "a, " gives only "a". An empty value
// adds nothing, but one of spaces alone adds a single empty entry.
void appendCommaEntries(QStringView value, QStringList& entries)
{
    // The same entries as calling SplitAtComma until the rest is empty, in one scan.
    const qsizetype n = value.size();
    qsizetype at = 0;
    while (at < n) {
        while (at < n && value[at] == u' ')
            ++at;
        const qsizetype comma = value.indexOf(u',', at);
        if (comma < 0) {
            entries.append(trimSpaces(value.mid(at)));
            break;
        }
        entries.append(trimSpaces(value.mid(at, comma - at)));
        at = comma + 1;
        // The rest is trimmed too: nothing but spaces after a comma ends the list.
        while (at < n && value[at] == u' ')
            ++at;
    }
}

int shownIndex(const QStringList& entries)
{
    // An empty first entry counts as nothing to show, as when commaEntries was given only spaces.
    return !entries.isEmpty() && !entries.first().isEmpty() ? 0 : -1;
}

QString emptyNameMessage()
{
    return u"You must have a valid name in the search field."_s;
}

QString noResponseMessage()
{
    return u"No Response to Find user request.\r"
           u"Notify the Network Adminstrator.\r"
           u"Possible Causes:\r"
           u". Command line parameter when executing Kestra.exe is not correct.\r"
           u". Kestrad is not loaded on the local server.\r"
           u". If a large network, the timeout value needs to be increased."_s;
}

QString unableToOpenMessage()
{
    return u"Unable to open Find user results.\rNotify the Network Adminstrator."_s;
}

QString accessDeniedMessage()
{
    return u"Access Denied!\rYou do not have read access to this object.\rNotify the Network Adminstrator."_s;
}

QString notFoundMessage(const QString& searchText)
{
    return u"Error: Object '"_s + searchText + u"' was not found.\rConfirm spelling and submit request again."_s;
}

QString findUserRequestName()
{
    return u"Find user request"_s;
}

QString lockoutServersText(const QStringList& lockedOn, const QStringList& unknown)
{
    // Each server gets a line of its own under its heading, and a heading appears only when its
    // list has entries.
    QStringList lines;
    if (!lockedOn.isEmpty())
        lines << u"Locked out on:"_s << lockedOn;
    if (!unknown.isEmpty())
        lines << u"No answer (lockout not known) from:"_s << unknown;
    return lines.join(u'\n');
}

} // namespace inquiry
