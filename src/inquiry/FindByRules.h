// The rules of finding a caller by telephone number, mail address, full name
// or employee number (the menu's "Find by"), without widgets: the keys the
// operator chooses from, the request's lines, what is checked before sending
// and what an answer that is not a user means.
#pragma once

#include "ResponseFile.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace findby {

struct Key
{
    QLatin1StringView word; // line 3 after "FIND "
    QString caption;        // as the dialog lists it
};

// The keys in the order the dialog lists them.
const QList<Key>& keys();

// The request's lines 2 and on.
QStringList requestLines(QLatin1StringView keyWord, const QString& value, bool firstOnly);

// Why `value` is not sent, or nothing: an empty value, and one of nothing but
// "*" (which would list every user), are refused here, as the agent would.
std::optional<QString> valueProblem(const QString& value);

// The message for an answer that says the agent does not know the request at
// all (an agent older than it), or nothing.
std::optional<QString> unknownRequestMessage(const QList<ResponsePair>& pairs);
// The agent's reason on a "KESTRA ERROR" line, or "".
QString agentReason(const QList<ResponsePair>& pairs);

} // namespace findby
