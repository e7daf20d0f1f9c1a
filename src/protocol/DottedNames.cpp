// Dotted-name rules shared by the program, the agent and its directories.
#include "DottedNames.h"

#include <algorithm>

namespace protocol {

QStringView withoutLeadingDot(QStringView name)
{
    return name.startsWith(u'.') ? name.mid(1) : name;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isWithin(QStringView dotted, QStringView subtree)
{
    // Without this test "ACME." would lie within the empty subtree, since it ends in a dot
    // followed by nothing.
    if (subtree.isEmpty())
        return false;
    if (sameName(dotted, subtree))
        return true;
    // The size test comes first so the index cannot go negative. For "ORCHARD.HQ.ACME" and
    // "HQ.ACME" it looks at 15 - 7 - 1 = 7, the dot; "XHQ.ACME" fails on size, 8 not being more
    // than 8.
    return dotted.size() > subtree.size() + 1 && dotted.at(dotted.size() - subtree.size() - 1) == u'.'
        && sameName(dotted.right(subtree.size()), subtree);
}

bool isWithinAny(QStringView dotted, const QStringList& subtrees)
{
    return std::any_of(subtrees.cbegin(), subtrees.cend(), [&](const QString& s) { return isWithin(dotted, s); });
}

bool hasName(const QStringList& values, QStringView value)
{
    return std::any_of(values.cbegin(), values.cend(), [&](const QString& v) { return sameName(v, value); });
}

} // namespace protocol
