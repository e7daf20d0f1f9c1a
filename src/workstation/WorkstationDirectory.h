// The workstation's one way to a tree's directory. The directory control and
// dslogin ask it the few questions a login and the operator check need: which
// entry a name stands for, whether a password is that entry's own, and whether
// the account may log in. The connection record names the directory and its
// kind, and openWorkstationDirectory() asks the table of kinds
// (WorkstationKinds.h) for that kind's open function, so a new kind of
// directory is one new implementation and one row in that table; callers do
// not change.
//
// Every answer is a DirectoryResult: `detail` says in plain words what failed
// and why, and never holds a password.
//
// Names: a typed name is CN=HDESK.OU=IT.OU=HQ.O=ACME, a dotted name
// HDESK.IT.HQ.ACME; both compare without regard to case.
#pragma once

#include "Connections.h"
#include "DirectoryResult.h"

#include <QString>

#include <memory>

namespace workstation {

// The entry a name stands for.
struct DirectoryEntry
{
    QString typed;
    QString dotted;
    bool isUser = false;      // users log in; units and groups do not
    QString displayName = {}; // the person's full name, where the directory tells it (a domain's displayName)
};

// What came of logging in with a password.
enum class LoginOutcome {
    Accepted,        // the password is the entry's own and the account may log in
    WrongPassword,   // not the entry's password (or an entry that has none, or is no user)
    Disabled,        // the administrator disabled the account
    IntruderLocked,  // locked after too many incorrect logins
    PasswordExpired, // the password has expired and no grace logins are left
    MustChange,      // the password is right, but the directory takes it for nothing until the user
                     // changes it (a domain after a reset by the helpdesk)
    AccountExpired,  // the account's end date has passed
};

struct LoginCheck
{
    LoginOutcome outcome = LoginOutcome::WrongPassword;
    // For Accepted: the password was set by someone else and must be changed.
    bool mustChange = false;
    // For Accepted on an expired password: the grace logins left after this one; -1 otherwise.
    int graceLoginsLeft = -1;
};

// A login by a name in any form: the entry it turned out to be, and what came of it.
struct NamedLogin
{
    // Empty (no typed name) when the directory could not tell which entry the
    // name stands for: a domain refused the bind, and it says nothing more to
    // someone who is not logged in.
    DirectoryEntry entry;
    LoginCheck check;
};

class WorkstationDirectory
{
public:
    virtual ~WorkstationDirectory() = default;

    // The tree the directory holds, as it names it. Callers compare it with the
    // tree they asked for: a connection may point at another tree's directory.
    virtual QString treeName() const = 0;
    // Where the directory is, for messages (the store file in native form, the server URIs).
    virtual QString location() const = 0;
    // The connection as the directory was reached, with what was found on the
    // way (a server's base, when the connection named none): what a login records.
    virtual Connection connection() const = 0;

    // The entry of a typed, dotted or full name, or of a short name that
    // exactly one entry has (Ambiguous when several share it). A store finds
    // users and groups by short name; a directory server, asked anonymously,
    // finds the entries whose uid is that name (users).
    virtual DirectoryResult<DirectoryEntry> resolve(const QString& name) const = 0;
    // Logs in as the entry with this typed name with `password`, and says
    // what came of it; the password is used once and not kept. A wrong
    // password, a user without one and an entry that is no user all answer
    // WrongPassword. A store checks the password first, after the same work for
    // every kind of entry, so that only someone who knows the password learns
    // why the account may not log in; a directory server refuses a locked or
    // disabled account whatever the password. NotFound when there is no such
    // entry (any more).
    virtual DirectoryResult<LoginCheck> checkLogin(const QString& typed, const QString& password) const = 0;

    // Whether resolve() finds the entry of every name form before anyone logs
    // in. A domain answers lookups only to a bound account: it finds a user by
    // short or principal name only with the password, and dslogin then asks
    // for the password first and calls checkLoginByName().
    virtual bool findsNamesBeforeLogin() const { return true; }
    // Logs in with a name in any form resolve() takes (and, for a domain, a
    // user principal name): which entry it is and what came of it. An entry
    // that is no user answers WrongPassword. By default resolve(), then
    // checkLogin().
    virtual DirectoryResult<NamedLogin> checkLoginByName(const QString& name, const QString& password) const;
};

// Opens, for reading, the directory that a connection names, by the open
// function of its kind. Its tree is not checked against the connection's: see
// treeName(). Unavailable, saying so, for a kind this program cannot reach.
DirectoryResult<std::unique_ptr<WorkstationDirectory>> openWorkstationDirectory(const Connection& connection);

} // namespace workstation
