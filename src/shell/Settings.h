// Start-up settings: the module state's start values and the command-line
// switches /S=, /D=, /P=, /TI=, /SPECIFY and /F. Data in, data out, no widgets.
#pragma once

#include "MainCode.h"

#include <QString>
#include <QStringView>
#include <optional>

// Used when the program's own directory cannot be told.
inline constexpr char16_t kFallbackScanDirectory[] = u"H:/kestra/password";

// Reads a number from the start of `text` the way a leading-number reader does:
// leading spaces, an optional sign, digits with an optional decimal point and an
// optional exponent (E or D, optional sign, digits), or &H followed by hexadecimal
// digits, or &O followed by octal digits. Reading stops at the first character
// that does not fit; text without a number at its start reads as 0.
double ReadLeadingNumber(QStringView text);

// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2,
// 3.5 -> 4). Empty when the result does not fit a 16-bit signed integer.
std::optional<qint16> roundToInt16(double value);

// Start values of the settings and of the environment state: SetsTillTimeOut 2,
// SpecifyAllowed 0, SpecifiedPassword and NetworkReady cleared, UserObjectName
// "NoBody", ScanDirectory the program's directory (the fallback when empty).
void setStartValues(MainCode& code, const QString& programDirectory);

// Keeps `commandLine` in CommandLine and applies its switches to the settings.
// Switch names match in any case; a scan directory keeps the case it was given
// in, since paths are case-sensitive here. Words that are no switch, and
// values that cannot be read or are out of range, are never reported: a bad
// /S= gives 0, a bad /TI= gives 3. Returns whether /F asked for first-match searches.
[[nodiscard]] bool applyCommandLine(MainCode& code, const QString& commandLine);
