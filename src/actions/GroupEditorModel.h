// The group membership editor without its widgets: the two lists as shown, the
// moves between them with their markers, the pending changes and the request
// lines that Save sends.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace groupmarkers {
// Put in front of every entry that the editor has moved into a list.
inline constexpr char16_t kModified[] = u"=M= ";
// Member entries that begin with protocol::kProtectedMark cannot be moved
// (the agent supplies it).
} // namespace groupmarkers

// The group name of a list entry: without a leading modified marker, up to the
// first " = " (the whole text when there is none, or only one at the very start).
QString groupNameOf(QStringView entryText);

struct GroupChange
{
    QString name; // compared exactly, letter case counts
    bool add = false;

    friend bool operator==(const GroupChange&, const GroupChange&) = default;
};

class GroupEditorModel
{
public:
    enum class List { Members, NonMembers };

    // Fills both lists afresh and drops every pending change.
    void load(const QStringList& memberGroups, const QStringList& nonMemberGroups);

    const QStringList& members() const { return m_members; }
    const QStringList& nonMembers() const { return m_nonMembers; }
    const QList<GroupChange>& pendingChanges() const { return m_changes; }

    // Moves the entry at `index` of `from` to the end of the other list, with the
    // modified marker, and records the change: a removal when it leaves the
    // member list, an addition when it enters it. One change per group name; a
    // later move overwrites the kind. Returns false when nothing moved: an index
    // outside the list, or a member entry with the protected marker.
    bool move(List from, qsizetype index);

    // Request lines from line 2 on: the user, "GROUPMODIFY", then one
    // "Add-Group:"/"Del-Group:" line per pending change in the order first recorded.
    QStringList requestLines(const QString& currentUserName) const;

private:
    QStringList m_members;
    QStringList m_nonMembers;
    QList<GroupChange> m_changes;
};
