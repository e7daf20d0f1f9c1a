// The one result type of every directory question, the agent's and the
// workstation's: an outcome, plain words for the log or the operator (never a
// password), and the value when the outcome is Done.
#pragma once

#include <QString>

#include <utility>
#include <variant>

enum class DirectoryOutcome {
    Done,
    NotFound,      // no such user or group (also: a short name several users share)
    NotApplicable, // it exists, but the change does not apply (no grace login used, no limit, limit at 1)
    Refused,       // the directory will not take the change (a protected group, a password it rejects)
    TooShort,      // the directory refused a password as shorter than the user's policy allows
    Conflict,      // the value changed under the call (a compare-and-swap lost); nothing was changed
    Unsupported,   // this directory has no such thing (e.g. grace logins in Active Directory)
    Unavailable,   // the directory could not be reached; nothing was changed
    Failed,        // anything else: see the detail. For a directory server a change that failed
                   // this way may or may not have been applied (the connection broke mid-call)
    // What only the workstation's questions meet.
    NoDirectory, // there is no directory where the connection says (no store file at that path, no
                 // such base on the server)
    Ambiguous,   // a short name that several entries share
    BadName,     // not a name at all (empty, or a pattern)
    BadSettings, // the connection cannot be used as it stands: a server address that is no URI, one
                 // over which a password would travel unprotected, an unreadable CA file
};

// The result of every call: an outcome, plain words for the log and audit
// (never a password), and the value when the outcome is Done.
template<typename T = std::monostate>
struct [[nodiscard]] DirectoryResult
{
    DirectoryOutcome outcome = DirectoryOutcome::Done;
    QString detail;
    T value{};

    bool ok() const { return outcome == DirectoryOutcome::Done; }
    static DirectoryResult done(T v = {}) { return {DirectoryOutcome::Done, {}, std::move(v)}; }
    static DirectoryResult fail(DirectoryOutcome outcome, QString detail) { return {outcome, std::move(detail), {}}; }
    // The same failure for a call of another type.
    template<typename U>
    static DirectoryResult failedAs(const DirectoryResult<U>& other)
    {
        return {other.outcome, other.detail, {}};
    }
};
