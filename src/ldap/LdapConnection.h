// One connection to a directory server over OpenLDAP's client library: opened
// with one or more URIs (tried in order until one answers), bound once, kept.
//
// After a lost connection or a time-out the connection closes itself and every
// further call answers ServerGone at once, without touching the dead socket
// again. The caller opens a new connection and binds again.
//
// The client library writes to its socket without guarding against SIGPIPE: a
// write to a server that went away would end the process. Every call here
// blocks SIGPIPE in the calling thread while it runs and drops one it caused.
#pragma once

#include "LdapSecret.h"
#include "LdapStatus.h"
#include "PasswordPolicy.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace ldapclient {

struct ConnectionOptions
{
    QString uris;                   // one or more, separated by spaces; tried in order
    bool startTls = false;          // protect an ldap:// connection with StartTLS before anything else
    QString caFile;                 // the CA certificates that vouch for the server; empty: the system's
    int networkTimeoutMs = 5000;    // for each attempt to connect; a connection that takes that long is TimedOut
    int operationTimeoutMs = 10000; // for each request (and StartTLS)
};

enum class Scope { Base, OneLevel, Subtree };

// A request control. An assertion control (RFC 4528) carries its filter and is
// encoded when sent.
struct Control
{
    QByteArray oid;
    QByteArray value;
    bool critical = false;
    QString assertionFilter;

    // Lets a change touch what the server otherwise keeps to itself (e.g. the
    // password policy's failure and grace-login times).
    static Control relaxRules();
    // Makes a change apply only if the entry matches `filter`, else AssertionFailed.
    static Control assertion(const QString& filter);
    // Asks the server to say in its answer which password-policy rule a change
    // broke (Status::passwordPolicyError).
    static Control passwordPolicy();
};

// Why the password policy refused a new password, from Status::passwordPolicyError.
protocol::PasswordRejection passwordRejection(const Status& status);

struct Entry
{
    QString dn;
    QMap<QString, QStringList> attributes; // attribute names in lower case

    QStringList values(const QString& attribute) const;
    QString value(const QString& attribute) const; // the first value, or empty
    bool has(const QString& attribute) const;
};

struct SearchRequest
{
    QString base;
    Scope scope = Scope::Subtree;
    QString filter = QStringLiteral("(objectClass=*)");
    QStringList attributes; // empty: all user attributes; "+" adds the operational ones
    int sizeLimit = 0;      // 0: the server's own limit
    QList<Control> controls;
    // Above 0: the search is asked for in pages of this many entries (the
    // paged-results control), so a server's own size limit does not cut a
    // long answer; every page is read before the result comes back.
    int pageSize = 0;
};

struct [[nodiscard]] SearchResult
{
    Status status;
    QList<Entry> entries;
    bool truncated = false; // the size limit cut the list (status is still ok)
};

struct Modification
{
    enum class Op { Add, Delete, Replace };
    Op op = Op::Replace;
    QString attribute;
    QStringList values; // Delete with no values removes the attribute
    // Values sent byte for byte instead of `values` (e.g. a password in the
    // encoding a server demands). They are sent from the caller's own buffers,
    // not copied, so the caller can wipe a secret once the call returns.
    QList<QByteArray> bytes = {};
};

// What the password policy said about a bind, when asked.
struct PolicyState
{
    bool locked = false;         // the account is locked (intruder lockout or disabled)
    bool mustChange = false;     // the password was reset and must be changed
    bool expired = false;        // the password has expired
    int graceLoginsLeft = -1;    // -1: not said
    int secondsUntilExpiry = -1; // -1: not said
};

struct [[nodiscard]] BindResult
{
    Status status;
    PolicyState policy;
};

struct [[nodiscard]] CompareResult
{
    Status status;
    bool matches = false;
};

class Connection
{
public:
    Connection();
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the first URI that answers and, with startTls, protects the
    // connection before returning. A connection that is open is closed first.
    Status open(const ConnectionOptions& options);
    bool isOpen() const;
    void close();
    // The time-out of each request from now on (e.g. what is left of the
    // caller's own deadline).
    void setOperationTimeout(int ms);

    // Where the connection goes: "127.0.0.1:389", "[::1]:636", "local socket".
    QString peer() const;
    // TLS protects the connection (ldaps:// or StartTLS).
    bool isEncrypted() const;

    // A simple bind. Refused before sending when the connection could carry
    // the password unprotected, and for an empty password (which would be an
    // anonymous bind). With `askPolicy` the password policy's state comes back.
    BindResult simpleBind(const QString& dn, Secret password, bool askPolicy = false);
    // Binds as the identity of this process over an ldapi socket.
    Status bindExternal();

    SearchResult search(const SearchRequest& request);
    Status modify(const QString& dn, const QList<Modification>& changes, const QList<Control>& controls = {});
    // Whether the entry has that value.
    CompareResult compare(const QString& dn, const QString& attribute, const QString& value);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ldapclient
