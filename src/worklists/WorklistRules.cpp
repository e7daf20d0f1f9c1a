// The Worklists window's rules.
#include "WorklistRules.h"

#include "Vocabulary.h"

#include <algorithm>

using namespace Qt::StringLiterals;
namespace key = protocol::key;

// Checks run from the most specific refusal to the list itself, and the first that matches
// decides. AccessDenied and NotFound win even when account lines are present. The carriage returns
// in the messages are the line separator that Message expects.
ListAnswer interpretListAnswer(const QList<ResponsePair>& pairs, const QString& subtree)
{
    ListAnswer out;
    auto has = [&](QLatin1StringView k) {
        return std::any_of(pairs.cbegin(), pairs.cend(), [&](const ResponsePair& p) { return p.key == k; });
    };
    QString error;
    for (const ResponsePair& p : pairs) {
        // The first error with any text is kept; an empty one does not block a later one.
        if (p.key == key::KestraError && error.isEmpty())
            error = p.value;
    }
    if (has(key::AccessDenied)) {
        out.kind = ListAnswer::Kind::AccessDenied;
        out.message = u"You have no helpdesk rights within %1."_s.arg(subtree);
        return out;
    }
    if (has(key::NotFound)) {
        out.kind = ListAnswer::Kind::NotFound;
        out.message = u"There is no subtree %1.\rCheck its name (for example SALES.ACME)."_s.arg(subtree);
        return out;
    }
    // Once any list line is present, an error line no longer decides the outcome, and the answer
    // is judged by its ending instead.
    const bool listLines = has(key::Account) || has(key::ListComplete);
    if (!listLines && error.compare(u"unknown request"_s, Qt::CaseInsensitive) == 0) {
        out.kind = ListAnswer::Kind::NoLists;
        out.message = u"This agent offers no lists.\rAsk the administrator to update the server agent."_s;
        return out;
    }
    if (!listLines && !error.isEmpty()) {
        out.kind = ListAnswer::Kind::Error;
        out.message = u"The agent could not list the accounts:\r%1"_s.arg(error);
        return out;
    }
    // The returns that use this text set no kind, so the caller gets the one ListAnswer starts
    // with.
    const QString malformed = u"The agent's answer %1.\rNothing was listed and nothing will be reset."_s;
    // The list counts only when its last line says how it ended.
    qsizetype last = pairs.size() - 1;
    // Empty pairs at the end are skipped: with Account, ListComplete and two empty pairs, last
    // moves from 3 to 1. An empty answer leaves it at -1 and counts as cut short.
    while (last >= 0 && pairs.at(last).key.isEmpty() && pairs.at(last).value.isEmpty())
        --last;
    if (last < 0 || pairs.at(last).key != key::ListComplete) {
        out.message = malformed.arg(u"was cut short"_s);
        return out;
    }
    const QString end = pairs.at(last).value.toUpper();
    if (end != protocol::kTrue && end != protocol::kFalse) {
        out.message = malformed.arg(u"does not say whether the list is complete"_s);
        return out;
    }
    // Stops before the closing line, so a ListComplete met here is a second one. Pairs with other
    // keys are ignored.
    for (qsizetype i = 0; i < last; ++i) {
        const ResponsePair& p = pairs.at(i);
        if (p.key == key::ListComplete) {
            out.message = malformed.arg(u"holds more than one list"_s);
            return out;
        }
        if (p.key != key::Account)
            continue;
        const std::optional<protocol::ListedAccount> a = protocol::parseAccountLineValue(p.value);
        if (!a) {
            // Accounts read before the bad line are dropped, so a partial list does not go out
            // with the message.
            out.accounts.clear();
            out.message = malformed.arg(u"holds an account line without a name"_s);
            return out;
        }
        out.accounts.append(*a);
    }
    out.kind = ListAnswer::Kind::List;
    // A list marked as not complete is still a List; only this flag tells the caller it was cut.
    out.complete = end == protocol::kTrue;
    return out;
}

// Success outranks everything, then refusal, then the agent's own error text, then NotFound. An
// answer with none of these counts as failed, so silence is not taken for a reset.
ResetOutcome interpretResetAnswer(const QList<ResponsePair>& pairs)
{
    auto has = [&](QLatin1StringView k) {
        return std::any_of(pairs.cbegin(), pairs.cend(), [&](const ResponsePair& p) { return p.key == k; });
    };
    if (has(key::Successful))
        return {ResetOutcome::Kind::Done, u"done"_s};
    if (has(key::AccessDenied))
        return {ResetOutcome::Kind::Refused, u"refused: access denied"_s};
    for (const ResponsePair& p : pairs) {
        // An error without text is passed over, so NotFound can still give the reason.
        if (p.key == key::KestraError && !p.value.isEmpty())
            return {ResetOutcome::Kind::Failed, u"failed: "_s + p.value};
    }
    if (has(key::NotFound))
        return {ResetOutcome::Kind::Failed, u"failed: not found"_s};
    return {ResetOutcome::Kind::Failed, u"failed: no answer the program understands"_s};
}

QString cutListNotice(qsizetype shown)
{
    // Adjacent literals join before the suffix applies, so arg fills %1 in the whole sentence.
    return u"Only the first %1 accounts are shown: the agent cut the list at its limit. "
           "Choose a smaller subtree to see the rest."_s.arg(shown);
}
