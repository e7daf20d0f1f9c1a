// Reading and writing the per-user connections file (format in Connections.h).
#include "Connections.h"

#include "FileTrust.h"
#include "TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

using protocol::hasControlCharacters;
using protocol::isValidTreeName;

// The file lists a handful of trees; anything far larger is not ours.
constexpr qint64 MaxFileBytes = qint64(1024) * 1024;

// The trailing space belongs to the prefix: tagOf appends the number directly, and readConnections
// cuts the prefix off to quote the version alone.
constexpr QStringView TagPrefix = u"kestra-connections ";
// The highest version this program reads and writes: any kind, by name.
constexpr int HighestVersion = 4;

// The kinds each earlier version was defined with. This is the file's history,
// kept so that older programs read the lists they can: a kind that comes later
// is written in version 4 and changes nothing here.
constexpr std::array<std::array<QStringView, 3>, 3> KindsOfVersion = {{
    {u"store"},
    {u"store", u"ldap"},
    {u"store", u"ldap", u"ad"},
}};

// Whether a line of a file of `version` may name `kind`.
bool versionHolds(int version, QStringView kind)
{
    // From here on any kind passes, even an empty one; the form of the name is checked separately
    // by isKindName.
    if (version >= HighestVersion)
        return true;
    // Version 1 is row 0. Only versions 1 to 3 have a row, so a lower number would make at()
    // throw.
    const auto& kinds = KindsOfVersion.at(std::size_t(version - 1));
    // Short rows are filled up with empty views: version 1 is "store" and two empties. Without the
    // isEmpty() test, an empty kind would be found there.
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end() && !kind.isEmpty();
}

// The lowest version that holds a connection: version 1 has no fields beyond
// the store path and the full name.
int versionOf(const Connection& c)
{
    const bool extraFields = !c.base.isEmpty() || c.startTls || !c.caFile.isEmpty();
    // Extra fields rule out version 1 from the start. A plain store gives 1, a store with a base
    // 2, "ldap" 2, "ad" 3, and a kind in none of the rows runs off the loop to 4.
    for (int version = extraFields ? 2 : 1; version < HighestVersion; ++version) {
        if (versionHolds(version, c.kind))
            return version;
    }
    return HighestVersion;
}

// A kind's name: 1 to 16 lowercase ASCII letters and digits.
bool isKindName(QStringView name)
{
    // The empty name needs its own test, because all_of is true for an empty range.
    if (name.isEmpty() || name.size() > 16)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar ch) {
        return (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9');
    });
}

// One version covers the whole file, so the most demanding connection decides: a store and an "ad"
// together give 3. An empty list gives 1.
int versionOf(const QList<Connection>& connections)
{
    int version = 1;
    for (const Connection& c : connections)
        version = std::max(version, versionOf(c));
    return version;
}

// Writer and reader both build the tag here, so the line written is exactly the line the reader
// compares with.
QString tagOf(int version)
{
    return TagPrefix + QString::number(version);
}

// What a connection's fields must be, beyond the tree name; empty when they
// are fine. What a kind needs of its line is its own, checked when it opens.
QString connectionProblem(const Connection& c)
{
    // Tabs and line ends are control characters as well, so this also keeps a value from splitting
    // into further fields or lines when it is written.
    if (hasControlCharacters(c.address) || hasControlCharacters(c.fullName) || hasControlCharacters(c.base)
        || hasControlCharacters(c.caFile))
        return u"a field holds a control character"_s;
    if (!isKindName(c.kind))
        return u"\"%1\" is not the name of a kind of directory"_s.arg(c.kind);
    // A relative path would mean a different file depending on the folder a program was started
    // in.
    if (!c.caFile.isEmpty() && !QDir::isAbsolutePath(c.caFile))
        return u"the CA file must be an absolute path"_s;
    return {};
}

// What a tree name may be, for the messages that refuse one.
constexpr QStringView TreeNameRule = u"1 to 32 bytes without spaces, dots, backslashes or control characters";

// Reading, writing, replacing and removing all compare through this function, so they agree on
// what a duplicate is: "ACME" and "acme" are one tree.
bool sameTree(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The list is left empty on purpose: a failure on a late line also drops the connections already
// read from earlier ones.
ConnectionsRead readFailure(const QString& error)
{
    return ConnectionsRead{false, {}, error};
}

} // namespace

