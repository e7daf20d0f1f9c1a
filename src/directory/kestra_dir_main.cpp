// kestra-dir: the administrator's tool for a directory store.
//   kestra-dir import <store> <file.ldif> [--tree NAME]   build a new store from LDIF
//   kestra-dir passwd <store> <name>                      set a user's password (read from standard input)
//   kestra-dir list <store> [pattern]                     list entries, all or those matching a pattern
//   kestra-dir --version
#include "DirectoryStore.h"
#include "KestraVersion.h"
#include "LdifImport.h"
#include "Terminal.h"
#include "TextRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace directory;

namespace {

// Each command function returns one of these values and main passes it on as the process's exit
// status. The numbers are also promised in the last line of the usage text, so the two must change
// together.
enum Exit { Ok = 0, Failed = 1, Usage = 2 };

void say(FILE* to, const QString& text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), to);
}

// Returning Failed lets a caller report the problem and leave in one statement, as in "return
// fail(store.error)".
int fail(const QString& message)
{
    say(stderr, u"kestra-dir: "_s + message);
    return Failed;
}

// The usage: on standard output when asked for (exit 0), else on standard
// error after a command line that could not be used (exit 2).
int usage(bool asked = false)
{
    // The pieces join into one UTF-16 literal: the u on the first and the _s on the last apply to
    // the whole text.
    say(asked ? stdout : stderr,
        u"Usage:\n"
        "  kestra-dir import <store> <file.ldif> [--tree NAME]\n"
        "      Builds a new directory store from an LDIF file.\n"
        "  kestra-dir passwd <store> <user name>\n"
        "      Sets a user's password, read from standard input (one line; not echoed on a terminal).\n"
        "  kestra-dir list <store> [pattern]\n"
        "      Lists all entries, or those whose short or dotted name matches (\"*\" as wildcard).\n"
        "  kestra-dir --version\n"
        "      Prints the version.\n"
        "  kestra-dir --help\n"
        "      Prints this text.\n"
        "Exit status: 0 done, 1 failed (the message says why), 2 usage error."_s);
    return asked ? Ok : Usage;
}

QString kindWord(EntryClass c)
{
    // A group leaves the switch by break and reaches the final return. The longest word has five
    // letters, and listCommand's column of six relies on that.
    switch (c) {
    case EntryClass::Organization: return u"org"_s;
    case EntryClass::Unit: return u"unit"_s;
    case EntryClass::User: return u"user"_s;
    case EntryClass::Group: break;
    }
    return u"group"_s;
}

int importCommand(const QStringList& args)
{
    QString tree;
    QStringList positional;
    // Options may stand anywhere among the arguments. Anything else counts as positional, so a
    // mistyped option such as "--tre" becomes a third positional argument and ends in the usage
    // text.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--tree"_s) {
            if (i + 1 >= args.size())
                return usage();
            // Stepping i here consumes the value; otherwise the next round would take the tree's
            // name for a positional argument.
            tree = args.at(++i);
        } else if (args.at(i).startsWith(u"--tree="_s)) {
            // "--tree=" is seven characters long, so "--tree=ACME" gives "ACME". A bare "--tree="
            // gives an empty name, the same as leaving the option out.
            tree = args.at(i).mid(7);
        } else {
            positional.append(args.at(i));
        }
    }
    if (positional.size() != 2)
        return usage();
    // A large file takes a while: on a terminal, one line that keeps its place
    // says how far it has come; in a log or a pipe, nothing is added.
    const bool terminal = isatty(fileno(stderr)) == 1;
    bool shown = false;
    ImportProgress progress;
    if (terminal) {
        // The callback holds references to this function's locals, so it may be called only while
        // importLdif runs.
        progress = [&](qint64 done, qint64 total, int entries) {
            // An empty input has total 0 and counts as 100%, which avoids dividing by zero. With
            // done 512 and total 2048 the result is 25.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            std::fprintf(stderr, "\rImporting: %3d%%, %d entries", percent, entries);
            std::fflush(stderr);
            shown = true;
        };
    }
    // The LDIF file goes first here and the store second, the reverse of the command line.
    auto result = importLdif(positional.at(1), positional.at(0), tree, progress);
    // The progress line has no line end of its own; without this one the error or the summary
    // would be appended to it.
    if (shown)
        std::fputs("\n", stderr);
    if (!result.ok())
        return fail(result.error);
    const ImportSummary& s = *result.value;
    // Each arg() fills the lowest place marker still open, so the calls must follow the order %1
    // to %7.
    say(stdout,
        u"Imported %1 entries into the tree %2 at %3: %4 users, %5 groups, %6 units, %7 group memberships."_s
            .arg(s.entries())
            .arg(s.treeName, QDir::toNativeSeparators(positional.at(0)))
            .arg(s.users)
            .arg(s.groups)
            .arg(s.units)
            .arg(s.memberships));
    return Ok;
}

