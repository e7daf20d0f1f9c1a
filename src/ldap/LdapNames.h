// Names and filters built from outside input, and the program's dotted names.
//
// Every value that comes from a request or a user goes through one of the
// escapes below before it becomes part of a filter or a DN, so it can only
// ever be compared as a value: it can never add a filter clause or a DN level.
//
//   DN            cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME
//   dotted name   JQUINCE.ORCHARD.HQ.ACME
// The levels below the base are typed cn (the leaf) and ou (the rest); the base
// gives its own types. A value holding a "." has no dotted name.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace ldapclient {

// An assertion value for a filter (RFC 4515): * ( ) \ NUL and control
// characters become \XX escapes of their UTF-8 bytes.
QString escapeFilterValue(QStringView value);

// A substring pattern for a filter: each "*" of `pattern` stays a wildcard (runs
// of them count as one), everything else is escaped as by escapeFilterValue.
QString filterPattern(QStringView pattern);

// An attribute value for a DN (RFC 4514): " + , ; < > = \ are escaped with a
// backslash, a leading space or "#" and a trailing space too, NUL and control
// characters as \XX.
QString escapeDnValue(QStringView value);

// One level of a DN: its attribute type as written and its value unescaped.
struct Rdn
{
    QString type;
    QString value;
};

// A DN taken apart, most specific level first. Nothing for a DN that does not
// parse, has a multi-valued level (cn=a+uid=b) or a value in hex (#...);
// `why` then says what is wrong.
std::optional<QList<Rdn>> parseDn(QStringView dn, QString* why = nullptr);

// The DN of levels, each value escaped.
QString dnFromRdns(const QList<Rdn>& rdns);

// Whether `dn` is `base` or lies below it (types and values compared without
// regard to case). Nothing when either does not parse.
std::optional<bool> isWithin(QStringView dn, QStringView base);

// cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME -> JQUINCE.ORCHARD.HQ.ACME, for an entry at
// or below `base`. Nothing (with `why`) outside the base or for a value with a ".".
std::optional<QString> dnToDotted(QStringView dn, QStringView base, QString* why = nullptr);

// JQUINCE.ORCHARD.HQ.ACME -> cn=JQUINCE,ou=ORCHARD,ou=HQ,o=ACME. The last levels
// of the dotted name must be the base's values (without regard to case); the
// first level gets `leafType`, the ones between "ou". Nothing (with `why`) for
// an empty level or a name outside the base.
std::optional<QString> dottedToDn(QStringView dotted, QStringView base, QStringView leafType = u"cn",
                                  QString* why = nullptr);

// Whether two DNs name the same entry (types and values compared without
// regard to case, escapes undone). False when either does not parse.
bool sameDn(QStringView a, QStringView b);

// Names below a base that the program calls by a tree name of its own, as an
// Active Directory domain DC=acme,DC=test is the tree ACME:
//   CN=JQUINCE,OU=ORCHARD,OU=HQ,DC=acme,DC=test <-> JQUINCE.ORCHARD.HQ.ACME
// The base itself is the tree name alone. Nothing (with `why`) outside the
// base or for a value with a ".".
std::optional<QString> dnToTreeDotted(QStringView dn, QStringView base, QStringView tree, QString* why = nullptr);

// The other way: the last level must be the tree name (without regard to
// case); the first level below it gets `leafType`, the ones between "OU".
// Nothing (with `why`) for an empty level or another tree.
std::optional<QString> treeDottedToDn(QStringView dotted, QStringView base, QStringView tree,
                                      QStringView leafType = u"CN", QString* why = nullptr);

} // namespace ldapclient
