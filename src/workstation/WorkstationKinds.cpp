// The table of the kinds of directory the workstation reaches (see WorkstationKinds.h).
#include "WorkstationKinds.h"

#include "AdWorkstationDirectory.h"
#include "LdapWorkstationDirectory.h"
#include "StoreWorkstationDirectory.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <array>

using namespace Qt::StringLiterals;

namespace workstation {

namespace {

// An empty path stays empty because Qt leaves absoluteFilePath() undefined for one, and because
// storeOfTree() passes its "found nowhere" through here.
QString storePath(const QString& given)
{
    return given.isEmpty() ? given : QFileInfo(given).absoluteFilePath();
}

QString storeOfTree(const QString& tree)
{
    // locate() looks in the user's data folder before the system's and returns the first match, so
    // a user's own kestra/ACME.kdir hides a system-wide one. Without a match it returns an empty
    // string, which storePath() keeps.
    return storePath(QStandardPaths::locate(QStandardPaths::GenericDataLocation, u"kestra/%1.kdir"_s.arg(tree)));
}

QString serverUris(const QString& given)
{
    return given.simplified();
}

// The order of the rows carries meaning: the store comes first and is thereby the default, and it
// is the row with a locate function. Members a row leaves out keep the defaults of the struct, so
// the store takes one address and no server settings, and a server or domain has to be named.
const std::array<WorkstationKind, 3> Kinds = {{
    {
        .name = u"store",
        .noun = u"directory store",
        .option = u"--store",
        .valueName = u"PATH",
        .usage = u"  dslogin [--store PATH] TREE USER\n"
                 "      Logs in to the directory tree TREE as USER (short, dotted or typed name).\n"
                 "      The password is asked for without echo, or read as one line from standard input.\n"
                 "      Without an option that names a directory, the directory of the last login to\n"
                 "      TREE is used, or else the store kestra/<TREE>.kdir in the user's or the system's\n"
                 "      data folders.",
        .address = storePath,
        .locate = storeOfTree,
        .open = openStoreDirectory,
    },
    {
        .name = u"ldap",
        .noun = u"directory server",
        .option = u"--ldap",
        .valueName = u"URI",
        .repeats = true,
        .serverSettings = true,
        .usage = u"  dslogin --ldap URI [--ldap URI...] [--base DN] [--ca-file FILE] [--starttls] TREE USER\n"
                 "      Logs in to the tree TREE held by an LDAP server: ldapi://, ldaps:// or ldap:// URIs,\n"
                 "      tried in order (several may also be given in one argument, separated by spaces).\n"
                 "      --base names the tree's base DN (default: the server's only naming context);\n"
                 "      --ca-file the CA certificates that vouch for the server (default: the system's);\n"
                 "      --starttls protects an ldap:// connection. A password goes only over ldapi, TLS,\n"
                 "      or plain ldap:// to 127.0.0.1 or [::1].",
        .address = serverUris,
        .open = openLdapDirectory,
    },
    {
        .name = u"ad",
        .noun = u"domain",
        .option = u"--ad",
        .valueName = u"URI",
        .repeats = true,
        .serverSettings = true,
        .usage = u"  dslogin --ad URI [--ad URI...] [--base DN] [--ca-file FILE] [--starttls] TREE USER\n"
                 "      Logs in to the tree TREE held by an Active Directory domain: ldaps:// URIs, or\n"
                 "      ldap:// with --starttls. --base names the domain's DN (default: the domain the\n"
                 "      server names). USER is the account name, the user principal name\n"
                 "      (name@domain), or the dotted or typed name. The password is asked for first: the\n"
                 "      domain tells who a user is only to that user. A wrong password and an unknown\n"
                 "      user look the same to it.",
        .address = serverUris,
        .open = openAdDirectory,
    },
}};

} // namespace

std::span<const WorkstationKind> workstationKinds()
{
    // The span views the static table, so it stays valid for as long as the program runs.
    return Kinds;
}

// The comparison is exact, case included: "ldap" finds its row, "LDAP" gives nullptr. The pointer
// leads into the static table, so the caller must not free it.
const WorkstationKind* workstationKind(QStringView name)
{
    for (const WorkstationKind& kind : Kinds) {
        if (kind.name == name)
            return &kind;
    }
    return nullptr;
}

} // namespace workstation