QString connectionsFileTag(const QList<Connection>& connections)
{
    return tagOf(versionOf(connections));
}

QString connectionsFilePath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Going on with an empty runtime folder would yield "/kestra/connections" at the root of the
    // file system. Reading and writing both answer the empty path with a message.
    if (runtime.isEmpty())
        return {};
    return runtime + u"/kestra/connections"_s;
}

ConnectionsRead readConnections(const QString& path)
{
    if (path.isEmpty())
        return readFailure(u"There is no per-user runtime folder for the connections file."_s);

    QFile file(path);
    // This must precede the privacy check, so that a user who has not logged in yet gets an empty
    // list and not an error.
    if (!file.exists())
        return ConnectionsRead{true, {}, {}};
    if (!dsclient::isPrivateToCurrentUser(path))
        return readFailure(u"The connections file %1 is not private to this user; it is ignored."_s.arg(path));
    if (!file.open(QIODevice::ReadOnly))
        return readFailure(u"The connections file %1 cannot be read: %2"_s.arg(path, file.errorString()));

    // Asking for one byte more than the limit reveals an oversized file without loading it all:
    // exactly 1048576 bytes pass, and 1048577 are refused below.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    // A failed read also returns an empty array, so only the file's error state tells it from an
    // empty file.
    if (file.error() != QFileDevice::NoError)
        return readFailure(u"The connections file %1 cannot be read: %2"_s.arg(path, file.errorString()));
    if (bytes.size() > MaxFileBytes)
        return readFailure(u"The connections file %1 is too large."_s.arg(path));

    // The whole content is decoded in one call. Stateless makes a character cut off at the end an
    // error, where the decoder would otherwise wait for more bytes. The decoding happens on
    // assignment to the QString, so hasError() must be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return readFailure(u"The connections file %1 is not UTF-8 text."_s.arg(path));

    // "a\nb\n" splits into "a", "b" and an empty piece. An empty file gives one empty piece, whose
    // removal leaves no lines at all for the tag check.
    QStringList lines = text.split(u'\n');
    // A final line end leaves one empty piece behind; that is the only empty line allowed.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    // Only one CR is taken off. A second one stays in the line and is refused later, by the tag
    // comparison or as a control character.
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }

    if (lines.isEmpty() || !lines.constFirst().startsWith(TagPrefix))
        return readFailure(u"The connections file %1 does not start with \"%2\"."_s.arg(path, connectionsFileTag()));
    int version = 0;
    // The whole line is compared instead of parsing a number, so "kestra-connections 02" or a
    // trailing space matches no version and leaves 0.
    for (int v = 1; v <= HighestVersion; ++v) {
        if (lines.constFirst() == tagOf(v))
            version = v;
    }
    if (version == 0)
        return readFailure(u"The connections file %1 is of version \"%2\", which this program cannot read."_s.arg(
            path, lines.constFirst().mid(TagPrefix.size())));

    ConnectionsRead result{true, {}, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Empty fields are kept by split, so a version 1 line of a tree name followed by two tabs
        // still has three fields.
        const QStringList fields = lines.at(i).split(u'\t');
        const auto malformed = [&](const QString& why) {
            return readFailure(u"The connections file %1 is malformed at line %2: %3"_s.arg(path).arg(i + 1).arg(why));
        };
        Connection c;
        // Version 1 lines have no kind; the record gets the first one in the table, "store".
        if (version == 1) {
            if (fields.size() != 3)
                return malformed(u"expected three fields separated by tabs."_s);
            c = Connection{fields.at(0), fields.at(1), fields.at(2), KindsOfVersion.front().front().toString()};
        } else {
            if (fields.size() != 7)
                return malformed(u"expected seven fields separated by tabs."_s);
            if (!versionHolds(version, fields.at(1)))
                return malformed(u"\"%1\" is not a kind of directory a file of version %2 holds."_s.arg(fields.at(1))
                                     .arg(version));
            if (fields.at(5) != u"yes"_s && fields.at(5) != u"no"_s)
                return malformed(u"StartTLS must be \"yes\" or \"no\"."_s);
            // The file puts the kind second, while the struct has it after the full name, hence
            // the order 0, 2, 3, 1.
            c = Connection{fields.at(0), fields.at(2), fields.at(3), fields.at(1), fields.at(4), fields.at(5) == u"yes"_s,
                           fields.at(6)};
        }
        if (!isValidTreeName(c.tree))
            return malformed(u"the tree name must be %1."_s.arg(TreeNameRule));
        if (const QString problem = connectionProblem(c); !problem.isEmpty())
            return malformed(problem + u'.');
        // as_const keeps the loop from detaching the list. A duplicate fails the whole file, since
        // neither line can be preferred.
        for (const Connection& earlier : std::as_const(result.connections)) {
            if (sameTree(earlier.tree, c.tree))
                return malformed(u"the tree %1 is listed twice."_s.arg(c.tree));
        }
        result.connections.append(std::move(c));
    }
    return result;
}

