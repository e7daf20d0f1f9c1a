// The shared new-password derivation; see Derivation.h for the steps and constants.
#include "Derivation.h"

#include "Windows1252.h"

#include <QList>

namespace derivation {

int windows1252Code(char32_t character)
{
    constexpr int kQuestionMark = 63;
    // The same conversion the request and response files go through.
    const int byte = windows1252Byte(character);
    return byte < 0 ? kQuestionMark : byte;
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

QString deriveNewPassword(QStringView operatorName, QStringView userName, QStringView exchangePath, qint16 seedNumber,
                          int month, int day)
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
