// dslogin: attaches the workstation user to a directory tree.
//   dslogin [KIND-OPTION ADDRESS...] [SETTINGS] TREE USER
//                                      verify USER's directory password and record the connection
//   dslogin --logout TREE              forget the connection to TREE
//   dslogin --version
// The option that names a kind of directory, its usage lines and which
// settings (--base, --ca-file, --starttls) it takes come from the table of
// kinds (WorkstationKinds.h); nothing here names a kind.
// The password is read from the terminal without echo, or as one line from
// standard input; never from the command line. A failed login writes nothing.
#include "Connections.h"
#include "DirectoryNames.h"
#include "KestraVersion.h"
#include "Terminal.h"
#include "TextRules.h"
#include "WorkstationDirectory.h"
#include "WorkstationKinds.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;
using workstation::WorkstationKind;

namespace {

enum Exit {
    Ok = 0,
    BadSettings = 1,     // a server setting that cannot be used (not a URI, unprotected, no CA file)
    Usage = 2,           // a command line that cannot be used
    UnknownTree = 8,     // no directory known for the tree, the directory holds another tree, no such base
    UnreadableStore = 3, // the store cannot be read, the server cannot be reached
    UnknownUser = 4,
    WrongPassword = 5,
    AccountRefused = 6, // disabled, locked by intruder detection, password expired
    ConnectionsFile = 7,
};

// Where to log in, as the command line says.
struct Target
{
    const WorkstationKind* kind = nullptr; // the kind its option named; nullptr: none was named
    QStringList addresses;                 // that option's values
    QString base;
    QString caFile;
    bool startTls = false;