ConnectionsWrite writeConnections(const QList<Connection>& connections, const QString& path)
{
    if (path.isEmpty())
        return {false, u"There is no per-user runtime folder for the connections file."_s};

    // The whole list is checked before the disk is touched, so a refused list leaves the existing
    // file as it was. Comparing with earlier entries only (j < i) covers each pair once.
    for (qsizetype i = 0; i < connections.size(); ++i) {
        const Connection& c = connections.at(i);
        if (!isValidTreeName(c.tree))
            return {false, u"The tree name \"%1\" must be %2."_s.arg(c.tree, TreeNameRule)};
        if (const QString problem = connectionProblem(c); !problem.isEmpty())
            return {false, u"The connection to %1 cannot be written: %2."_s.arg(c.tree, problem)};
        for (qsizetype j = 0; j < i; ++j) {
            if (sameTree(connections.at(j).tree, c.tree))
                return {false, u"The tree %1 is listed twice."_s.arg(c.tree)};
        }
    }
    // The layout is chosen once for all lines: a single "ldap" entry gives the store lines seven
    // fields too.
    const int version = versionOf(connections);

    QByteArray out = tagOf(version).toUtf8() + '\n';
    for (const Connection& c : connections) {
        QStringList fields;
        // Version 1 is chosen only when each kind is "store" and the extra fields are empty or
        // off, so leaving them out loses nothing.
        if (version == 1)
            fields = {c.tree, c.address, c.fullName};
        else
            fields = {c.tree,  c.kind, c.address, c.fullName, c.base, c.startTls ? u"yes"_s : u"no"_s,
                      c.caFile};
        out += fields.join(u'\t').toUtf8() + '\n';
    }

    const QString folder = QFileInfo(path).absolutePath();
    QDir dir(folder);
    // Only a folder created here has its permissions set. One that already exists is not altered,
    // and the check below decides whether it will do.
    if (!dir.exists()) {
        if (!QDir().mkpath(folder))
            return {false, u"The folder %1 cannot be created."_s.arg(folder)};
        if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return {false, u"The folder %1 cannot be made private."_s.arg(folder)};
    }
    if (!dsclient::isPrivateToCurrentUser(folder))
        return {false, u"The folder %1 is not private to this user."_s.arg(folder)};

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, u"The connections file %1 cannot be written: %2"_s.arg(path, file.errorString())};
    // The permissions are set on the temporary file before any content goes in, and the rename in
    // commit() carries them over.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        file.cancelWriting();
        return {false, u"The connections file %1 cannot be made private."_s.arg(path)};
    }
    // A short write skips commit(), and the QSaveFile then discards its temporary file, leaving
    // the old connections in place.
    if (file.write(out) != out.size() || !file.commit())
        return {false, u"The connections file %1 cannot be written: %2"_s.arg(path, file.errorString())};
    return {true, {}};
}

void upsertConnection(QList<Connection>& connections, const Connection& connection)
{
    for (Connection& c : connections) {
        if (sameTree(c.tree, connection.tree)) {
            // The whole record is replaced, including the spelling of the tree's name. Only the
            // list in memory changes; the caller must still write it.
            c = connection;
            return;
        }
    }
    connections.append(connection);
}

bool removeConnection(QList<Connection>& connections, const QString& tree)
{
    // removeIf returns how many entries it took out, so an empty list or an unlisted tree gives
    // false. The file is untouched until the list is written.
    return connections.removeIf([&](const Connection& c) { return sameTree(c.tree, tree); }) > 0;
}
