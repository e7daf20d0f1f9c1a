// The scan directory's code page. Files exchanged between the program and the
// server agent are single-byte Windows-1252 text; these functions are the only
// place that converts between it and QString.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Encodes `text`. A character that the code page cannot carry makes the result
// empty and sets `badIndex` to its position (left at -1 when all went well).
QByteArray toWindows1252(QStringView text, qsizetype* badIndex = nullptr);

// Encodes `text`; a character the code page cannot carry becomes '?'.
QByteArray encodeWindows1252Lossy(QStringView text);

// Decodes `bytes`. Every byte maps to one character; the five bytes the code
// page leaves undefined map to the control characters of the same value.
QString fromWindows1252(QByteArrayView bytes);

// The byte of one character, or -1 when the code page has none for it.
int windows1252Byte(char32_t character);
