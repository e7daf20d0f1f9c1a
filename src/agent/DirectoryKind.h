// The kinds of directory the agent can serve, each registered once by the name
// the configuration gives it (directory = NAME): the settings it declares, how
// it reads and checks them, and how it opens. The configuration reader and
// kestrad ask this table and never name a kind; a new kind is a new class
// beside its directory and one row of builtInDirectoryKinds().
#pragma once

#include "AgentDirectory.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

class Clock;
struct AgentConfig;

// What opening a directory gave: the directory, or why there is none.
struct OpenedDirectory
{
    std::unique_ptr<AgentDirectory> directory; // null when it cannot be used
    QString where;                             // what is served, for the start-up line
    QString error;                             // why it cannot be used (directory null)
    QStringList warnings;                      // served all the same (a server not reachable yet, ...)
};

// The settings one kind read from the configuration, and what opens it.
class DirectorySettings
{
public:
    virtual ~DirectorySettings() = default;
    // One line naming a setting of this kind (`key` as the file writes it, in
    // any case; paths relative to `base`). False, with what is wrong in `why` ("expected yes or
    // no."), for a value that cannot be used.
    virtual bool read(const QString& key, const QString& value, const QDir& base, QString* why) = 0;
    // After the last line: what is missing or cannot work, as a sentence ("" when
    // nothing). A kind may settle what depends on its settings (the tree name).
    virtual QString complete(AgentConfig& config) = 0;
    // Opens the directory for serving.
    virtual OpenedDirectory open(const AgentConfig& config, Clock& clock) const = 0;
};

struct AgentDirectoryKind
{
    QString name;         // as "directory = NAME" gives it, in lower case
    QStringList settings; // the keys it declares; one ending in "." names a family (ad_helpdesk_group.)
    std::unique_ptr<DirectorySettings> (*make)() = nullptr;

    bool declares(const QString& key) const;
};

using DirectoryKinds = QList<AgentDirectoryKind>;

// The kinds kestrad serves: the store, an LDAP server, an Active Directory domain.
const DirectoryKinds& builtInDirectoryKinds();

// The kind of that name (without regard to case), or nullptr.
const AgentDirectoryKind* findDirectoryKind(const DirectoryKinds& kinds, QStringView name);
// Their names, "store, ldap or ad", for messages.
QString directoryKindNames(const DirectoryKinds& kinds);
