// The forms a directory name takes, and the conversions between them:
//   LDIF distinguished name   cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME
//   typed name                CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME
//   dotted (typeless) name    JQUINCE.ORCHARD.HQ.ACME
//   full name                 DS:\\ACME\CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME
// Names compare without regard to case; `nameKey` gives the form used for lookups.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace directory {

// One level of a name, most specific first in every list: type "CN", "OU" or "O".
struct NamePart
{
    QString type;
    QString value;
};

// The case-folded form of a name, used for lookups and comparisons.
QString nameKey(QStringView name);

// Whether a short name (one level) may be stored: 1 to 64 characters, no
// control characters, no leading or trailing space, and none of . , = \ / * + " < > ;
// On false, `why` (when given) says what is wrong.
bool isValidShortName(QStringView name, QString* why = nullptr);

// Whether a tree name may be stored: the one rule every program keeps
// (protocol::isValidTreeName), here for the store's own callers.
bool isValidTreeName(QStringView tree);

// An LDIF distinguished name, "cn=X,ou=Y,o=Z" (spaces around "," and "=" allowed).
// Types are upper-cased; values keep their case. Escapes are not accepted.
std::optional<QList<NamePart>> parseDn(QStringView dn, QString* why = nullptr);

// A typed name, "CN=X.OU=Y.O=Z". A leading "." is allowed and ignored.
std::optional<QList<NamePart>> parseTyped(QStringView typed);

QString typedFromParts(const QList<NamePart>& parts);
QString dottedFromParts(const QList<NamePart>& parts);
QString dnFromParts(const QList<NamePart>& parts);

// CN=X.OU=Y.O=Z -> X.Y.Z; nothing for a name that is not a typed name.
std::optional<QString> typedToDotted(QStringView typed);

// Drops one leading "." (the absolute-name mark), if present.
QString withoutLeadingDot(QStringView name);

// A full name taken apart. `object` is empty for a tree's own full name ("DS:\\ACME").
struct FullName
{
    QString tree;
    QString object; // typed name, e.g. CN=HDESK.OU=IT.OU=HQ.O=ACME
};

// "DS:\\TREE" or "DS:\\TREE\<typed name>" ("DS:" in any case); nothing otherwise.
std::optional<FullName> parseFullName(QStringView fullName);
// DS:\\TREE\<typed>, or DS:\\TREE when `typed` is empty.
QString makeFullName(const QString& tree, const QString& typed = {});

} // namespace directory