    bool hasSettings() const { return !base.isEmpty() || !caFile.isEmpty() || startTls; }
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

// The usage: on standard output when asked for (exit 0), else on standard
// error after a command line that could not be used (exit 2).
int usage(bool asked = false)
{
    QString text = u"Usage:\n"_s;
    for (const WorkstationKind& kind : workstation::workstationKinds())
        text += kind.usage + u'\n';
    text += u"  dslogin --logout TREE\n"
            "      Forgets the connection to TREE.\n"
            "  dslogin --version\n"
            "      Prints the version.\n"
            "  dslogin --help\n"
            "      Prints this text.\n"
            "Exit status: 0 done, 1 unusable server settings, 2 usage error, 3 unreadable store or\n"
            "unreachable server, 4 unknown user, 5 wrong password, 6 account may not log in (disabled,\n"
            "locked after incorrect logins, password expired or to be changed, account expired),\n"
            "7 connections file problem, 8 unknown tree (or one the directory does not hold)."_s;
    say(asked ? stdout : stderr, text);
    return asked ? Ok : Usage;
}

// The default kind first, then each other kind with its option:
// "No directory store is known for the tree ACME; give one with --store PATH,
// a directory server with --ldap URI, or ..."
QString noDirectoryKnown(const QString& tree)
{
    const auto kinds = workstation::workstationKinds();
    QString text = u"No %1 is known for the tree %2; give one with %3 %4"_s.arg(
        kinds.front().noun, tree, kinds.front().option, kinds.front().valueName);
    for (std::size_t i = 1; i < kinds.size(); ++i) {
        text += i + 1 == kinds.size() ? u", or "_s : u", "_s;
        text += u"a %1 with %2 %3"_s.arg(kinds[i].noun, kinds[i].option, kinds[i].valueName);
    }
    return text + u'.';
}

// Where the directory of `tree` is: the one the command line names, else the
// directory of the last login to the tree, else where the first kind of the
// table finds the tree's directory. The address is empty when none is known.
Connection directoryOf(const QString& tree, const Target& given, const QList<Connection>& connections)
{
    const WorkstationKind& fallback = workstation::workstationKinds().front();
    const WorkstationKind* kind = given.kind;
    Connection target{tree, {}, {}, (kind ? kind : &fallback)->name.toString()};
    if (kind) {
        target.address = kind->address(given.addresses.join(u' '));
        if (kind->serverSettings) {
            target.base = given.base;
            target.startTls = given.startTls;
            target.caFile = given.caFile.isEmpty() ? QString() : QFileInfo(given.caFile).absoluteFilePath();
        }
        return target;
    }
    for (const Connection& c : connections) {
        if (c.tree.compare(tree, Qt::CaseInsensitive) == 0 && !c.address.isEmpty()) {
            target = c;
            break;
        }
    }
    if (target.address.isEmpty() && fallback.locate)
        target.address = fallback.locate(tree);
    // A kind this program cannot reach keeps its record as it is: opening it says so.
    kind = workstation::workstationKind(target.kind);
    if (kind && !target.address.isEmpty())
        target.address = kind->address(target.address);
    return target;
}

// The exit status for a directory that could not be opened or read.
Exit exitFor(DirectoryOutcome outcome)
{
    switch (outcome) {
    case DirectoryOutcome::NoDirectory: return UnknownTree;
    case DirectoryOutcome::BadSettings: return BadSettings;
    case DirectoryOutcome::NotFound:
    case DirectoryOutcome::Ambiguous:
    case DirectoryOutcome::BadName: return UnknownUser;
    case DirectoryOutcome::Done:
    case DirectoryOutcome::NotApplicable:
    case DirectoryOutcome::Refused:
    case DirectoryOutcome::TooShort:
    case DirectoryOutcome::Conflict:
    case DirectoryOutcome::Unsupported:
    case DirectoryOutcome::Unavailable:
    case DirectoryOutcome::Failed: break;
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
        return fail(UnknownTree, noDirectoryKnown(tree));

    auto opened = workstation::openWorkstationDirectory(target);
    if (!opened.ok())
        return fail(exitFor(opened.outcome) == UnknownUser ? UnreadableStore : exitFor(opened.outcome), opened.detail);
    const workstation::WorkstationDirectory& dir = *opened.value;
    // The tree is the directory's to say (a store's own name, a server's base):
    // a login to a name it does not hold would make every request go astray.
    if (directory::nameKey(dir.treeName()) != directory::nameKey(tree)) {
        const WorkstationKind* kind = workstation::workstationKind(target.kind);
        return fail(UnknownTree,
                    u"The %1 %2 holds the tree %3, not %4. Not logged in."_s.arg(
                        kind ? kind->noun.toString() : u"directory"_s, dir.location(), dir.treeName(), tree));
    }
    workstation::NamedLogin done;
    QString error;
    if (dir.findsNamesBeforeLogin()) {
        // Who it is first, so that no one types a password for a name that is no user.
        auto user = dir.resolve(userName);
        if (!user.ok())
            return fail(exitFor(user.outcome), user.detail);
        if (!user.value.isUser)
            return fail(UnknownUser, u"%1 is not a user."_s.arg(user.value.dotted));
        auto password = directory::readSecretLine(u"Password for %1: "_s.arg(user.value.dotted), &error);
        if (!password)
            return fail(WrongPassword, error + u" Not logged in."_s);
        auto checked = dir.checkLogin(user.value.typed, *password);
        protocol::wipeSecret(*password);
        if (!checked.ok())
            return fail(exitFor(checked.outcome), checked.detail);
        done = {user.value, checked.value};
    } else {
        // A domain says who the user is only to that user.
        auto password = directory::readSecretLine(u"Password for %1: "_s.arg(userName.trimmed()), &error);
        if (!password)
            return fail(WrongPassword, error + u" Not logged in."_s);
        auto checked = dir.checkLoginByName(userName, *password);
        protocol::wipeSecret(*password);
        if (!checked.ok())
            return fail(exitFor(checked.outcome), checked.detail);
        done = checked.value;
        if (done.check.outcome == workstation::LoginOutcome::Accepted && !done.entry.isUser)
            return fail(UnknownUser, u"%1 is not a user of the tree %2."_s.arg(userName.trimmed(), tree));
    }
    const workstation::LoginCheck* checked = &done.check;
    const workstation::DirectoryEntry* user = &done.entry;
    const QString who = user->dotted.isEmpty() ? userName.trimmed() : user->dotted;
    switch (checked->outcome) {
    case workstation::LoginOutcome::Accepted: break;
    case workstation::LoginOutcome::WrongPassword:
        if (!dir.findsNamesBeforeLogin())
            return fail(WrongPassword,
                        u"Wrong password for %1, or no such user in the domain. Not logged in."_s.arg(who));
        return fail(WrongPassword, u"Wrong password for %1. Not logged in."_s.arg(who));
    case workstation::LoginOutcome::Disabled:
        return fail(AccountRefused, u"The account %1 is disabled. Not logged in."_s.arg(who));
    case workstation::LoginOutcome::IntruderLocked:
        return fail(AccountRefused,
                    u"The account %1 is locked after incorrect logins; ask the helpdesk to reset the "
                    "intruder lockout. Not logged in."_s.arg(who));
    case workstation::LoginOutcome::PasswordExpired:
        return fail(AccountRefused,
                    u"The password of %1 has expired and no grace logins are left; ask the helpdesk for a "
                    "new one. Not logged in."_s.arg(who));
    case workstation::LoginOutcome::MustChange:
        return fail(AccountRefused,
                    u"The password of %1 is right, but it must be changed before the directory takes it (it was "
                    "set by the helpdesk, or has expired). Change it, then log in again. Not logged in."_s.arg(who));
    case workstation::LoginOutcome::AccountExpired:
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
    // The kind whose option `a` is, with its value in the next argument or after "=".
    const auto kindOption = [&](const QString& a) -> const WorkstationKind* {
        for (const WorkstationKind& kind : workstation::workstationKinds()) {
            if (is(a, kind.option.toString()))
                return &kind;
        }
        return nullptr;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        QString value;
        if (a == u"--help"_s || a == u"-h"_s)
            return usage(true);
        if (a == u"--version"_s) {
            say(stdout, QStringLiteral("dslogin " KESTRA_VERSION));
            return Ok;
        }
        if (const WorkstationKind* kind = kindOption(a)) {
            const QString option = kind->option.toString();
            if (!valueOf(i, option, value) || value.trimmed().isEmpty())
                return usage();
            // Two kinds of directory at once make no sense.
            if (target.kind && target.kind != kind)
                return usage();
            target.kind = kind;
            if (kind->repeats)
                target.addresses.append(value.simplified());
            else
                target.addresses = {value};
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
    if (wantLogout)
        return positional.size() == 1 && !target.kind && !target.hasSettings() ? logout(positional.first()) : usage();
    // Settings that the kind named (or, with none named, the first kind) does not take make no sense.
    const WorkstationKind& kind = target.kind ? *target.kind : workstation::workstationKinds().front();
    if (positional.size() != 2 || (target.hasSettings() && !kind.serverSettings))
        return usage();
    return login(positional.at(0), positional.at(1), target);
}
