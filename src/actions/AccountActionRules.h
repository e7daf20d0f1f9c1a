// Rules of the four account actions (reset intruder lockout, add one grace login,
// add or subtract one concurrent login): the verb each sends, the outcome that a
// response gives and the texts each one shows.
#pragma once

#include <QString>
#include <QStringList>

enum class AccountAction { ResetIntruderLockout, Add1GraceLogin, AddLogin, SubtractLogin };

// Partly: a directory kept on several servers took the change on some of them only.
enum class AccountActionOutcome { Succeeded, Partly, AccessDenied, NotFound };

struct AccountActionTexts
{
    QString verb;            // request line 3
    QString requestName;     // names the request in a message about writing it
    QString timeoutLine;     // first line after a time-out
    QString openFailureLine; // first line when the response cannot be read
    QStringList successLines;
    QString notFoundLine; // second line of the not-found message
};

const AccountActionTexts& accountActionTexts(AccountAction action);

// Keys as the exchange hands them over (upper-cased, trimmed), in file order.
// "SUCCESSFUL" anywhere wins; else "PARTLY"; else "ACCESS DENIED" anywhere;
// else not found.
AccountActionOutcome accountActionOutcome(const QStringList& keys);

QString accountActionTimeoutMessage(AccountAction action);
QString accountActionOpenFailureMessage(AccountAction action);
QString accountActionOutcomeMessage(AccountAction action, AccountActionOutcome outcome, const QString& currentUserName);
// A change that some servers did not take: `servers` are the PARTLY lines' values.
QString accountActionPartlyMessage(const QStringList& servers);

// Texts that several actions share. Lines are joined by a single carriage return.
namespace actiontexts {
inline constexpr char16_t kNotify[] = u"Notify the Network Adminstrator.";
QString accessDenied();
QString notFound(const QString& currentUserName, const QString& secondLine);
QString joinLines(const QStringList& lines);
} // namespace actiontexts
