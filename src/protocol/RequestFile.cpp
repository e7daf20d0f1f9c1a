// Request files in the scan directory's text form.
#include "RequestFile.h"

#include "Windows1252.h"

using namespace Qt::StringLiterals;

RequestParse parseRequest(const QByteArray& bytes)
{
    RequestParse result;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and pass for a control
        // character in the test below; the cast prevents that.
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
        // One CR before the LF has just been taken off, so any left over stands inside the line or
        // is doubled: "A\r\r\n" still holds one here and is refused.
        if (line.contains(u'\r')) {
            result.status = RequestParse::Status::Binary;
            result.message = u"a line holds a bare carriage return"_s;
            return result;
        }
    }
    // A final line end leaves one empty piece behind.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();

    // "A\r\nB\r\nCHANGE\r\n" splits into four pieces and loses the empty last one, leaving exactly
    // 3. An empty file comes down to 0 lines. Only one piece is dropped, so blank lines before it
    // still count.
    if (lines.size() < 3) {
        result.status = RequestParse::Status::Incomplete;
        result.message = u"the request has %1 of its 3 lines (operator, object, verb)"_s.arg(lines.size());
        // The lines that did arrive are handed back, so a caller can see the operator and object
        // of an Incomplete request.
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
    // Only the first space divides the line: "specify ab cd" gives the verb "SPECIFY" and the
    // argument "ab cd". The argument keeps its case, as a password must.
    const qsizetype space = verbLine.indexOf(u' ');
    r.verb = (space < 0 ? verbLine : verbLine.left(space)).toUpper();
    r.argument = space < 0 ? QString() : verbLine.mid(space + 1).trimmed();
    // Further lines are passed on untrimmed and with their case unchanged, unlike the three before
    // them.
    for (qsizetype i = 3; i < lines.size(); ++i)
        r.furtherLines.append(lines.at(i));
    result.status = RequestParse::Status::Ok;
    return result;
}

EncodedRequest encodeRequest(const QStringList& lines)
{
    EncodedRequest out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.contains(u'\r') || line.contains(u'\n')) {
            out.error =
                u"Line %1 of the request holds a line break, which a request cannot carry. Nothing was sent."_s.arg(
                    i + 1);
            // Earlier lines may already be encoded; dropping them keeps the promise that a failed
            // result has no bytes, so half a request cannot be sent.
            out.bytes.clear();
            return out;
        }
        qsizetype bad = -1;
        const QByteArray encoded = toWindows1252(line, &bad);
        if (bad >= 0) {
            // The code is padded to four hexadecimal digits, so character 1046 is shown as U+0416.
            out.error = u"Line %1 of the request holds the character U+%2, which the server's files cannot carry. "
                        "Nothing was sent."_s.arg(i + 1)
                            .arg(line[bad].unicode(), 4, 16, QLatin1Char('0'));
            out.bytes.clear();
            return out;
        }
        out.bytes += encoded;
        // The last line gets its CR LF too, which is the final line end that parseRequest allows
        // for.
        out.bytes += "\r\n";
    }
    return out;
}
