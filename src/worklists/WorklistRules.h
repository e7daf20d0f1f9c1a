// What the Worklists window makes of the agent's answers, as plain functions:
// a list answer read whole or refused whole (a cut or malformed answer lists
// nobody, so nothing can be reset from it), and the outcome of one account's
// reset read the way the main window reads it.
#pragma once

#include "ResponseFile.h"
#include "Worklist.h"

#include <QList>
#include <QString>

struct ListAnswer
{
    enum class Kind {
        List,         // the accounts, whole or cut at the agent's limit
        AccessDenied, // the subtree lies outside the operator's reach
        NotFound,     // there is no such subtree
        NoLists,      // the agent predates lists
        Error,        // the agent said why it could not list
        Malformed,    // cut short or not a list: nothing in it may be used
    };
    Kind kind = Kind::Malformed;
    QList<protocol::ListedAccount> accounts;
    bool complete = false; // false: the agent stopped at its limit
    QString message;       // for the operator, when kind is not List
};

// Reads the pairs of a list answer. Any key besides the list's own is passed
// over, so later agents may add lines.
ListAnswer interpretListAnswer(const QList<ResponsePair>& pairs, const QString& subtree);

struct ResetOutcome
{
    enum class Kind { Done, Refused, Failed };
    Kind kind = Kind::Failed;
    QString words; // "done", "refused: ...", "failed: ..."
};

// The outcome of one IRESET answer: "SUCCESSFUL" anywhere wins, then
// "ACCESS DENIED"; anything else failed, with the agent's reason where it gave one.
ResetOutcome interpretResetAnswer(const QList<ResponsePair>& pairs);

// The line the window shows under a list the agent cut at its limit.
QString cutListNotice(qsizetype shown);
