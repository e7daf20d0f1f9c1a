// A request file's lines as the agent reads them, and the response it writes.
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

// Reads the bytes of a request file (single-byte Windows-1252, CR LF; a bare LF
// is taken too). Control characters other than CR, LF and tab make it binary.
[[nodiscard]] RequestParse parseRequest(const QByteArray& bytes);

struct ResponseLine
{
    QString key;
    QString value;
    bool bare = false; // written as the key alone, without a colon
};
using Response = QList<ResponseLine>;

// "KEY: value" or "KEY" lines, CR LF, Windows-1252 (other characters become '?').
QByteArray encodeResponse(const Response& response);

// Windows-1252 text; a character the code page cannot carry becomes '?'.
QByteArray encodeWindows1252Lossy(QStringView text);
