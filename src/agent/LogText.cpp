// Escaping for the agent's logs.
#include "LogText.h"

#include <QChar>

using namespace Qt::StringLiterals;

namespace {

// Turns raw name bytes into text without losing any, and text into a form that stays on one log
// line. Both name functions step through the bytes by the length validSequence returns. A byte it
// rejects becomes a lone low surrogate, 0xDC00 plus the byte, which escapeForLog later writes as
// \x and two hex digits.
constexpr char16_t kKeptByte = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

// Length of the valid UTF-8 sequence starting at `i`, or 0.
qsizetype validSequence(QByteArrayView s, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    if (b < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 could only start overlong forms, so leaving them out here spares two-byte
    // sequences the check below.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to i + length - 1; a sequence cut off by the end
    // counts as invalid.
    if (i + length > s.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))
        || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

void appendHex(QString& out, QLatin1StringView prefix, uint value, int digits)
{
    out += prefix;
    // Only the digits are upper-cased, so 0x1B with two digits gives \x1B.
    out += u"%1"_s.arg(value, digits, 16, QChar(u'0')).toUpper();
}

bool invisible(char32_t c)
{
    return QChar::category(c) == QChar::Other_Format || c == 0x2028 || c == 0x2029;
}

} // namespace

QString textOfName(QByteArrayView name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype n = validSequence(name, i);
        if (n == 0) {
            // Only one byte is consumed, so the next is tried afresh: E2 82 41 becomes U+DCE2,
            // U+DC82, A.
            out += QChar(char16_t(kKeptByte + static_cast<unsigned char>(name[i])));
            ++i;
        } else {
            out += QString::fromUtf8(name.sliced(i, n));
            i += n;
        }
    }
    return out;
}

bool isTextName(QByteArrayView name)
{
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype n = validSequence(name, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

QString escapeForLog(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Pairs go first because their low half can fall in the kept-byte range: U+1F480 is D83D
        // DC80.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t full = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            if (invisible(full)) {
                appendHex(out, "\\U"_L1, full, 8);
            } else {
                out += text[i];
                out += text[i + 1];
            }
            ++i;
        } else if (c == u'\\') {
            // Doubled so that a backslash in the text can't be mistaken for an escape.
            out += "\\\\"_L1;
        } else if (c == u'\t') {
            out += "\\t"_L1;
        } else if (c == u'\n') {
            out += "\\n"_L1;
        } else if (c == u'\r') {
            out += "\\r"_L1;
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, "\\x"_L1, c, 2);
        } else if (c >= kKeptByte + 0x80 && c <= kKeptByte + 0xFF) {
            appendHex(out, "\\x"_L1, c - kKeptByte, 2);
        } else if ((c >= 0x80 && c <= 0x9F) || QChar::isSurrogate(c) || invisible(c)) {
            // Surrogates reaching this branch are unpaired and outside the kept-byte range.
            appendHex(out, "\\u"_L1, c, 4);
        } else {
            out += QChar(c);
        }
    }
    return out;
}
