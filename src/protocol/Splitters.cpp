// The three splitters are one routine with a different separator.
#include "Splitters.h"

QString trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin).toString();
}

static void splitAt(QString& rest, QString& head, char16_t separator)
{
    // Outer spaces must go before the search, or a leading one would be taken as the separator by
    // SplitAtSpace. "  A  B C" gives the head "A" and leaves "B C".
    const QString trimmed = trimSpaces(rest);
    const qsizetype at = trimmed.indexOf(QChar(separator));
    // Without a separator the whole text is the last item, and the emptied rest ends the caller's
    // loop.
    if (at < 0) {
        head = trimmed;
        rest.clear();
        return;
    }
    head = trimSpaces(QStringView(trimmed).left(at));
    rest = trimSpaces(QStringView(trimmed).mid(at + 1));
}

void SplitAtSpace(QString& rest, QString& head)
{
    splitAt(rest, head, u' ');
}
void SplitAtColon(QString& rest, QString& head)
{
    splitAt(rest, head, u':');
}
void SplitAtComma(QString& rest, QString& head)
{
    splitAt(rest, head, u',');
}
