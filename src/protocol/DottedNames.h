// Rules for dotted names (JQUINCE.ORCHARD.HQ.ACME) that every side shares: a
// request may write a name with a leading "." (an absolute name), names compare
// without regard to case, and a name lies within a subtree when it is the
// subtree itself or ends in "." and the subtree's name.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace protocol {

// The name without its leading "." (one; a name with more is no name at all).
QStringView withoutLeadingDot(QStringView name);

// Names compare without regard to case.
bool sameName(QStringView a, QStringView b);

// Whether `dotted` is `subtree` itself or lies below it. An empty subtree holds nothing.
bool isWithin(QStringView dotted, QStringView subtree);
bool isWithinAny(QStringView dotted, const QStringList& subtrees);

// Whether `values` holds `value`, without regard to case.
bool hasName(const QStringList& values, QStringView value);

} // namespace protocol
