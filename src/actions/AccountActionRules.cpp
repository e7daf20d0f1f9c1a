/*
 * Turns the keys of a response into an outcome, and an action with its outcome into the message to
 * show. All wording particular to one action sits in a single static table, reached by the
 * action's enumerator. The time-out and open-failure messages need no outcome, as no response was
 * read; the others follow from the outcome chosen from the keys.
 */
#include "AccountActionRules.h"

#include "Vocabulary.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Rows must stand in the order of the AccountAction enumerators, because the enumerator's value is
// the index: AddLogin is 2 and takes the third row. Swapping rows would send one action's verb for
// another. The table is built on first use and lives until exit, so references to its rows stay
// valid.
const std::array<AccountActionTexts, 4>& table()
{
    static const std::array<AccountActionTexts, 4> texts = {{
        {protocol::kIReset,
         u"the Reset Intruder Lockout request"_s,
         u"No Response to Reset-Intruder-Lockout request."_s,
         u"Unable to open Reset-Intruder-Lockout results."_s,
         {u"Intruder Lockout has been reset."_s, u"Notify the user to login with the correct password."_s},
         u"Confirm spelling and submit request again."_s},
        {protocol::kReset,
         u"the Add 1 Grace Login request"_s,
         u"No Response to Add-1-Grace-Login request."_s,
         u"Unable to open Add-1-Grace-Login results."_s,
         {u"One Grace Login has been added."_s,
          u"Remind user that he needs to change his password as soon as possible."_s},
         u"Confirm spelling and submit request again."_s},
        {protocol::kALogin,
         u"the Add Concurrent Login request"_s,
         u"No Response to Add-Concurrent-Login."_s,
         u"Unable to open Add-Concurrent-Login results."_s,
         {u"One concurrent login has been added."_s},
         u"This error should not normally occur."_s},
        {protocol::kSLogin,
         u"the Subtract Concurrent Login request"_s,
         u"No Response to Subtract-Concurrent-Login."_s,
         u"Unable to open Subtract-Concurrent-Login results."_s,
         {u"One concurrent login has been subtracted."_s},
         u"This error should not normally occur."_s},
    }};
    return texts;
}

} // namespace

namespace actiontexts {

// The separator goes between lines only: a single line comes back unchanged and an empty list
// gives an empty string.
QString joinLines(const QStringList& lines)
{
    return lines.join(u'\r');
}

QString accessDenied()
{
    return joinLines(
        {u"Access Denied!"_s, u"You do not have read access to this object."_s, QStringView(kNotify).toString()});
}

QString notFound(const QString& currentUserName, const QString& secondLine)
{
    return joinLines({u"Error: Object '"_s + currentUserName + u"' was not found."_s, secondLine});
}

} // namespace actiontexts

// An enumerator added without a row here makes at() throw instead of reading past the array.
const AccountActionTexts& accountActionTexts(AccountAction action)
{
    return table().at(static_cast<std::size_t>(action));
}

// Keys are compared whole and case-sensitively, so they must arrive already normalised. An empty
// list, or one with only unknown keys, counts as not found.
AccountActionOutcome accountActionOutcome(const QStringList& keys)
{
    if (keys.contains(protocol::key::Successful))
        return AccountActionOutcome::Succeeded;
    if (keys.contains(protocol::key::Partly))
        return AccountActionOutcome::Partly;
    if (keys.contains(protocol::key::AccessDenied))
        return AccountActionOutcome::AccessDenied;
    return AccountActionOutcome::NotFound;
}

QString accountActionTimeoutMessage(AccountAction action)
{
    return actiontexts::joinLines(
        {accountActionTexts(action).timeoutLine, QStringView(actiontexts::kNotify).toString()});
}

QString accountActionOpenFailureMessage(AccountAction action)
{
    return actiontexts::joinLines(
        {accountActionTexts(action).openFailureLine, QStringView(actiontexts::kNotify).toString()});
}

// For servers A and B the middle line reads "Not done on: A, B"; with an empty list it is left out
// and two lines remain.
QString accountActionPartlyMessage(const QStringList& servers)
{
    QStringList lines{u"The request was carried out on some directory servers only."_s};
    if (!servers.isEmpty())
        lines.append(u"Not done on: "_s + servers.join(u", "_s));
    lines.append(u"Submit the request again; if it still fails, notify the Network Administrator."_s);
    return actiontexts::joinLines(lines);
}

// The user name appears only in the not-found message; the other outcomes ignore it.
QString accountActionOutcomeMessage(AccountAction action, AccountActionOutcome outcome, const QString& currentUserName)
{
    const AccountActionTexts& texts = accountActionTexts(action);
    switch (outcome) {
    case AccountActionOutcome::Succeeded: return actiontexts::joinLines(texts.successLines);
    // An outcome carries no server names, so this gives the short form. A caller that has the
    // names calls accountActionPartlyMessage() itself.
    case AccountActionOutcome::Partly: return accountActionPartlyMessage({});
    case AccountActionOutcome::AccessDenied: return actiontexts::accessDenied();
    // Leaves the switch for the shared return below. With no default label, compilers can warn
    // when a new outcome is not handled.
    case AccountActionOutcome::NotFound: break;
    }
    return actiontexts::notFound(currentUserName, texts.notFoundLine);
}
