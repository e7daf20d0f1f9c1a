// The agent's side of the scan directory: every file operation the server
// agent makes goes through this interface, and the real one opens every name
// relative to a folder it holds open, never following a link. Names are the
// raw bytes of a directory entry; what they mean is the agent's business.
//
// Folders:
//  - Scan: the scan directory itself, where requests arrive and answers go.
//  - Claimed: "claimed/<agent name>" in the scan directory, the agent's own
//    (owner-only, locked while an agent of that name runs). A request is moved
//    there before it is served, so two agents never serve the same one, and
//    what an agent left there when it stopped is found again when it starts.
//  - SetAside: where the agent keeps its notes on bad request files.
#pragma once

#include "FileOps.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

using AccountId = quint32;

// What stands under a name, as the directory entry says (a link is not followed).
struct FileFacts
{
    enum class Kind { Missing, Regular, Directory, Link, Other };
    Kind kind = Kind::Missing;
    AccountId owner = 0;
    qint64 size = 0;
    qint64 links = 0;
    qint64 modifiedMs = 0; // since the epoch
    quint64 identity = 0;  // changes when the name comes to stand for another file
    bool exists() const { return kind != Kind::Missing; }
};

struct RequestRead
{
    enum class Status {
        Ok,
        NotThere,   // gone before it could be read
        Busy,       // another process still holds it locked: try again later
        NotRegular, // a link, folder, device or pipe
        ManyLinks,  // a second name of some other file
        TooLarge,
        Failed,
    };
    Status status = Status::Failed;
    QString reason; // plain words, never the file's content
    QByteArray bytes;
    FileFacts facts; // of the file read (of the entry, when it was not read)
};

// Names in a folder, a batch at a time, so that a large folder is read
// between other work.
class NameListing
{
public:
    virtual ~NameListing() = default;
    // Looks at up to `count` entries and appends their names (those the
    // listing was asked for); false once the folder has been read through.
    virtual bool next(int count, QList<QByteArray>* names) = 0;
};

class AgentFiles
{
public:
    enum class Folder { Scan, Claimed, SetAside };

    virtual ~AgentFiles() = default;

    // Opens the scan directory and, in it, the claim folder of `agentName`
    // (made when missing). A claim folder that is a link, belongs to another
    // account or may be written by others is refused, and so is one that
    // another running agent of the same name holds.
    virtual FileOutcome open(const QString& scanDirectory, const QString& agentName) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // False when the scan directory's path no longer leads to the folder that
    // was opened (removed, re-created or moved away).
    virtual bool stillThere() const = 0;
    virtual AccountId scanDirectoryOwner() const = 0;
    // What the scan directory's file system does not keep that the exchange
    // needs (file owners, access lists), in plain words, as found by open();
    // empty when all is kept.
    virtual QString shareProblem() { return {}; }

    // Opens the set-aside folder, made when missing; refused like a claim folder.
    virtual FileOutcome openSetAside(const QString& path) = 0;

    // The names in a folder; with `suffixes`, only names that end in one of
    // them (other names cost no copy, however many there are).
    virtual std::unique_ptr<NameListing> list(Folder folder, const QList<QByteArray>& suffixes = {}) = 0;
    virtual FileFacts inspect(Folder folder, const QByteArray& name) = 0;

    // Reads a request file: only a regular file with one link, not larger than
    // `limit`, that its writer no longer holds locked.
    virtual RequestRead readRequest(Folder folder, const QByteArray& name, qint64 limit) = 0;
    // Reads one of the agent's own small files (Claimed or SetAside).
    virtual FileOutcome readFile(Folder folder, const QByteArray& name, qint64 limit, QByteArray& bytes) = 0;

    // Writes a new file in one of the agent's own folders (Claimed or
    // SetAside), replacing one of the same name. Readable by its owner and by
    // `reader`. With `durable` it is on disk when this returns.
    virtual FileOutcome writeFile(Folder folder, const QByteArray& name, const QByteArray& bytes,
                                  std::optional<AccountId> reader, bool durable) = 0;
    // Appends to one of the agent's own files, made owner-only when missing.
    virtual FileOutcome appendFile(Folder folder, const QByteArray& name, const QByteArray& bytes, bool durable) = 0;

    // Moves a name from one folder to another, never replacing: Exists when
    // the new name is taken, NotThere when the old one is gone. Claiming a
    // request, publishing an answer and setting a folder aside are all this.
    virtual FileOutcome move(Folder from, const QByteArray& name, Folder to, const QByteArray& newName) = 0;
    // Removes a name; a folder with everything in it.
    virtual FileOutcome remove(Folder folder, const QByteArray& name) = 0;

    // Standing in for an agent that stopped for good: the names of the other
    // agents' claim folders in the scan directory.
    virtual QList<QByteArray> otherClaimFolders() { return {}; }
    // Makes the claim folder of the agent `name` the Claimed folder until
    // endTakeOver(), holding the lock that agent holds while it runs; Busy
    // while that agent runs, Failed when its folder is refused or gone.
    virtual FileOutcome beginTakeOver(const QByteArray& name)
    {
        (void)name;
        return {FileStatus::Failed, QStringLiteral("other agents' claim folders cannot be taken over here")};
    }
    virtual void endTakeOver() {}

    // The real file system of this platform (one per agent: it holds folders open).
    static std::unique_ptr<AgentFiles> create();
};
