// Response files in the scan directory's text form.
#include "ResponseFile.h"

#include "Splitters.h"
#include "Windows1252.h"

using namespace Qt::StringLiterals;

QByteArray encodeResponse(const Response& response)
{
    // A value from the directory never breaks a line: control characters become spaces.
    auto oneLine = [](QString s, bool keepTabs = false) {
        for (QChar& ch : s) {
            if (keepTabs && ch == u'\t')
                continue;
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch == QChar::LineSeparator
                || ch == QChar::ParagraphSeparator)
                ch = u' ';
        }
        return s;
    };
    QString text;
    for (const ResponseLine& line : response) {
        text += oneLine(line.key);
        if (!line.bare)
            text += ": "_L1 + oneLine(line.value, line.tabbed);
        text += "\r\n"_L1;
    }
    return encodeWindows1252Lossy(text);
}

QList<ResponsePair> parseResponse(const QByteArray& bytes)
{
    QList<ResponsePair> pairs;
    const qsizetype size = bytes.size();
    qsizetype begin = 0;
    while (begin < size) {
        qsizetype end = begin;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        QString rest = fromWindows1252(QByteArrayView(bytes).sliced(begin, end - begin));
        QString head;
        SplitAtColon(rest, head);
        pairs.append({head.toUpper(), trimSpaces(rest)});
        // CR LF, CR and LF each end one line.
        begin = end;
        if (begin < size && bytes[begin++] == '\r' && begin < size && bytes[begin] == '\n')
            ++begin;
    }
    return pairs;
}
