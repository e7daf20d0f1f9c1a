// The start values and the command-line switches.
#include "Settings.h"

#include "Splitters.h"
#include "Vocabulary.h"

#include <cmath>
#include <limits>

namespace {

int digitValue(QChar c, int base)
{
    int value = -1;
    const char16_t u = c.toUpper().unicode();
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value >= 0 && value < base ? value : -1;
}

bool isDigit(QStringView text, qsizetype at)
{
    return at < text.size() && text[at] >= u'0' && text[at] <= u'9';
}

// &H and &O numbers. Digits beyond what a double holds only make the number
// larger, which then counts as out of range.
double readRadixNumber(QStringView text, qsizetype at, int base)
{
    double value = 0;
    for (; at < text.size(); ++at) {
        const int digit = digitValue(text[at], base);
        if (digit < 0)
            break;
        value = value * base + digit;
    }
    return value;
}

} // namespace

double ReadLeadingNumber(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at] == u' ')
        ++at;

    if (at + 1 < text.size() && text[at] == u'&') {
        const QChar kind = text[at + 1].toUpper();
        if (kind == u'H')
            return readRadixNumber(text, at + 2, 16);
        if (kind == u'O')
            return readRadixNumber(text, at + 2, 8);
        return 0;
    }

    // Collect the longest prefix of the decimal grammar, then let the C-locale
    // conversion do the arithmetic.
    QString number;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        number.append(text[at++]);
    bool anyDigit = false;
    while (isDigit(text, at)) {
        number.append(text[at++]);
        anyDigit = true;
    }
    if (at < text.size() && text[at] == u'.') {
        number.append(text[at++]);
        while (isDigit(text, at)) {
            number.append(text[at++]);
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return 0;
    if (at < text.size() && (text[at].toUpper() == u'E' || text[at].toUpper() == u'D')) {
        qsizetype exponentAt = at + 1;
        QString exponent = QStringLiteral("e");
        if (exponentAt < text.size() && (text[exponentAt] == u'+' || text[exponentAt] == u'-'))
            exponent.append(text[exponentAt++]);
        if (isDigit(text, exponentAt)) {
            while (isDigit(text, exponentAt))
                exponent.append(text[exponentAt++]);
            number.append(exponent);
        }
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (ok)
        return value;
    // Only an exponent too large for a double fails here; keep its sign so the
    // caller sees a number out of any range.
    return number.startsWith(u'-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::optional<qint16> roundToInt16(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::nearbyint(value); // the default mode rounds halves to even
    if (rounded < std::numeric_limits<qint16>::min() || rounded > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

void setStartValues(MainCode& code, const QString& programDirectory)
{
    code.SetsTillTimeOut = 2;
    code.SpecifyAllowed = 0;
    code.SpecifiedPassword.clear();
    code.NetworkReady = 0;
    code.UserObjectName = QStringLiteral("NoBody");
    code.ScanDirectory = programDirectory.isEmpty() ? QString::fromUtf16(kFallbackScanDirectory) : programDirectory;
}

namespace {

// The number after a switch, or `fallback` when it cannot be read or lies
// outside [low, high].
qint16 switchNumber(QStringView value, qint16 low, qint16 high, qint16 fallback)
{
    const std::optional<qint16> number = roundToInt16(ReadLeadingNumber(value));
    if (!number || *number < low || *number > high)
        return fallback;
    return *number;
}

} // namespace

bool applyCommandLine(MainCode& code, const QString& commandLine)
{
    code.CommandLine = commandLine;
    bool firstMatch = false;

    QString rest = commandLine;
    while (!rest.isEmpty()) {
        QString word;
        SplitAtSpace(rest, word);
        const auto value = [&word](QStringView name) -> std::optional<QStringView> {
            if (!word.startsWith(name, Qt::CaseInsensitive))
                return std::nullopt;
            return QStringView(word).mid(name.size());
        };
        // No switch name is the beginning of another, so a word matches at most one.
        if (const auto v = value(u"/S="))
            code.SeedNumber = switchNumber(*v, protocol::kSeedMin, protocol::kSeedMax, 0);
        if (const auto v = value(u"/P="))
            code.ScanDirectory = v->toString();
        if (const auto v = value(u"/D="))
            code.ScanDirectory = v->toString();
        if (const auto v = value(u"/TI="))
            code.SetsTillTimeOut = switchNumber(*v, 1, 9999, 3);
        if (value(u"/SPECIFY"))
            code.SpecifyAllowed = 1;
        if (value(u"/F"))
            firstMatch = true;
    }
    return firstMatch;
}
