// dslogin: attaches the workstation user to a directory tree.
//   dslogin [--store PATH] TREE USER   verify USER's directory password and record the connection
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
    Usage = 1,
    UnknownTree = 2, // no store for the tree, or the store holds another tree
    UnreadableStore = 3,
    UnknownUser = 4,
    WrongPassword = 5,
    AccountRefused = 6, // disabled, expired by the administrator or locked by intruder detection
    ConnectionsFile = 7,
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
        "      Without --store, the store used for the last login to TREE is used, or else\n"
        "      kestra/<TREE>.kdir in the user's or the system's data folders.\n"
        "  dslogin --logout TREE\n"
        "      Forgets the connection to TREE.\n"
        "  dslogin --version\n"
        "      Prints the version.\n"
        "Exit status: 0 done, 1 usage, 2 unknown tree, 3 unreadable store, 4 unknown user,\n"
        "5 wrong password, 6 account may not log in, 7 connections file problem."_s);
    return Usage;
}

// Where the directory of `tree` is: the store given with --store, else the
// directory of the last login to the tree, else the tree's store in the data
// folders. The address is empty when none is known.
Connection directoryOf(const QString& tree, const QString& storePath, const QList<Connection>& connections)
{
    Connection target{tree, storePath, {}, DirectoryKind::Store};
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

int login(const QString& tree, const QString& userName, const QString& storePath)
{
    if (!protocol::isValidTreeName(tree))
        return fail(UnknownTree, u"\"%1\" is not a tree name."_s.arg(tree));
    const QString connectionsPath = connectionsFilePath();
    if (connectionsPath.isEmpty())
        return fail(ConnectionsFile, u"This session has no runtime folder for the connections file."_s);
    auto read = readConnections(connectionsPath);
    if (!read.ok)
        return fail(ConnectionsFile, read.error);

    const Connection target = directoryOf(tree, storePath, read.connections);
    if (target.address.isEmpty())
        return fail(UnknownTree,
                    u"No directory store is known for the tree %1; give one with --store PATH."_s.arg(tree));

    auto opened = dsclient::openWorkstationDirectory(target);
    if (!opened.ok())
        return fail(opened.code == DirectoryError::NoDirectory ? UnknownTree : UnreadableStore, opened.error);
    const dsclient::WorkstationDirectory& dir = **opened.value;
    if (directory::nameKey(dir.treeName()) != directory::nameKey(tree))
        return fail(UnknownTree,
                    u"The store %1 holds the tree %2, not %3."_s.arg(dir.location(), dir.treeName(), tree));
    auto user = dir.resolve(userName);
    if (!user.ok())
        return fail(user.code == DirectoryError::NotFound || user.code == DirectoryError::Ambiguous
                            || user.code == DirectoryError::BadName
                        ? UnknownUser
                        : UnreadableStore,
                    user.error);
    if (!user.value->isUser)
        return fail(UnknownUser, u"%1 is not a user."_s.arg(user.value->dotted));

    QString error;
    auto password = directory::readSecretLine(u"Password for %1: "_s.arg(user.value->dotted), &error);
    if (!password)
        return fail(WrongPassword, error + u" Not logged in."_s);
    auto verified = dir.verifyPassword(user.value->typed, *password);
    protocol::wipeSecret(*password);
    if (!verified.ok())
        return fail(UnreadableStore, verified.error);
    if (!*verified.value)
        return fail(WrongPassword, u"Wrong password for %1. Not logged in."_s.arg(user.value->dotted));

    // Only someone who knows the password learns why the account may not log in.
    auto account = dir.loginState(user.value->typed);
    if (!account.ok())
        return fail(UnreadableStore, account.error);
    if (account.value->disabled)
        return fail(AccountRefused, u"The account %1 is disabled. Not logged in."_s.arg(user.value->dotted));
    if (account.value->intruderLocked)
        return fail(AccountRefused,
                    u"The account %1 is locked after incorrect logins; ask the helpdesk to reset the "
                    "intruder lockout. Not logged in."_s.arg(user.value->dotted));

    const QString treeName = dir.treeName();
    upsertConnection(
        read.connections,
        Connection{treeName, target.address, directory::makeFullName(treeName, user.value->typed), target.kind});
    if (auto written = writeConnections(read.connections, connectionsPath); !written.ok)
        return fail(ConnectionsFile, written.error);
    say(stdout, u"Logged in to the tree %1 as %2."_s.arg(treeName, user.value->typed));
    return Ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QString store;
    bool wantLogout = false;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == u"--help"_s || a == u"-h"_s)
            return usage();
        if (a == u"--version"_s) {
            say(stdout, QStringLiteral("dslogin " KESTRA_VERSION));
            return Ok;
        }
        if (a == u"--store"_s) {
            if (i + 1 >= args.size())
                return usage();
            store = args.at(++i);
        } else if (a.startsWith(u"--store="_s)) {
            store = a.mid(8);
        } else if (a == u"--logout"_s) {
            wantLogout = true;
        } else if (a.startsWith(u"--"_s)) {
            return usage();
        } else {
            positional.append(a);
        }
    }
    if (wantLogout)
        return positional.size() == 1 && store.isEmpty() ? logout(positional.first()) : usage();
    if (positional.size() != 2)
        return usage();
    return login(positional.at(0), positional.at(1), store);
}
