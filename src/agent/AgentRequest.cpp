// Request reading and response writing in the scan directory's text form.
#include "AgentRequest.h"

#include "Windows1252.h"

using namespace Qt::StringLiterals;

// Converts the whole text in one go and falls back to single characters only when that reports a
// bad position.
QByteArray encodeWindows1252Lossy(QStringView text)
{
    qsizetype bad = -1;
    QByteArray out = toWindows1252(text, &bad);
    if (bad < 0)
        return out;
    // Slow path: a character the code page cannot carry becomes '?'.
    out.clear();
    for (const QChar ch : text) {
        // bad is reused, so this relies on toWindows1252 setting it afresh on each call, on
        // success too.
        const QByteArray one = toWindows1252(QStringView(&ch, 1), &bad);
        out += bad < 0 ? one : QByteArray("?");
    }
    return out;
}

// Checks the raw bytes first, then decodes, splits into lines and fills the request. Ok says only
// that three lines are there, not that they hold anything: "A\nB\n\n" gives operator A, object B
// and an empty verb.
RequestParse parseRequest(const QByteArray& bytes)
{
    RequestParse result;
    for (const char c : bytes) {
        // Where char is signed, é (0xE9) would be negative, fall below 0x20 and make the file
        // binary.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b == 0x7f) {
            result.status = RequestParse::Status::Binary;
            result.message = u"the file holds binary data (byte 0x%1)"_s.arg(int(b), 2, 16, QChar(u'0'));
            return result;
        }
    }
    QStringList lines = fromWindows1252(bytes).split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // One CR at the end was just removed, so any left stands inside the line or doubled before
        // the LF.
        if (line.contains(u'\r')) {
            result.status = RequestParse::Status::Binary;
            result.message = u"a line holds a bare carriage return"_s;
            return result;
        }
    }
    // A final line end leaves one empty piece behind.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();

    // An empty file ends here with 0 lines. The lines that are present are still handed back with
    // the status.
    if (lines.size() < 3) {
        result.status = RequestParse::Status::Incomplete;
        result.message = u"the request has %1 of its 3 lines (operator, object, verb)"_s.arg(lines.size());
        if (!lines.isEmpty())
            result.request.operatorName = lines.at(0).trimmed();
        if (lines.size() > 1)
            result.request.object = lines.at(1).trimmed();
        return result;
    }

    AgentRequest& r = result.request;
    r.operatorName = lines.at(0).trimmed();
    r.object = lines.at(1).trimmed();
    const QString verbLine = lines.at(2).trimmed();
    // Splits at the first space only: "specify  my word" gives the verb SPECIFY and the argument
    // "my word", inner spaces kept.
    const qsizetype space = verbLine.indexOf(u' ');
    r.verb = (space < 0 ? verbLine : verbLine.left(space)).toUpper();
    r.argument = space < 0 ? QString() : verbLine.mid(space + 1).trimmed();
    for (qsizetype i = 3; i < lines.size(); ++i)
        r.furtherLines.append(lines.at(i));
    result.status = RequestParse::Status::Ok;
    return result;
}

QByteArray encodeResponse(const Response& response)
{
    // A value from the store never breaks a line: control characters become spaces.
    auto oneLine = [](QString s) {
        for (QChar& ch : s) {
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch == QChar::LineSeparator
                || ch == QChar::ParagraphSeparator)
                ch = u' ';
        }
        return s;
    };
    QString text;
    for (const ResponseLine& line : response) {
        // Key and value are cleaned before the CR LF is added, as cleaning the finished text would
        // blank the real line ends too. Key NAME with value "a\nb" becomes "NAME: a b".
        text += oneLine(line.key);
        if (!line.bare)
            text += ": "_L1 + oneLine(line.value);
        text += "\r\n"_L1;
    }
    return encodeWindows1252Lossy(text);
}
