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

class Clock;

namespace serverdir {

struct BindSettings
{
    // `uris` lists the servers in the order they are preferred; each is opened
    // on its own. A call waits at most networkTimeoutMs + operationTimeoutMs in
    // all, whatever number of servers it tries.
    ldapclient::ConnectionOptions connection;
    QString bindName;          // the agent's own account: a DN (or, for Active Directory, a user principal name)
    QString bindPasswordFile;  // its password: the file's first line (owner-only readable)
    int retryPeriodMs = 30000; // how long a server that was down or hung is passed over
};

// One connection, bound as the agent, to one server of the list at a time.
//
// A server that refuses, or that does not answer in time (hung: it takes the
// connection and never replies), is passed over for the retry period and the
// next one is opened. When every server is in its retry period, those that
// refused are tried again (cheap, and a server that came back is used at
// once); one that hung is not, so the calls meanwhile are answered "not
// available" at once instead of each waiting out another time-out. The kept
// connection stays where it is while it works.
//
// A read that finds the connection gone is tried once more on a new one. A
// read that timed out is not sent to the same server again; it is tried once
// on the next server. A change is never tried again: it may have been carried
// out before the break or the time-out.
class BoundConnection
{
public:
    BoundConnection(BindSettings settings, const Clock& clock);

    // Opens and binds when there is no open connection. The password is read
    // from its file each time, and never logged.
    ldapclient::Status ensureConnected();
    ldapclient::SearchResult read(const ldapclient::SearchRequest& request);
    ldapclient::Status write(const QString& dn, const QList<ldapclient::Modification>& changes,
                             const QList<ldapclient::Control>& controls = {});

    QString peer() const { return m_connection.peer(); }
    bool isEncrypted() const { return m_connection.isEncrypted(); }
    // The URI of the server the open connection goes to ("" when none is open).
    QString uri() const { return m_connection.isOpen() && m_current >= 0 ? m_servers.at(m_current).uri : QString(); }

    // The longest one call waits for the servers, across all it tries.
    int callBudgetMs() const;

private:
    struct Server
    {
        QString uri;
        bool failed = false;   // within its retry period since failedAtMs
        bool hung = false;     // it did not answer in time (else it refused or went away)
        qint64 failedAtMs = 0; // on the clock's monotonic time
    };

    // Opens the first server that works, not `avoid`, before `deadline`.
    ldapclient::Status connectBefore(qint64 deadline, int avoid = -1);
    ldapclient::Status openServer(int index, qint64 deadline);
    // Marks a server that failed; a time-out cut short by the call's own
    // deadline proves nothing and marks nothing.
    void passOver(int index, const ldapclient::Status& why, qint64 deadline);
    bool inRetryPeriod(const Server& server, qint64 now) const;
    // What is left before `deadline`, at most `limit`.
    int leftMs(qint64 deadline, int limit) const;

    BindSettings m_settings;
    const Clock& m_clock;
    QList<Server> m_servers;
    ldapclient::Status m_listStatus; // the URI list does not parse
    int m_current = -1;              // the server the open connection goes to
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

// The agent's password: the first line of its file, without the line end.
ldapclient::Status readBindPassword(const QString& path, QByteArray* password);

// A name as a request gives it: without the leading "." of an absolute name
// and without naming types (CN=JQUINCE.OU=ORCHARD... is JQUINCE.ORCHARD...).
QString untypedName(const QString& name);

// The value of a DN's first level ("" when it does not parse).
QString rdnValue(const QString& dn);

// "*" matches any run of characters; the rest literally, without case.
QRegularExpression wildcardExpression(const QString& pattern);

} // namespace serverdir
