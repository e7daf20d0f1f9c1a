// The rules of the account inquiry that need no window: how the search text is
// prepared, how attribute values are read and cut into list entries, and the
// texts of the inquiry's messages. Plain functions, data in and data out.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

namespace inquiry {

// Every "\" and "/" becomes a space; nothing else changes (no trimming, no case change).
QString applySlashRule(QString text);

// The leading number of an attribute value: leading blanks, an optional sign,
// digits with an optional decimal point, an optional exponent. Reading stops at
// the first character that cannot continue the number; no number gives 0.
double valueNumber(QStringView text);

// Grace-login counts: a number from 0 to 9999 rounded to the nearest whole
// number (a half goes to the even neighbour); anything else counts as 0.
qint16 graceCount(double number);

// " 2 /  6": each count written with one leading space where a sign would go.
QString graceText(qint16 remaining, qint16 limit);

// The description cut into drop-down entries: an entry ends at the earliest
// ".", ";" or "," found at position 3 or later (first occurrence of each only),
// keeps its separator, and is never longer than 40 characters.
QStringList descriptionEntries(QStringView value);
void appendDescriptionEntries(QStringView value, QStringList& entries);

// A comma-separated value cut into entries, each trimmed of spaces; empty
// entries between two commas are kept.
QStringList commaEntries(QStringView value);
void appendCommaEntries(QStringView value, QStringList& entries);

// Index that a drop-down list shows after an inquiry: its first entry, unless
// the list is empty or that entry is empty (then nothing is shown, -1).
int shownIndex(const QStringList& entries);

// Message texts; lines are separated by a single carriage return.
// The lockout field's tooltip: the servers where the user is locked out and
// those that did not say; empty when the answer named none.
QString lockoutServersText(const QStringList& lockedOn, const QStringList& unknown);

QString emptyNameMessage();
QString noResponseMessage();
QString unableToOpenMessage();
QString accessDeniedMessage();
QString notFoundMessage(const QString& searchText);

// The request name used when the request file cannot be written.
QString findUserRequestName();

} // namespace inquiry
