// A response file's text: "KEY:value" or "KEY" lines, Windows-1252, CR LF.
// The agent writes it with encodeResponse; the program reads it with parseResponse.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct ResponseLine
{
    QString key;
    QString value;
    bool bare = false;   // written as the key alone, without a colon
    bool tabbed = false; // the value's TABs separate fields and are kept
};
using Response = QList<ResponseLine>;

// "KEY: value" or "KEY" lines, CR LF. A value never breaks a line: control
// characters become spaces (TABs too, except in a tabbed line); a character the code page cannot carry becomes '?'.
QByteArray encodeResponse(const Response& response);

struct ResponsePair
{
    QString key;   // upper-cased, trimmed of spaces
    QString value; // trimmed of spaces, case as written
};

// Parses response bytes into pairs: lines end at CR LF, CR or LF; each line
// is split at its first colon.
QList<ResponsePair> parseResponse(const QByteArray& bytes);
