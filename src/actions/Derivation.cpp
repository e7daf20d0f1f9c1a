// The shared new-password derivation; see Derivation.h for the steps and constants.
#include "Derivation.h"

#include <QList>
#include <QStringEncoder>

#include <array>

namespace derivation {

namespace {

constexpr int kQuestionMark = 63;

// Windows-1252 bytes 0x80..0x9F. The five bytes without a printable character
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the same
// value, as the platform encoders have them.
constexpr std::array<char16_t, 32> kHighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

int windows1252TableCode(char32_t character)
{
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return int(character);
    for (std::size_t i = 0; i < kHighBlock.size(); ++i) {
        if (kHighBlock[i] == character)
            return int(0x80 + i);
    }
    return kQuestionMark;
}

int windows1252Code(char32_t character)
{
    if (character < 0x80)
        return int(character);
    QStringEncoder encoder("windows-1252");
    if (!encoder.isValid())
        return windows1252TableCode(character);
    const QString text = QString::fromUcs4(&character, 1);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError() || bytes.size() != 1)
        return kQuestionMark;
    return int(static_cast<unsigned char>(bytes.at(0)));
}

} // namespace derivation

namespace {

// Code of the second character of an upper-cased name, or 0 when the name is
// shorter than two characters or its second character is ".".
double secondCharacterCode(QStringView name)
{
    const QList<uint> characters = name.toString().toUpper().toUcs4();
    if (characters.size() < 2 || characters.at(1) == U'.')
        return 0;
    return derivation::windows1252Code(characters.at(1));
}

} // namespace

QString deriveNewPassword(QStringView operatorName, QStringView userName, QStringView exchangePath,
                          qint16 seedNumber, int month, int day)
{
    using namespace derivation;
    // Every value added is whole, so a double holds the total exactly.
    double total = double(month) * kMonthMultiplier + day;
    total += secondCharacterCode(operatorName);
    total += double(seedNumber) * kFirstSeedMultiplier;
    total += secondCharacterCode(userName);
    total += double(seedNumber) * kSecondSeedMultiplier;

    const QList<uint> path = exchangePath.toString().toUpper().toUcs4();
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const uint c = path.at(i);
        if (c == U'\\' || c == U':' || c == U'/')
            break;
        total += windows1252Code(c);
    }

    if (total > kReductionBound)
        total -= kReductionBound;
    if (total > kReductionBound)
        total -= kReductionBound;

    // SeedNumber is never negative; should a caller pass one, the sign is dropped
    // so the result still consists of hexadecimal digits only.
    const auto whole = static_cast<qint64>(total < 0 ? -total : total);
    const QString hex = QString::number(whole, 16).toUpper();
    const QString joined = hex + hex + QStringView(kFiller);
    return joined.left(kPasswordLength);
}
