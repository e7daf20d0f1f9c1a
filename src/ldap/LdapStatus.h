// The outcome of a call to the directory server, in words an operator or an
// administrator reading a log can act on. Callers branch on `error`; the
// numeric LDAP result code is kept for the logs.
#pragma once

#include <QString>

#include <utility>

namespace ldapclient {

enum class Error {
    None,
    ServerGone,         // the server cannot be reached (nothing was sent): open a new connection
    ConnectionLost,     // the connection broke after the request went out: it may or may not have been
                        // carried out; open a new connection
    TimedOut,           // no answer in time (the request may still be carried out); the connection was
                        // closed. The server may still be there, hung: sending the request to it again
                        // would cost another time-out
    WrongCredentials,   // the name or the password is wrong (or the entry does not exist)
    AccountLocked,      // the password policy locked the account (a bind that asked for the policy state)
    NoSuchEntry,        // the entry named does not exist
    NoSuchValue,        // a value to delete is not there (someone changed it meanwhile)
    ValueExists,        // a value to add is there already
    AssertionFailed,    // the entry is not in the state the change was made for
    ConstraintViolated, // the server's rules refuse the value (e.g. the password policy)
    AccessDenied,       // this bind identity may not do that
    Refused,            // the server will not do it (unsupported control, unwilling, needs stronger protection)
    InvalidInput,       // a name, filter or value the server (or this library) cannot take
    InsecureTransport,  // a password would travel unprotected; refused before sending
    Failed,             // anything else
};

struct [[nodiscard]] Status
{
    Error error = Error::None;
    int code = 0;    // the LDAP result code; negative for errors found by the client library
    QString message; // plain words, with the server's own diagnostic text when it gave one
    // The password policy's own error for a change that asked for it
    // (Control::passwordPolicy); -1 when the server gave none.
    int passwordPolicyError = -1;

    bool ok() const { return error == Error::None; }
    // The server went away (refused, reset, closed the connection): a new
    // connection may find it back, so a read may be sent again on one. Not a
    // time-out, which says nothing of whether the server would answer now.
    bool serverGone() const { return error == Error::ServerGone || error == Error::ConnectionLost; }
    bool timedOut() const { return error == Error::TimedOut; }
    // The connection is of no further use (the server went away or did not
    // answer in time): the caller opens a new one (and binds again).
    bool unavailable() const { return serverGone() || timedOut(); }

    static Status success() { return {}; }
    static Status failure(Error error, QString message, int code = 0) { return {error, code, std::move(message)}; }
};

// The result code of a change that would leave an entry without an attribute
// its object classes need (e.g. a group without members).
inline constexpr int kObjectClassViolation = 65;

// The plain-words status for an LDAP result code and the server's diagnostic text.
// `what` names the operation, e.g. "searching o=ACME".
Status statusFromResult(int code, const QString& diagnostic, const QString& what);

// Control characters in text from the server become "?", so a diagnostic cannot
// forge a log line.
QString printable(const QString& text);

} // namespace ldapclient
