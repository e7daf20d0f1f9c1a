// The table of the directory kinds kestrad serves.
#include "DirectoryKind.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// Each kind is defined beside its directory.
AgentDirectoryKind storeDirectoryKind();
AgentDirectoryKind ldapDirectoryKind();
AgentDirectoryKind adDirectoryKind();

const DirectoryKinds& builtInDirectoryKinds()
{
    // Built on the first call and kept until the process ends, so the pointers findDirectoryKind
    // gives into this list stay good. The order here is also the order in which directoryKindNames
    // lists the names.
    static const DirectoryKinds kinds{
        storeDirectoryKind(),
        ldapDirectoryKind(),
        adDirectoryKind(),
    };
    return kinds;
}

bool AgentDirectoryKind::declares(const QString& name) const
{
    const QString key = name.toLower();
    // The prefix of a family is no key by itself: "ad_helpdesk_group." needs something after its
    // dot to match. Just the asked key is lowered, so a kind must declare its keys in lower case.
    return std::any_of(settings.cbegin(), settings.cend(), [&](const QString& s) {
        return s.endsWith(u'.') ? key.startsWith(s) && key.size() > s.size() : key == s;
    });
}

const AgentDirectoryKind* findDirectoryKind(const DirectoryKinds& kinds, QStringView name)
{
    const auto it = std::find_if(kinds.cbegin(), kinds.cend(), [&](const AgentDirectoryKind& k) {
        return name.compare(k.name, Qt::CaseInsensitive) == 0;
    });
    return it == kinds.cend() ? nullptr : &*it;
}

QString directoryKindNames(const DirectoryKinds& kinds)
{
    QStringList names;
    for (const AgentDirectoryKind& k : kinds)
        names.append(k.name);
    // The "or" needs two names. An empty table gives "" and a single kind its bare name.
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(u", "_s) + u" or "_s + last;
}
