// The checks of a search by telephone, mail, full name or employee number.
#include "FindHandler.h"

#include "RequestHandler.h"
#include "TextRules.h"
#include "Vocabulary.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;
using Key = AgentDirectory::CallerKey;

namespace {

constexpr std::array<std::pair<Key, QLatin1StringView>, 4> kKeys{{
    {Key::Telephone, protocol::kFindTelephone},
    {Key::Mail, protocol::kFindMail},
    {Key::FullName, protocol::kFindFullName},
    {Key::EmployeeId, protocol::kFindEmployeeId},
}};

// What a telephone number may hold besides digits: a leading "+", the
// separators people write and the wildcard. Anything else ("ext", a letter)
// is no number the directory could hold in this form.
bool isTelephoneCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'*' || c == u' ' || c == u'-' || c == u'.' || c == u'/'
        || c == u'(' || c == u')' || c == u'[' || c == u']';
}

bool isTelephoneSeparator(QChar c)
{
    return c == u' ' || c == u'-' || c == u'.' || c == u'/' || c == u'(' || c == u')' || c == u'[' || c == u']';
}

} // namespace

QString callerKeyWord(Key key)
{
    for (const auto& [k, word] : kKeys) {
        if (k == key)
            return word;
    }
    return {};
}

FindRequest readFindRequest(const AgentRequest& request)
{
    FindRequest r;
    const QString word = request.argument.trimmed().toUpper();
    for (const auto& [k, w] : kKeys) {
        if (word == w)
            r.key = k;
    }
    if (!r.key) {
        r.problem = word.isEmpty() ? u"FIND needs a key: TELEPHONE, MAIL, FULLNAME or EMPLOYEEID"_s
                                   : u"FIND cannot search by that key; it takes TELEPHONE, MAIL, FULLNAME or "
                                     "EMPLOYEEID"_s;
        return r;
    }
    r.value = request.object.trimmed();
    if (r.value.isEmpty()) {
        r.problem = u"line 2 holds nothing to search for"_s;
        return r;
    }
    if (r.value.size() > RequestHandler::kMaxNameLength) {
        r.problem = u"the value on line 2 is longer than %1 characters"_s.arg(RequestHandler::kMaxNameLength);
        return r;
    }
    // The agent reads the file as Windows-1252: the code page's unused bytes
    // come out as control characters, as do tabs and the like.
    if (protocol::hasControlCharacters(r.value)) {
        r.problem = u"the value on line 2 holds characters that cannot be searched for"_s;
        return r;
    }
    qsizetype literal = 0;
    for (QChar c : std::as_const(r.value)) {
        if (*r.key == Key::Telephone && !isTelephoneCharacter(c)) {
            r.problem = u"a telephone number holds only digits, \"+\", \"*\", spaces, dashes, dots, slashes and "
                        "brackets"_s;
            return r;
        }
        if (c != u'*' && !c.isSpace() && !(*r.key == Key::Telephone && isTelephoneSeparator(c)))
            ++literal;
    }
    if (literal == 0) {
        r.problem = u"a value of only \"*\" would list every user; give part of it"_s;
        return r;
    }
    return r;
}