int passwdCommand(const QStringList& args)
{
    if (args.size() != 2)
        return usage();
    auto store = DirectoryStore::open(args.at(0), DirectoryStore::Mode::ReadWrite);
    if (!store.ok())
        return fail(store.error);
    // The name is resolved and its class checked before the prompt, so nobody types a password for
    // an entry that cannot take one.
    auto user = store.value->findByName(args.at(1));
    if (!user.ok())
        return fail(user.error);
    if (user.value->entryClass != EntryClass::User)
        return fail(u"%1 is not a user."_s.arg(user.value->dotted));
    QString error;
    auto password = readSecretLine(u"New password for %1: "_s.arg(user.value->dotted), &error);
    if (!password)
        return fail(error);
    // Only a person typing blind needs the second prompt. Piped input supplies a single line, and
    // a second read would find none.
    if (inputIsTerminal()) {
        auto again = readSecretLine(u"Type it again: "_s, &error);
        // The comparison must come before the wipe, which destroys the text being compared. A
        // failed second read counts as not the same.
        const bool same = again && *again == *password;
        if (again)
            protocol::wipeSecret(*again);
        if (!same) {
            protocol::wipeSecret(*password);
            return fail(again ? u"The two passwords differ; nothing was changed."_s : error);
        }
    }
    // The outcome is kept so that the password is wiped before either return.
    const Status set = store.value->setPassword(user.value->id, *password);
    protocol::wipeSecret(*password);
    if (!set.ok())
        return fail(set.error);
    say(stdout, u"The password of %1 has been set."_s.arg(user.value->dotted));
    return Ok;
}

int listCommand(const QStringList& args)
{
    if (args.isEmpty() || args.size() > 2)
        return usage();
    auto store = DirectoryStore::open(args.at(0), DirectoryStore::Mode::ReadOnly);
    if (!store.ok())
        return fail(store.error);
    auto entries = args.size() == 2 ? store.value->search(args.at(1)) : store.value->allEntries();
    if (!entries.ok())
        return fail(entries.error);
    // The padding lines up the names: "user" gets two spaces and "group" one. No match prints
    // nothing and still exits with 0.
    for (const Entry& e : *entries.value)
        say(stdout, kindWord(e.entryClass).leftJustified(6) + e.dotted);
    return Ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // The application object must exist before arguments() is called; mid(1) then drops the
    // program's own name.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 1 && (args.first() == u"--help"_s || args.first() == u"-h"_s))
        return usage(true);
    // This check must stay ahead of takeFirst() below, which needs a list that is not empty.
    if (args.isEmpty())
        return usage();
    if (args.size() == 1 && args.first() == u"--version"_s) {
        say(stdout, QStringLiteral("kestra-dir " KESTRA_VERSION));
        return Ok;
    }
    // Taking the command off the list leaves each command function with its own arguments only,
    // which is what their size checks count.
    const QString command = args.takeFirst();
    if (command == u"import"_s)
        return importCommand(args);
    if (command == u"passwd"_s)
        return passwdCommand(args);
    if (command == u"list"_s)
        return listCommand(args);
    return usage();
}
