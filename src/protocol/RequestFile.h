// A request file's text: the lines the program writes and the agent reads.
// Single-byte Windows-1252, every line ended by CR LF.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct AgentRequest
{
    QString operatorName;     // line 1: the operator's typeless dotted name
    QString object;           // line 2: the target user or the search text
    QString verb;             // line 3, first word, upper case ("SPECIFY", "INQUIRE", ...)
    QString argument;         // line 3 after the verb ("SPECIFY <password>"); a secret for SPECIFY
    QStringList furtherLines; // lines 4 and on
};

struct RequestParse
{
    enum class Status { Ok, Binary, Incomplete };
    Status status = Status::Incomplete;
    QString message;
    AgentRequest request;
};

// Reads the bytes of a request file (CR LF; a bare LF is taken too). Control
// characters other than CR, LF and tab make it binary.
[[nodiscard]] RequestParse parseRequest(const QByteArray& bytes);

struct [[nodiscard]] EncodedRequest
{
    QByteArray bytes;
    QString error; // plain words when a line cannot be carried; then `bytes` is empty
    bool ok() const { return error.isEmpty(); }
};

// The bytes of a request file holding `lines`. A line holding CR or LF, or a
// character that Windows-1252 cannot carry, is refused: a line break would add
// lines to the request, and a character the code page lacks would reach the
// agent as something else.
EncodedRequest encodeRequest(const QStringList& lines);
