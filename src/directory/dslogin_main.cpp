// dslogin: attaches the workstation user to a directory tree.
//   dslogin [--store PATH] TREE USER   verify USER's directory password and record the connection
//   dslogin --ldap URI [--base DN] [--ca-file FILE] [--starttls] TREE USER
//                                      the same against a directory server
//   dslogin --ad URI [--base DN] [--ca-file FILE] [--starttls] TREE USER
//                                      the same against an Active Directory domain
//   dslogin --logout TREE              forget the connection to TREE
//   dslogin --version
// The password is read from the terminal without echo, or as one line from
// standard input; never from the command line. A failed login writes nothing.
#include "Connections.h"
#include "DirectoryNames.h"
#include "KestraVersion.h"
#include "Terminal.h"
#include "TextRules.h"
#include "WorkstationDirectory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;
using dsclient::DirectoryError;

namespace {

enum Exit {
    Ok = 0,
    Usage = 1,           // also a server setting that cannot be used (not a URI, unprotected, no CA file)
    UnknownTree = 2,     // no directory known for the tree, the store holds another tree, no such base
    UnreadableStore = 3, // the store cannot be read, the server cannot be reached
    UnknownUser = 4,
    WrongPassword = 5,
    AccountRefused = 6, // disabled, locked by intruder detection, password expired
    ConnectionsFile = 7,
};

// Where to log in, as the command line says.
struct Target
{
    QString store;
    QStringList serverUris;
    DirectoryKind serverKind = DirectoryKind::Ldap; // --ldap or --ad
    QString base;
    QString caFile;
    bool startTls = false;

    bool isServer() const { return !serverUris.isEmpty(); }
};

void say(FILE* to, const QString& text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), to);
}

int fail(Exit code, const QString& message)
{
    say(stderr, u"dslogin: "_s + message);
    return code;
}

int usage()
{
    say(stderr,
        u"Usage:\n"
        "  dslogin [--store PATH] TREE USER\n"
        "      Logs in to the directory tree TREE as USER (short, dotted or typed name).\n"
        "      The password is asked for without echo, or read as one line from standard input.\n"
        "      Without --store or --ldap, the directory of the last login to TREE is used, or\n"
        "      else the store kestra/<TREE>.kdir in the user's or the system's data folders.\n"
        "  dslogin --ldap URI [--ldap URI...] [--base DN] [--ca-file FILE] [--starttls] TREE USER\n"
        "      Logs in to the tree TREE held by an LDAP server: ldapi://, ldaps:// or ldap:// URIs,\n"
        "      tried in order (several may also be given in one argument, separated by spaces).\n"
        "      --base names the tree's base DN (default: the server's only naming context);\n"
        "      --ca-file the CA certificates that vouch for the server (default: the system's);\n"
        "      --starttls protects an ldap:// connection. A password goes only over ldapi, TLS,\n"
        "      or plain ldap:// to 127.0.0.1 or [::1].\n"
        "  dslogin --ad URI [--ad URI...] [--base DN] [--ca-file FILE] [--starttls] TREE USER\n"
        "      Logs in to the tree TREE held by an Active Directory domain: ldaps:// URIs, or\n"
        "      ldap:// with --starttls. --base names the domain's DN (default: the domain the\n"
        "      server names). USER is the account name, the user principal name\n"
        "      (name@domain), or the dotted or typed name. The password is asked for first: the\n"
        "      domain tells who a user is only to that user. A wrong password and an unknown\n"
        "      user look the same to it.\n"
        "  dslogin --logout TREE\n"
        "      Forgets the connection to TREE.\n"
        "  dslogin --version\n"
        "      Prints the version.\n"
        "Exit status: 0 done, 1 usage or unusable server settings, 2 unknown tree, 3 unreadable\n"
        "store or unreachable server, 4 unknown user, 5 wrong password, 6 account may not log in\n"
        "(disabled, locked after incorrect logins, password expired or to be changed, account\n"
        "expired), 7 connections file problem."_s);
    return Usage;
}

// Where the directory of `tree` is: the store given with --store or the server
// given with --ldap, else the directory of the last login to the tree, else the
// tree's store in the data folders. The address is empty when none is known.
Connection directoryOf(const QString& tree, const Target& given, const QList<Connection>& connections)
{
    if (given.isServer()) {
        return Connection{tree,
                          given.serverUris.join(u' '),
                          {},
                          given.serverKind,
                          given.base,
                          given.startTls,
                          given.caFile.isEmpty() ? QString() : QFileInfo(given.caFile).absoluteFilePath()};
    }
    Connection target{tree, given.store, {}, DirectoryKind::Store};
    if (target.address.isEmpty()) {
        for (const Connection& c : connections) {
            if (c.tree.compare(tree, Qt::CaseInsensitive) == 0 && !c.address.isEmpty()) {
                target = c;
                break;
            }
        }
    }
    if (target.address.isEmpty())
        target.address = QStandardPaths::locate(QStandardPaths::GenericDataLocation, u"kestra/%1.kdir"_s.arg(tree));
    if (target.kind == DirectoryKind::Store && !target.address.isEmpty())
        target.address = QFileInfo(target.address).absoluteFilePath();
    return target;
}

