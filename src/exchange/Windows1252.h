// The scan directory's code page. Files exchanged with the server agent are
// single-byte Windows-1252 text; these two functions are the only place that
// converts between it and QString.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Encodes `text`. A character that the code page cannot carry makes the result
// empty and sets `badIndex` to its position (left at -1 when all went well).
QByteArray toWindows1252(QStringView text, qsizetype* badIndex = nullptr);

// Decodes `bytes`. Every byte maps to one character; the five bytes the code
// page leaves undefined map to the control characters of the same value.
QString fromWindows1252(QByteArrayView bytes);
