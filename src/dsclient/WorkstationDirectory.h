// The workstation's one way to a tree's directory. The directory control and
// dslogin ask it the few questions a login and the operator check need: which
// entry a name stands for, whether a password is that entry's own, and whether
// the account may log in. The connection record names the directory and its
// kind, and openWorkstationDirectory() picks the implementation for that kind,
// so a new kind of directory is one new implementation and one new case there;
// callers do not change.
//
// Names: a typed name is CN=HDESK.OU=IT.OU=HQ.O=ACME, a dotted name
// HDESK.IT.HQ.ACME; both compare without regard to case.
#pragma once

#include "Connections.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace dsclient {

// Why a question got no answer, so that each caller can pick its own status.
enum class DirectoryError {
    None,
    NoDirectory, // there is no directory where the connection says (no store file at that path)
    Unavailable, // the directory cannot be read now: busy, damaged, of a newer format, not answering
    NotFound,    // no entry by that name
    Ambiguous,   // a short name that several entries share
    BadName,     // not a name at all (empty, or a pattern)
};

// An answer, or why there is none. `error` says in plain words what failed and
// why, and never holds a password.
template<typename T>
struct [[nodiscard]] DirectoryResult
{
    std::optional<T> value;
    DirectoryError code = DirectoryError::None;
    QString error;

    bool ok() const { return value.has_value(); }
    static DirectoryResult success(T v) { return {std::move(v), DirectoryError::None, {}}; }
    static DirectoryResult failure(DirectoryError code, QString error)
    {
        return {std::nullopt, code, std::move(error)};
    }
};

// The entry a name stands for.
struct DirectoryEntry
{
    QString typed;
    QString dotted;
    bool isUser = false; // users log in; units and groups do not
};

// What keeps a user whose password is right from logging in.
struct LoginState
{
    bool disabled = false;       // the administrator disabled the account
    bool intruderLocked = false; // locked after too many incorrect logins
};

class WorkstationDirectory
{
public:
    virtual ~WorkstationDirectory() = default;

    // The tree the directory holds, as it names it. Callers compare it with the
    // tree they asked for: a connection may point at another tree's directory.
    virtual QString treeName() const = 0;
    // Where the directory is, for messages (the store file, in native form).
    virtual QString location() const = 0;

    // The entry of a typed, dotted or full name, or of a short name that
    // exactly one user or group has (Ambiguous when several share it).
    virtual DirectoryResult<DirectoryEntry> resolve(const QString& name) const = 0;
    // Whether `password` is the password of the entry with this typed name. A
    // wrong password, a user without one and an entry that is no user all
    // answer false, after the same work as a match. NotFound when there is no
    // such entry (any more).
    virtual DirectoryResult<bool> verifyPassword(const QString& typed, const QString& password) const = 0;
    // Whether the user with this typed name may log in. Ask only once the
    // password has matched: only someone who knows it learns why not.
    virtual DirectoryResult<LoginState> loginState(const QString& typed) const = 0;
};

// Opens, for reading, the directory that a connection names. Its tree is not
// checked against the connection's: see treeName().
DirectoryResult<std::unique_ptr<WorkstationDirectory>> openWorkstationDirectory(const Connection& connection);

} // namespace dsclient
