/*
 * Keeps the member and non-member lists and a record of the moves between them, from which the
 * request lines are built. An index passed to a move refers to the list as it stands after earlier
 * moves, so a view must mirror each one.
 */
#include "GroupEditorModel.h"

#include "Vocabulary.h"

using namespace Qt::StringLiterals;

namespace {

QStringView withoutModifiedMarker(QStringView text)
{
    const QStringView marker(groupmarkers::kModified);
    return text.startsWith(marker) ? text.mid(marker.size()) : text;
}

} // namespace

// For "=M= Sales = EU" the marker is dropped and the " = " at position 5 ends the name, giving
// "Sales".
QString groupNameOf(QStringView entryText)
{
    const QStringView text = withoutModifiedMarker(entryText);
    // A " = " at the very start does not end the name; the first one after it does.
    const qsizetype at = text.indexOf(u" = ", 1);
    return (at > 0 ? text.left(at) : text).toString();
}

void GroupEditorModel::load(const QStringList& memberGroups, const QStringList& nonMemberGroups)
{
    m_members = memberGroups;
    m_nonMembers = nonMemberGroups;
    m_changes.clear();
}

bool GroupEditorModel::move(List from, qsizetype index)
{
    QStringList& source = from == List::Members ? m_members : m_nonMembers;
    QStringList& target = from == List::Members ? m_nonMembers : m_members;
    if (index < 0 || index >= source.size())
        return false;

    // Stripping the old marker first keeps a twice-moved entry from carrying two, and lets the
    // protected mark be seen behind it.
    const QString selected = withoutModifiedMarker(source.at(index)).toString();
    if (from == List::Members && selected.startsWith(protocol::kProtectedMark))
        return false;

    source.removeAt(index);
    target.append(QStringView(groupmarkers::kModified) + selected);

    const QString name = groupNameOf(selected);
    const bool add = from == List::NonMembers;
    // A group moved out and back keeps its one record, now an addition, so it is still sent.
    for (GroupChange& change : m_changes) {
        if (change.name == name) {
            change.add = add;
            return true;
        }
    }
    m_changes.append({name, add});
    return true;
}

QStringList GroupEditorModel::requestLines(const QString& currentUserName) const
{
    QStringList lines{currentUserName, QString(protocol::kGroupModify)};
    for (const GroupChange& change : m_changes)
        lines.append((change.add ? protocol::kAddGroup : protocol::kDelGroup) + change.name);
    return lines;
}
