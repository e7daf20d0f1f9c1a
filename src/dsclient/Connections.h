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
// Version 4 (any kind of directory, by name):
//   the layout of version 2; the kind is any name of 1 to 16 lowercase ASCII
//   letters and digits. Which kinds there are, and what each reads from its
//   line, is the workstation's table of kinds (src/workstation), not this
//   file's: the file keeps the name, and a new kind needs no new version.
//   In a file of any version, beyond the kind, only what every line must be
//   is checked here (the tree name, no control characters, a CA file given as
//   an absolute path); whether a kind can use its line is found when its
//   directory is opened.
//   A line of a kind this program cannot reach is read and written back as it
//   is, and opening its tree says that this program cannot reach that kind of
//   directory; nothing of the file is lost for it.
//
// Order is the order of logging in and is kept stable: logging in again to a
// tree that is already listed replaces its line in place.
// A file that breaks any of these rules is malformed and read as a whole as
// "no connections"; it is never half-read.
//
// Versions. The version on the first line says how the lines after it are
// laid out and which kinds of directory they may name. A reader refuses, as a
// whole and with a message naming the version, a file of a version it does
// not know, rather than ignore what it cannot read: a half-understood file
// would show a tree as connected but reach the wrong directory, and dslogin,
// which refuses to log in when it cannot read the file, never overwrites a
// newer file's connections. A writer writes the lowest version that holds
// every connection of the list, so that older programs read what they can: a
// list of store connections stays version 1, one with an LDAP server in it
// version 2, one with a domain version 3, and only a list with a kind that
// came later is version 4, which a program that reads up to version 3 refuses
// as a whole (its dslogin then logs in to nothing and leaves the file as it is).
#pragma once

#include "DsClientExport.h"

#include <QList>
#include <QString>

// One connection: a tree, where its directory is, and who logged in to it.
struct Connection
{
    QString tree;
    QString address; // where the directory is: for a store, its file's absolute path (may be empty);
                     // for a server, its URIs separated by spaces
    QString fullName;
    // The kind of directory, by the name the workstation's table of kinds gives
    // it. A record that names none is a store's, as every line of a version-1 file.
    QString kind = QStringLiteral("store");
    // A directory server's further settings (empty and off for a store).
    QString base = {}; // the tree's base DN
    bool startTls = false;
    QString caFile = {}; // absolute path; empty: the system's CA certificates
};

// The version tag on the first line of a file as this program writes it for
// `connections`: the lowest version that holds them all (version 1 for none).
DSCLIENT_EXPORT QString connectionsFileTag(const QList<Connection>& connections = {});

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
// tree names, a kind that is no kind's name, a relative CA file and fields
// that hold tabs or control characters.
DSCLIENT_EXPORT ConnectionsWrite writeConnections(const QList<Connection>& connections,
                                                  const QString& path = connectionsFilePath());

// Adds a connection at the end, or replaces in place the one for the same tree
// (compared without regard to case).
DSCLIENT_EXPORT void upsertConnection(QList<Connection>& connections, const Connection& connection);

// Removes the connection for a tree (compared without regard to case); false when none was listed.
DSCLIENT_EXPORT bool removeConnection(QList<Connection>& connections, const QString& tree);
