// What the agent's directories on a directory server (LDAP and Active
// Directory) share: one bound connection, kept and opened again after the
// server went away, the server's statuses as the seam's outcomes, and the
// name rules that the handler's requests bring along.
#pragma once

#include "AgentDirectory.h"
#include "LdapConnection.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace serverdir {

struct BindSettings
{
    ldapclient::ConnectionOptions connection;
    QString bindName;         // the agent's own account: a DN (or, for Active Directory, a user principal name)
    QString bindPasswordFile; // its password: the file's first line (owner-only readable)
};

// One connection, bound as the agent. Reads that find it gone are tried once
// more on a new connection; a change never is, since it may have been carried
// out before the break.
class BoundConnection
{
public:
    explicit BoundConnection(BindSettings settings);

    // Opens and binds when there is no open connection. The password is read
    // from its file each time, and never logged.
    ldapclient::Status ensureConnected();
    ldapclient::SearchResult read(const ldapclient::SearchRequest& request);
    ldapclient::Status write(const QString& dn, const QList<ldapclient::Modification>& changes,
                             const QList<ldapclient::Control>& controls = {});

    QString peer() const { return m_connection.peer(); }
    bool isEncrypted() const { return m_connection.isEncrypted(); }

private:
    BindSettings m_settings;
    ldapclient::Connection m_connection;
};

// The seam's outcome for a server status. `change`: the call was a change, so
// a connection lost on the way leaves it unknown whether it was made.
template<typename T = std::monostate>
DirectoryResult<T> failure(const ldapclient::Status& s, bool change)
{
    using R = DirectoryResult<T>;
    using ldapclient::Error;
    switch (s.error) {
    case Error::ServerGone: return R::fail(DirectoryOutcome::Unavailable, s.message);
    case Error::ConnectionLost:
    case Error::TimedOut:
        if (change)
            return R::fail(DirectoryOutcome::Failed,
                           s.message + QStringLiteral("; the change may or may not have been made"));
        return R::fail(DirectoryOutcome::Unavailable, s.message);
    case Error::NoSuchEntry: return R::fail(DirectoryOutcome::NotFound, s.message);
    case Error::NoSuchValue: return R::fail(DirectoryOutcome::Conflict, s.message);
    case Error::AssertionFailed:
    case Error::ConstraintViolated: return R::fail(DirectoryOutcome::Refused, s.message);
    case Error::AccessDenied: return R::fail(change ? DirectoryOutcome::Refused : DirectoryOutcome::Failed, s.message);
    case Error::None:
    case Error::WrongCredentials:
    case Error::AccountLocked:
    case Error::ValueExists:
    case Error::Refused:
    case Error::InvalidInput:
    case Error::InsecureTransport:
    case Error::Failed: break;
    }
    return R::fail(DirectoryOutcome::Failed, s.message);
}

// A name as a request gives it: without the leading "." of an absolute name
// and without naming types (CN=JQUINCE.OU=ORCHARD... is JQUINCE.ORCHARD...).
QString untypedName(const QString& name);

// The value of a DN's first level ("" when it does not parse).
QString rdnValue(const QString& dn);

// "*" matches any run of characters; the rest literally, without case.
QRegularExpression wildcardExpression(const QString& pattern);

} // namespace serverdir
