/*
 * Supplies the key table, the request lines and the checks for a search by something other than
 * the network name. None of it keeps state between calls, so Inquiry can use the checks before
 * sending and the answer readers afterwards.
 */
#include "FindByRules.h"

#include "Vocabulary.h"

using namespace Qt::StringLiterals;

namespace findby {

const QList<Key>& keys()
{
    static const QList<Key> list{
        {protocol::kFindTelephone, u"Telephone number"_s},
        {protocol::kFindMail, u"Mail address"_s},
        {protocol::kFindFullName, u"Full name"_s},
        {protocol::kFindEmployeeId, u"Employee number"_s},
    };
    return list;
}

QStringList requestLines(QLatin1StringView keyWord, const QString& value, bool firstOnly)
{
    // The value goes first and the "FIND" line second, matching the name search, where the name
    // precedes the inquire word.
    QStringList lines{value, protocol::kFind + u' ' + keyWord};
    if (firstOnly)
        lines.append(protocol::kFirstOnly);
    return lines;
}

std::optional<QString> valueProblem(const QString& value)
{
    if (value.trimmed().isEmpty())
        return u"Type the value to search by."_s;
    // Works on a copy, so the caller's value keeps its stars. "* *" is reduced to a space and
    // refused, while "*son" passes.
    if (QString(value).remove(u'*').trimmed().isEmpty())
        return u"\"*\" alone would list every user.\rType part of the value to search by."_s;
    return std::nullopt;
}

std::optional<QString> unknownRequestMessage(const QList<ResponsePair>& pairs)
{
    for (const ResponsePair& p : pairs) {
        // The whole value must match, in either case; other errors are left to agentReason.
        if (p.key == protocol::key::KestraError && p.value.compare(u"unknown request"_s, Qt::CaseInsensitive) == 0)
            return u"This agent cannot search by that key.\rSearch by network name instead."_s;
    }
    return std::nullopt;
}

QString agentReason(const QList<ResponsePair>& pairs)
{
    // The first error line wins.
    for (const ResponsePair& p : pairs) {
        if (p.key == protocol::key::KestraError)
            return p.value;
    }
    return {};
}

} // namespace findby
