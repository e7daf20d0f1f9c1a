// Escapes for filters and DNs, and the conversions between DNs and the
// program's dotted names. Parsing is left to the client library's own DN
// parser, so what is checked here is what the server will see.
#include "LdapNames.h"

#include <ldap.h>

using namespace Qt::StringLiterals;

namespace ldapclient {

namespace {

// Covers the ASCII controls and DEL only. Everything it accepts fits in one byte, which appendHex
// relies on; letters such as "é" are not controls and stay as they are.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Writes a backslash and two hex digits, so "*" (0x2a) becomes "\2a". Only the low eight bits are
// used: a character above 0x7f would come out wrong, so callers pass ASCII only.
void appendHex(QString& out, QChar c)
{
    static const char digits[] = "0123456789abcdef";
    out += u'\\';
    out += QLatin1Char(digits[(c.unicode() >> 4) & 0xf]);
    out += QLatin1Char(digits[c.unicode() & 0xf]);
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// The backslash must be in this list, or input that already looks like an escape would be read as
// one. Non-ASCII text passes through unchanged.
QString escapeFilterValue(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        if (c == u'*' || c == u'(' || c == u')' || c == u'\\' || isControl(c))
            appendHex(out, c);
        else
            out += c;
    }
    return out;
}

// Keeps "*" as a wildcard and escapes the text between the stars. A backslash does not protect a
// star: it becomes "\5c" and the star still matches anything. An empty pattern gives an empty
// string.
QString filterPattern(QStringView pattern)
{
    QString out;
    bool lastWasWildcard = false;
    qsizetype start = 0;
    // Runs one step past the end so that the text after the last star is flushed too.
    for (qsizetype i = 0; i <= pattern.size(); ++i) {
        if (i < pattern.size() && pattern[i] != u'*')
            continue;
        const QStringView piece = pattern.mid(start, i - start);
        if (!piece.isEmpty()) {
            out += escapeFilterValue(piece);
            lastWasWildcard = false;
        }
        // A run of stars collapses into one: for "a**b" the second star finds an empty piece and
        // the flag still set, so the result is "a*b".
        if (i < pattern.size() && !lastWasWildcard) {
            out += u'*';
            lastWasWildcard = true;
        }
        start = i + 1;
    }
    return out;
}

QString escapeDnValue(QStringView value)
{
    QString out;
    out.reserve(value.size() + 4);
    const qsizetype last = value.size() - 1;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (isControl(c)) {
            appendHex(out, c);
        } else if (c == u'"' || c == u'+' || c == u',' || c == u';' || c == u'<' || c == u'>' || c == u'=' || c == u'\\'
                   || (c == u' ' && (i == 0 || i == last)) || (c == u'#' && i == 0)) {
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns the levels in written order, the entry's own first. An empty DN is valid and gives an
// empty list, which differs from nullopt; `why` is written only on failure.
std::optional<QList<Rdn>> parseDn(QStringView dn, QString* why)
{
    const QByteArray utf8 = dn.toUtf8();
    LDAPDN parsed = nullptr;
    if (ldap_str2dn(utf8.constData(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) {
        if (why)
            *why = u"\"%1\" is not a valid DN"_s.arg(dn);
        return std::nullopt;
    }
    QList<Rdn> rdns;
    QString problem;
    // The parser leaves a null pointer for an empty DN, hence the test of `parsed` before
    // indexing.
    for (int i = 0; parsed && parsed[i] && problem.isEmpty(); ++i) {
        LDAPRDN rdn = parsed[i];
        // An Rdn holds one type and one value, so a level like "cn=a+sn=b" cannot be represented
        // and is refused.
        if (!rdn[0] || rdn[1]) {
            problem = u"\"%1\" has a level with more than one value"_s.arg(dn);
            break;
        }
        const LDAPAVA* ava = rdn[0];
        if (ava->la_flags & LDAP_AVA_BINARY) {
            problem = u"\"%1\" has a value written in hex"_s.arg(dn);
            break;
        }
        rdns.append({QString::fromUtf8(ava->la_attr.bv_val, qsizetype(ava->la_attr.bv_len)),
                     QString::fromUtf8(ava->la_value.bv_val, qsizetype(ava->la_value.bv_len))});
    }
    // Both the normal end and the breaks above arrive here, so the parser's memory is released
    // once. The strings in `rdns` are copies and outlive it.
    ldap_dnfree(parsed);
    if (!problem.isEmpty()) {
        if (why)
            *why = problem;
        return std::nullopt;
    }
    return rdns;
}

QString dnFromRdns(const QList<Rdn>& rdns)
{
    QString out;
    for (const Rdn& rdn : rdns) {
        if (!out.isEmpty())
            out += u',';
        out += rdn.type + u'=' + escapeDnValue(rdn.value);
    }
    return out;
}

namespace {

// Compares whole levels from the right, ignoring case. An empty base matches every DN, and a DN
// counts as ending with itself. Types are compared as text, so two spellings of one attribute type
// differ.
bool endsWith(const QList<Rdn>& rdns, const QList<Rdn>& base)
{
    if (base.size() > rdns.size())
        return false;
    const qsizetype offset = rdns.size() - base.size();
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (!sameText(rdns[offset + i].type, base[i].type) || !sameText(rdns[offset + i].value, base[i].value))
            return false;
    }
    return true;
}

} // namespace

// Three answers: nullopt means one of the DNs did not parse. Testing the optional alone does not
// tell whether the DN is inside; its value must be read as well.
std::optional<bool> isWithin(QStringView dn, QStringView base)
{
    const auto rdns = parseDn(dn);
    const auto baseRdns = parseDn(base);
    if (!rdns || !baseRdns)
        return std::nullopt;
    return endsWith(*rdns, *baseRdns);
}

// Joins the values of all levels, the base's included, and drops the types: "cn=jo,ou=it,o=acme"
// within "o=acme" gives "jo.it.acme".
std::optional<QString> dnToDotted(QStringView dn, QStringView base, QString* why)
{
    const auto rdns = parseDn(dn, why);
    const auto baseRdns = parseDn(base, why);
    if (!rdns || !baseRdns)
        return std::nullopt;
    // An empty DN would pass endsWith when the base is empty too, and would yield an empty name.
    if (rdns->isEmpty() || !endsWith(*rdns, *baseRdns)) {
        if (why)
            *why = u"\"%1\" is not within %2"_s.arg(dn, base);
        return std::nullopt;
    }
    QStringList levels;
    for (const Rdn& rdn : *rdns) {
        // A dot inside a value would read as an extra level when the name is split again.
        if (rdn.value.isEmpty() || rdn.value.contains(u'.')) {
            if (why)
                *why = u"\"%1\" has no dotted name: the value \"%2\" is empty or holds a \".\""_s.arg(dn, rdn.value);
            return std::nullopt;
        }
        levels.append(rdn.value);
    }
    return levels.join(u'.');
}

// The types lost in a dotted name are supplied here: `leafType` for the first level, "ou" for
// those between it and the base. A container of another type therefore does not survive a round
// trip through dnToDotted.
std::optional<QString> dottedToDn(QStringView dotted, QStringView base, QStringView leafType, QString* why)
{
    const auto baseRdns = parseDn(base, why);
    if (!baseRdns)
        return std::nullopt;
    const QList<QStringView> levels = dotted.split(u'.');
    for (QStringView level : levels) {
        if (level.isEmpty()) {
            if (why)
                *why = u"\"%1\" has an empty level"_s.arg(dotted);
            return std::nullopt;
        }
    }
    // Number of levels in front of the base. With "jo.it.acme" and base "o=acme" it is 3 - 1 = 2,
    // so levels[2] must match "acme". Zero means the name is the base itself, and `leafType` goes
    // unused.
    const qsizetype own = levels.size() - baseRdns->size();
    bool inBase = own >= 0;
    for (qsizetype i = 0; inBase && i < baseRdns->size(); ++i)
        inBase = sameText(levels[own + i].toString(), baseRdns->at(i).value);
    if (!inBase) {
        if (why)
            *why = u"\"%1\" is not a name within %2"_s.arg(dotted, base);
        return std::nullopt;
    }
    QList<Rdn> rdns;
    for (qsizetype i = 0; i < own; ++i)
        rdns.append({i == 0 ? leafType.toString() : u"ou"_s, levels[i].toString()});
    // The base's own levels are appended, so its types and spelling win over what was typed.
    rdns.append(*baseRdns);
    return dnFromRdns(rdns);
}

// Equal length plus a matching tail means every level matches. A DN that does not parse equals
// nothing, not even itself.
bool sameDn(QStringView a, QStringView b)
{
    const auto ra = parseDn(a);
    const auto rb = parseDn(b);
    return ra && rb && ra->size() == rb->size() && endsWith(*ra, *rb);
}

// Like dnToDotted, but `tree` stands in for the whole base: "cn=jo,dc=acme,dc=org" in tree "CORP"
// becomes "jo.CORP". The base entry itself gives just the tree name.
std::optional<QString> dnToTreeDotted(QStringView dn, QStringView base, QStringView tree, QString* why)
{
    const auto rdns = parseDn(dn, why);
    const auto baseRdns = parseDn(base, why);
    if (!rdns || !baseRdns)
        return std::nullopt;
    if (!endsWith(*rdns, *baseRdns)) {
        if (why)
            *why = u"\"%1\" is not within %2"_s.arg(dn, base);
        return std::nullopt;
    }
    QStringList levels;
    // Stops before the base's levels, so a dot in one of their values does no harm.
    for (qsizetype i = 0; i < rdns->size() - baseRdns->size(); ++i) {
        const QString& value = rdns->at(i).value;
        if (value.isEmpty() || value.contains(u'.')) {
            if (why)
                *why = u"\"%1\" has no dotted name: the value \"%2\" is empty or holds a \".\""_s.arg(dn, value);
            return std::nullopt;
        }
        levels.append(value);
    }
    levels.append(tree.toString());
    return levels.join(u'.');
}

std::optional<QString> treeDottedToDn(QStringView dotted, QStringView base, QStringView tree, QStringView leafType,
                                      QString* why)
{
    const auto baseRdns = parseDn(base, why);
    if (!baseRdns)
        return std::nullopt;
    const QList<QStringView> levels = dotted.split(u'.');
    for (QStringView level : levels) {
        if (level.isEmpty()) {
            if (why)
                *why = u"\"%1\" has an empty level"_s.arg(dotted);
            return std::nullopt;
        }
    }
    // Only the last level is compared, so `tree` has to be a single level without dots. split
    // returns at least one level, which makes constLast valid.
    if (!sameText(levels.constLast().toString(), tree.toString())) {
        if (why)
            *why = u"\"%1\" is not a name in the tree %2"_s.arg(dotted, tree);
        return std::nullopt;
    }
    QList<Rdn> rdns;
    // Leaves out the tree level; a name consisting of the tree alone adds nothing here and yields
    // the base DN.
    for (qsizetype i = 0; i + 1 < levels.size(); ++i)
        rdns.append({i == 0 ? leafType.toString() : u"OU"_s, levels[i].toString()});
    rdns.append(*baseRdns);
    return dnFromRdns(rdns);
}

} // namespace ldapclient
