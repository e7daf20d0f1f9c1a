// Windows-1252 differs from Latin-1 only in 0x80-0x9F.
#include "Windows1252.h"

#include <array>

namespace {

// 0x80-0x9F. The five undefined bytes map to the control character of the
// same value (and back), as the platform's own converter does.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

// The reverse of kHigh for the characters above Latin-1, sorted by character,
// so that encoding never walks the table.
struct HighEntry
{
    char16_t character;
    unsigned char byte;
};

constexpr auto kHighSorted = [] {
    std::array<HighEntry, 32> table{};
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        table[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
    // Insertion sort: constexpr and small.
    for (std::size_t i = 1; i < table.size(); ++i) {
        for (std::size_t j = i; j > 0 && table[j].character < table[j - 1].character; --j) {
            const HighEntry t = table[j];
            table[j] = table[j - 1];
            table[j - 1] = t;
        }
    }
    return table;
}();

int encodeOne(char32_t c)
{
    // Below 0x80 and 0xA0-0xFF: the byte is the character. 0x80-0x9F are the
    // five undefined bytes' own controls or characters the code page places elsewhere.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    if (c > 0xFFFF)
        return -1;
    std::size_t lo = 0;
    std::size_t hi = kHighSorted.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (kHighSorted[mid].character < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < kHighSorted.size() && kHighSorted[lo].character == c)
        return kHighSorted[lo].byte;
    return -1;
}

} // namespace

int windows1252Byte(char32_t character)
{
    return encodeOne(character);
}

QByteArray toWindows1252(QStringView text, qsizetype* badIndex)
{
    if (badIndex)
        *badIndex = -1;
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int byte = encodeOne(text[i].unicode());
        if (byte < 0) {
            if (badIndex)
                *badIndex = i;
            return {};
        }
        dst[i] = static_cast<char>(byte);
    }
    return out;
}

QByteArray encodeWindows1252Lossy(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int byte = encodeOne(text[i].unicode());
        dst[i] = byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

QString fromWindows1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}
