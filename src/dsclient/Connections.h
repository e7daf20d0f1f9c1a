// The per-user connections file: which directory trees the user has logged in
// to at this workstation, and where each tree's directory is. `dslogin` writes
// it; the connected-tree scan and the directory control read it. This header is
// the one place its format is defined.
//
// Location: <runtime dir>/kestra/connections, where the runtime dir is
// $XDG_RUNTIME_DIR (or the platform's per-user runtime location when that is
// unset). The folder is created mode 0700 and the file mode 0600; a file that
// is not the user's own, or that others may write, is not trusted.
//
// Format (UTF-8, lines ended by LF; a CR before the LF is tolerated):
//   line 1        the version tag  "kestra-connections <version>"
//   each further  one connection, laid out as its version says (below)
//   Fields are separated by one TAB and hold no tabs or control characters.
//   No blank lines, no comments.
//
// Version 1 (directory stores only):
//   <tree> TAB <store path> TAB <full name>
//     tree        a tree name (protocol::isValidTreeName: 1 to 32 bytes, no
//                 spaces, dots, backslashes or control characters); unique
//                 without regard to case
//     store path  the directory store the login was made against (may be empty)
//     full name   the logged-in user's full name, e.g.
//                 DS:\\ACME\CN=HDESK.OU=IT.OU=HQ.O=ACME (may be empty)
//
// Version 2 (directory stores and LDAP servers):
//   <tree> TAB <kind> TAB <address> TAB <full name> TAB <base> TAB <starttls> TAB <ca file>
//     tree, full name   as in version 1
//     kind        "store" or "ldap"
//     address     store: the store path (may be empty); ldap: one or more
//                 server URIs separated by spaces, tried in order (not empty)
//     base        ldap: the tree's base DN, e.g. o=ACME (not empty); store: empty
//     starttls    "yes" or "no": protect an ldap:// connection with StartTLS
//                 (store: "no")
//     ca file     ldap: the CA certificates that vouch for the server, as an
//                 absolute path, or empty for the system's; store: empty
//
// Version 3 (directory stores, LDAP servers and Active Directory domains):
//   the layout of version 2; the kind may also be "ad", whose fields are those
//   of "ldap": the domain controllers' URIs (ldaps://, or ldap:// with starttls
//   "yes"), the domain's DN as the base (e.g. DC=acme,DC=test), the CA file.
//
// Order is the order of logging in and is kept stable: logging in again to a
// tree that is already listed replaces its line in place.
// A file that breaks any of these rules is malformed and read as a whole as
// "no connections"; it is never half-read.
//
// Versions. The version on the first line says how the lines after it are
// laid out and which kinds of directory they may name. A new kind of directory
// needs a new version, with its own tag, defined here, even when its lines fit
// an earlier layout: a reader refuses, as a whole and with a message naming the
// version, a file of a version it does not know, rather than ignore what it
// cannot read. A half-understood file would show a tree as connected but reach
// the wrong directory, and dslogin, which refuses to log in when it cannot read
// the file, never overwrites a newer file's connections. A writer writes the
// lowest version that holds every connection of the list, so a list of store
// connections stays readable by older programs (version 1), and only a list
// with a directory server in it needs version 2, and only one with a domain in
// it version 3.
#pragma once

#include "DsClientExport.h"

#include <QList>
#include <QString>

// How the workstation reaches a tree's directory; each kind has its own
// implementation of WorkstationDirectory (see WorkstationDirectory.h).
enum class DirectoryKind {
    Store, // a directory store file, read directly
    Ldap,  // an LDAP server: anonymous lookups of names, a bind to check a password
    Ad,    // an Active Directory domain: names found by a bind as the user, which also checks the password
};

// One connection: a tree, where its directory is, and who logged in to it.
struct Connection
{
    QString tree;
    QString address; // where the directory is: for a store, its file's absolute path (may be empty);
                     // for a server, its URIs separated by spaces
    QString fullName;
    DirectoryKind kind = DirectoryKind::Store;
    // A directory server's further settings (empty and off for a store).
    QString base = {}; // the tree's base DN
    bool startTls = false;
    QString caFile = {}; // absolute path; empty: the system's CA certificates
};

// The version tag on the first line of a file as this program writes it for a
// list whose connections need at most `kind` (a list of stores: version 1).
DSCLIENT_EXPORT QString connectionsFileTag(DirectoryKind kind = DirectoryKind::Store);

// $XDG_RUNTIME_DIR/kestra/connections, or the platform runtime location's
// kestra/connections when that is unset. Empty when no runtime location exists.
DSCLIENT_EXPORT QString connectionsFilePath();

struct [[nodiscard]] ConnectionsRead
{
    bool ok = false;
    QList<Connection> connections;
    QString error; // what failed and why, in plain words (when !ok)
};

// Reads the whole file. A missing file is ok with no connections; an unreadable,
// untrusted or malformed one, or one of a version this reader does not know,
// is !ok with no connections and a message.
DSCLIENT_EXPORT ConnectionsRead readConnections(const QString& path = connectionsFilePath());

struct [[nodiscard]] ConnectionsWrite
{
    bool ok = false;
    QString error;
};

// Writes the whole list atomically (temporary file, then rename), mode 0600,
// creating the folder (mode 0700) when missing. Refuses invalid or duplicate
// tree names and fields that hold tabs or control characters.
DSCLIENT_EXPORT ConnectionsWrite writeConnections(const QList<Connection>& connections,
                                                  const QString& path = connectionsFilePath());

// Adds a connection at the end, or replaces in place the one for the same tree
// (compared without regard to case).
DSCLIENT_EXPORT void upsertConnection(QList<Connection>& connections, const Connection& connection);

// Removes the connection for a tree (compared without regard to case); false when none was listed.
DSCLIENT_EXPORT bool removeConnection(QList<Connection>& connections, const QString& tree);
