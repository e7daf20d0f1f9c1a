// Name forms of the directory and the conversions between them.
#include "DirectoryNames.h"

#include "TextRules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace directory {

namespace {

// Measured with QStringView::size, so it counts UTF-16 units: a character outside the basic plane
// takes two of the 64.
constexpr int MaxShortNameLength = 64;

bool isKnownType(const QString& type)
{
    return type == u"CN"_s || type == u"OU"_s || type == u"O"_s;
}

// "TYPE=value" (or "type = value" in a DN), type upper-cased, both trimmed when `trim`.
std::optional<NamePart> splitPart(QStringView text, bool trim, QString* why)
{
    // Only the first "=" divides the text. In "CN=A=B" the value becomes "A=B", which
    // isValidShortName then refuses, so a second "=" never gets into a name.
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) {
        if (why)
            *why = u"\"%1\" has no \"=\" between type and name"_s.arg(text.toString());
        return std::nullopt;
    }
    QStringView type = text.left(eq);
    QStringView value = text.mid(eq + 1);
    // Without trimming, "CN = X" keeps the type "CN " and fails isKnownType, which is how
    // parseTyped stays strict where parseDn is lenient.
    if (trim) {
        type = type.trimmed();
        value = value.trimmed();
    }
    // The type is upper-cased before isKnownType sees it, because that test compares exactly.
    NamePart part{type.toString().toUpper(), value.toString()};
    if (!isKnownType(part.type)) {
        if (why)
            *why = u"\"%1\" is not a naming type this directory uses (cn, ou or o)"_s.arg(type.toString());
        return std::nullopt;
    }
    QString reason;
    if (!isValidShortName(part.value, &reason)) {
        if (why)
            *why = reason;
        return std::nullopt;
    }
    return part;
}

} // namespace

// The store saves these keys beside the names and looks them up by equality, so a change to the
// folding would leave the rows already stored unfindable. The ASCII path has to give what toUpper
// gives for the same text.
QString nameKey(QStringView name)
{
    // Most names are plain ASCII, which needs no case table.
    if (!std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return name.toString().toUpper();
    // The buffer starts without contents; the transform writes exactly name.size() characters, so
    // none stays unset.
    QString key(name.size(), Qt::Uninitialized);
    std::transform(name.begin(), name.end(), key.begin(), [](QChar c) {
        const char16_t u = c.unicode();
        return QChar(u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u);
    });
    return key;
}

// The empty test comes first because front() and back() below need at least one character.
bool isValidShortName(QStringView name, QString* why)
{
    auto fail = [&](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (name.isEmpty())
        return fail(u"a name is empty"_s);
    if (name.size() > MaxShortNameLength)
        return fail(u"the name \"%1\" is longer than %2 characters"_s.arg(name.toString()).arg(MaxShortNameLength));
    if (name.front().isSpace() || name.back().isSpace())
        return fail(u"the name \"%1\" begins or ends with a space"_s.arg(name.toString()));
    // The dot, comma and equals sign are the separators parseDn and parseTyped split at, so a
    // value holding one could not be taken apart again; findByName reads "*" as the sign of a
    // pattern.
    static const QString forbidden = u".,=\\/*+\"<>;"_s;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return fail(u"the name \"%1\" holds a control character"_s.arg(name.toString()));
        if (forbidden.contains(c))
            return fail(u"the name \"%1\" holds \"%2\", which names may not contain"_s.arg(name.toString(), c));
    }
    return true;
}

bool isValidTreeName(QStringView tree)
{
    return protocol::isValidTreeName(tree);
}

std::optional<QList<NamePart>> parseDn(QStringView dn, QString* why)
{
    // With backslashes refused up front, each comma is a separator and the plain split below is
    // right; an escaped comma would otherwise cut a value in two.
    if (dn.contains(u'\\')) {
        if (why)
            *why = u"escaped characters in names are not supported"_s;
        return std::nullopt;
    }
    QList<NamePart> parts;
    // The split keeps empty pieces, so an empty text or a doubled comma yields a piece without "="
    // and fails. A list that is returned therefore has at least one part.
    for (QStringView piece : dn.split(u',')) {
        auto part = splitPart(piece, true, why);
        if (!part)
            return std::nullopt;
        parts.append(*part);
    }
    return parts;
}

std::optional<QList<NamePart>> parseTyped(QStringView typed)
{
    // Only one dot is dropped: "..CN=X" still begins with an empty piece and is refused.
    if (typed.startsWith(u'.'))
        typed = typed.mid(1);
    QList<NamePart> parts;
    for (QStringView piece : typed.split(u'.')) {
        auto part = splitPart(piece, false, nullptr);
        if (!part)
            return std::nullopt;
        parts.append(*part);
    }
    return parts;
}

QString typedFromParts(const QList<NamePart>& parts)
{
    QStringList pieces;
    for (const NamePart& p : parts)
        pieces.append(p.type + u'=' + p.value);
    return pieces.join(u'.');
}

QString dottedFromParts(const QList<NamePart>& parts)
{
    QStringList pieces;
    for (const NamePart& p : parts)
        pieces.append(p.value);
    return pieces.join(u'.');
}

QString dnFromParts(const QList<NamePart>& parts)
{
    QStringList pieces;
    // Lower-casing the type loses nothing, since parseDn upper-cases it again; the value keeps its
    // case.
    for (const NamePart& p : parts)
        pieces.append(p.type.toLower() + u'=' + p.value);
    return pieces.join(u',');
}

std::optional<QString> typedToDotted(QStringView typed)
{
    auto parts = parseTyped(typed);
    if (!parts)
        return std::nullopt;
    return dottedFromParts(*parts);
}

QString withoutLeadingDot(QStringView name)
{
    return (name.startsWith(u'.') ? name.mid(1) : name).toString();
}

std::optional<FullName> parseFullName(QStringView fullName)
{
    static constexpr QStringView prefix = u"DS:\\\\";
    if (!fullName.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    QStringView rest = fullName.mid(prefix.size());
    // In "DS:\\ACME\CN=X" the rest is "ACME\CN=X", so the backslash is at 4, the tree is ACME and
    // the object CN=X. Without a backslash the whole rest is the tree.
    const qsizetype slash = rest.indexOf(u'\\');
    FullName result;
    result.tree = (slash < 0 ? rest : rest.left(slash)).toString();
    if (!isValidTreeName(result.tree))
        return std::nullopt;
    if (slash >= 0) {
        result.object = rest.mid(slash + 1).toString();
        // A backslash with nothing after it is refused, so an empty object in a result means that
        // no backslash followed the tree.
        if (result.object.isEmpty() || !parseTyped(result.object))
            return std::nullopt;
    }
    return result;
}

QString makeFullName(const QString& tree, const QString& typed)
{
    QString result = u"DS:\\\\"_s + tree;
    if (!typed.isEmpty())
        result += u'\\' + typed;
    return result;
}

} // namespace directory
