// Text made safe for the agent's logs (its audit log and its log on standard
// error): nothing a request or a file name holds can start a line, hide text
// or pass for another field. Every control character (C0, DEL, C1), every
// invisible formatting character and every byte that is not text is written
// as an escape; a backslash is doubled so that an escape cannot be forged.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A file name's raw bytes as text: UTF-8, and each byte that is not part of
// valid UTF-8 kept as the lone surrogate U+DC00 + byte, which escapeForLog
// writes as "\xNN" again (so nothing of the name is lost or guessed).
QString textOfName(QByteArrayView name);

// Whether a file name is valid UTF-8 text.
bool isTextName(QByteArrayView name);

// `text` with "\\" for a backslash, "\t", "\n", "\r", "\xNN" for other C0
// characters, DEL and the bytes kept by textOfName, and "\uXXXX" for C1
// characters, invisible formatting characters, line and paragraph
// separators and unpaired surrogates.
QString escapeForLog(QStringView text);

// Shorthand: a file name escaped for a log line.
inline QString escapedName(QByteArrayView name)
{
    return escapeForLog(textOfName(name));
}