// The exit status for a directory that could not be opened or read.
Exit exitFor(DirectoryError code)
{
    switch (code) {
    case DirectoryError::NoDirectory: return UnknownTree;
    case DirectoryError::BadSettings: return Usage;
    case DirectoryError::NotFound:
    case DirectoryError::Ambiguous:
    case DirectoryError::BadName: return UnknownUser;
    case DirectoryError::None:
    case DirectoryError::Unavailable: break;
    }
    return UnreadableStore;
}

int logout(const QString& tree)
{
    const QString path = connectionsFilePath();
    if (path.isEmpty())
        return fail(ConnectionsFile, u"This session has no runtime folder for the connections file."_s);
    auto read = readConnections(path);
    if (!read.ok)
        return fail(ConnectionsFile, read.error);
    if (!removeConnection(read.connections, tree))
        return fail(UnknownTree, u"Not logged in to the tree %1."_s.arg(tree));
    if (auto written = writeConnections(read.connections, path); !written.ok)
        return fail(ConnectionsFile, written.error);
    say(stdout, u"Logged out of the tree %1."_s.arg(tree));
    return Ok;
}

int login(const QString& tree, const QString& userName, const Target& given)
{
    if (!protocol::isValidTreeName(tree))
        return fail(UnknownTree, u"\"%1\" is not a tree name."_s.arg(tree));
    const QString connectionsPath = connectionsFilePath();
    if (connectionsPath.isEmpty())
        return fail(ConnectionsFile, u"This session has no runtime folder for the connections file."_s);
    auto read = readConnections(connectionsPath);
    if (!read.ok)
        return fail(ConnectionsFile, read.error);

    const Connection target = directoryOf(tree, given, read.connections);
    if (target.address.isEmpty())
        return fail(UnknownTree,
                    u"No directory store is known for the tree %1; give one with --store PATH, a "
                    "directory server with --ldap URI, or a domain with --ad URI."_s.arg(tree));

    auto opened = dsclient::openWorkstationDirectory(target);
    if (!opened.ok())
        return fail(exitFor(opened.code) == UnknownUser ? UnreadableStore : exitFor(opened.code), opened.error);
    const dsclient::WorkstationDirectory& dir = **opened.value;
    if (directory::nameKey(dir.treeName()) != directory::nameKey(tree))
        return fail(UnknownTree,
                    u"The store %1 holds the tree %2, not %3."_s.arg(dir.location(), dir.treeName(), tree));
    dsclient::NamedLogin done;
    QString error;
    if (dir.findsNamesBeforeLogin()) {
        // Who it is first, so that no one types a password for a name that is no user.
        auto user = dir.resolve(userName);
        if (!user.ok())
            return fail(exitFor(user.code), user.error);
        if (!user.value->isUser)
            return fail(UnknownUser, u"%1 is not a user."_s.arg(user.value->dotted));
        auto password = directory::readSecretLine(u"Password for %1: "_s.arg(user.value->dotted), &error);
        if (!password)
            return fail(WrongPassword, error + u" Not logged in."_s);
        auto checked = dir.checkLogin(user.value->typed, *password);
        protocol::wipeSecret(*password);
        if (!checked.ok())
            return fail(exitFor(checked.code), checked.error);
        done = {*user.value, *checked.value};
    } else {
        // A domain says who the user is only to that user.
        auto password = directory::readSecretLine(u"Password for %1: "_s.arg(userName.trimmed()), &error);
        if (!password)
            return fail(WrongPassword, error + u" Not logged in."_s);
        auto checked = dir.checkLoginByName(userName, *password);
        protocol::wipeSecret(*password);
        if (!checked.ok())
            return fail(exitFor(checked.code), checked.error);
        done = *checked.value;
        if (done.check.outcome == dsclient::LoginOutcome::Accepted && !done.entry.isUser)
            return fail(UnknownUser, u"%1 is not a user of the tree %2."_s.arg(userName.trimmed(), tree));
    }
    const dsclient::LoginCheck* checked = &done.check;
    const dsclient::DirectoryEntry* user = &done.entry;
    const QString who = user->dotted.isEmpty() ? userName.trimmed() : user->dotted;
    switch (checked->outcome) {
    case dsclient::LoginOutcome::Accepted: break;
    case dsclient::LoginOutcome::WrongPassword:
        if (!dir.findsNamesBeforeLogin())
            return fail(WrongPassword,
                        u"Wrong password for %1, or no such user in the domain. Not logged in."_s.arg(who));
        return fail(WrongPassword, u"Wrong password for %1. Not logged in."_s.arg(who));
    case dsclient::LoginOutcome::Disabled:
        return fail(AccountRefused, u"The account %1 is disabled. Not logged in."_s.arg(who));
    case dsclient::LoginOutcome::IntruderLocked:
        return fail(AccountRefused,
                    u"The account %1 is locked after incorrect logins; ask the helpdesk to reset the "
                    "intruder lockout. Not logged in."_s.arg(who));
    case dsclient::LoginOutcome::PasswordExpired:
        return fail(AccountRefused,
                    u"The password of %1 has expired and no grace logins are left; ask the helpdesk for a "
                    "new one. Not logged in."_s.arg(who));
    case dsclient::LoginOutcome::MustChange:
        return fail(AccountRefused,
                    u"The password of %1 is right, but it must be changed before the directory takes it (it was "
                    "set by the helpdesk, or has expired). Change it, then log in again. Not logged in."_s.arg(who));
    case dsclient::LoginOutcome::AccountExpired:
        return fail(AccountRefused, u"The account %1 has expired. Not logged in."_s.arg(who));
    }

    Connection record = dir.connection();
    record.fullName = directory::makeFullName(record.tree, user->typed);
    upsertConnection(read.connections, record);
    if (auto written = writeConnections(read.connections, connectionsPath); !written.ok)
        return fail(ConnectionsFile, written.error);
    say(stdout,
        u"Logged in to the tree %1 as %2%3."_s.arg(
            record.tree, user->typed, user->displayName.isEmpty() ? QString() : u" (%1)"_s.arg(user->displayName)));
    if (checked->graceLoginsLeft >= 0)
        say(stdout,
            u"The password has expired: %1 grace logins are left. Change it now."_s.arg(checked->graceLoginsLeft));
    if (checked->mustChange)
        say(stdout, u"The password was set by the helpdesk and must be changed."_s);
    return Ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    Target target;
    bool wantLogout = false;
    QStringList positional;
    // "--name value" or "--name=value"; false when the value is missing.
    const auto valueOf = [&](qsizetype& i, const QString& name, QString& out) {
        const QString& a = args.at(i);
        if (a == name) {
            if (i + 1 >= args.size())
                return false;
            out = args.at(++i);
            return true;
        }
        out = a.mid(name.size() + 1);
        return true;
    };
    const auto is = [](const QString& a, const QString& name) { return a == name || a.startsWith(name + u'='); };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        QString value;
        if (a == u"--help"_s || a == u"-h"_s)
            return usage();
        if (a == u"--version"_s) {
            say(stdout, QStringLiteral("dslogin " KESTRA_VERSION));
            return Ok;
        }
        if (is(a, u"--store"_s)) {
            if (!valueOf(i, u"--store"_s, target.store))
                return usage();
        } else if (is(a, u"--ldap"_s) || is(a, u"--ad"_s)) {
            const bool ad = is(a, u"--ad"_s);
            if (!valueOf(i, ad ? u"--ad"_s : u"--ldap"_s, value) || value.trimmed().isEmpty())
                return usage();
            const DirectoryKind kind = ad ? DirectoryKind::Ad : DirectoryKind::Ldap;
            // An LDAP server and a domain at once make no sense.
            if (target.isServer() && target.serverKind != kind)
                return usage();
            target.serverKind = kind;
            target.serverUris.append(value.simplified());
        } else if (is(a, u"--base"_s)) {
            if (!valueOf(i, u"--base"_s, target.base))
                return usage();
        } else if (is(a, u"--ca-file"_s)) {
            if (!valueOf(i, u"--ca-file"_s, target.caFile))
                return usage();
        } else if (a == u"--starttls"_s) {
            target.startTls = true;
        } else if (a == u"--logout"_s) {
            wantLogout = true;
        } else if (a.startsWith(u"--"_s)) {
            return usage();
        } else {
            positional.append(a);
        }
    }
    const bool serverOptions = !target.base.isEmpty() || !target.caFile.isEmpty() || target.startTls;
    if (wantLogout) {
        return positional.size() == 1 && target.store.isEmpty() && !target.isServer() && !serverOptions
            ? logout(positional.first())
            : usage();
    }
    // A store and a server at once, or server settings without a server, make no sense.
    if (positional.size() != 2 || (target.isServer() && !target.store.isEmpty())
        || (serverOptions && !target.isServer()))
        return usage();
    return login(positional.at(0), positional.at(1), target);
}
