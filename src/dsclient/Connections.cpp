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
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using protocol::hasControlCharacters;
using protocol::isValidTreeName;

// The file lists a handful of trees; anything far larger is not ours.
constexpr qint64 MaxFileBytes = qint64(1024) * 1024;

constexpr QStringView TagPrefix = u"kestra-connections ";
// The highest version this program reads and writes.
constexpr int HighestVersion = 3;

// The version that first could name a kind of directory.
int versionOf(DirectoryKind kind)
{
    switch (kind) {
    case DirectoryKind::Store: return 1;
    case DirectoryKind::Ldap: return 2;
    case DirectoryKind::Ad: return 3;
    }
    return HighestVersion + 1; // a kind made up outside the enumeration: no version holds it
}

// The kind's name in a line of version 2 or later.
QString kindName(DirectoryKind kind)
{
    switch (kind) {
    case DirectoryKind::Store: return u"store"_s;
    case DirectoryKind::Ldap: return u"ldap"_s;
    case DirectoryKind::Ad: return u"ad"_s;
    }
    return {};
}

// The kind a line of a file of `version` names; nothing for a kind that
// version cannot hold.
std::optional<DirectoryKind> kindNamed(QStringView name, int version)
{
    for (const DirectoryKind kind : {DirectoryKind::Store, DirectoryKind::Ldap, DirectoryKind::Ad}) {
        if (name == kindName(kind) && versionOf(kind) <= version)
            return kind;
    }
    return std::nullopt;
}

QString tagOf(int version)
{
    return TagPrefix + QString::number(version);
}

// What a connection's fields must be, beyond the tree name; empty when they are fine.
QString connectionProblem(const Connection& c)
{
    if (hasControlCharacters(c.address) || hasControlCharacters(c.fullName) || hasControlCharacters(c.base)
        || hasControlCharacters(c.caFile))
        return u"a field holds a control character"_s;
    switch (c.kind) {
    case DirectoryKind::Store:
        if (!c.base.isEmpty() || c.startTls || !c.caFile.isEmpty())
            return u"a directory store has no base, StartTLS or CA file"_s;
        break;
    case DirectoryKind::Ldap:
    case DirectoryKind::Ad:
        if (c.address.trimmed().isEmpty())
            return u"a directory server connection names no server"_s;
        if (c.base.isEmpty())
            return u"a directory server connection names no base"_s;
        if (!c.caFile.isEmpty() && !QDir::isAbsolutePath(c.caFile))
            return u"the CA file must be an absolute path"_s;
        break;
    }
    return {};
}

// What a tree name may be, for the messages that refuse one.
constexpr QStringView TreeNameRule = u"1 to 32 bytes without spaces, dots, backslashes or control characters";

bool sameTree(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

ConnectionsRead readFailure(const QString& error)
{
    return ConnectionsRead{false, {}, error};
}

} // namespace

QString connectionsFileTag(DirectoryKind kind)
{
    return tagOf(versionOf(kind));
}

QString connectionsFilePath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + u"/kestra/connections"_s;
}

ConnectionsRead readConnections(const QString& path)
{
    if (path.isEmpty())
        return readFailure(u"There is no per-user runtime folder for the connections file."_s);

    QFile file(path);
    if (!file.exists())
        return ConnectionsRead{true, {}, {}};
    if (!dsclient::isPrivateToCurrentUser(path))
        return readFailure(u"The connections file %1 is not private to this user; it is ignored."_s.arg(path));
    if (!file.open(QIODevice::ReadOnly))
        return readFailure(u"The connections file %1 cannot be read: %2"_s.arg(path, file.errorString()));

    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return readFailure(u"The connections file %1 cannot be read: %2"_s.arg(path, file.errorString()));
    if (bytes.size() > MaxFileBytes)
        return readFailure(u"The connections file %1 is too large."_s.arg(path));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return readFailure(u"The connections file %1 is not UTF-8 text."_s.arg(path));

    QStringList lines = text.split(u'\n');
    // A final line end leaves one empty piece behind; that is the only empty line allowed.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }

    if (lines.isEmpty() || !lines.constFirst().startsWith(TagPrefix))
        return readFailure(u"The connections file %1 does not start with \"%2\"."_s.arg(path, connectionsFileTag()));
    int version = 0;
    for (int v = 1; v <= HighestVersion; ++v) {
        if (lines.constFirst() == tagOf(v))
            version = v;
    }
    if (version == 0)
        return readFailure(u"The connections file %1 is of version \"%2\", which this program cannot read."_s.arg(
            path, lines.constFirst().mid(TagPrefix.size())));

    ConnectionsRead result{true, {}, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(u'\t');
        const auto malformed = [&](const QString& why) {
            return readFailure(u"The connections file %1 is malformed at line %2: %3"_s.arg(path).arg(i + 1).arg(why));
        };
        Connection c;
        if (version == 1) {
            if (fields.size() != 3)
                return malformed(u"expected three fields separated by tabs."_s);
            c = Connection{fields.at(0), fields.at(1), fields.at(2), DirectoryKind::Store};
        } else {
            if (fields.size() != 7)
                return malformed(u"expected seven fields separated by tabs."_s);
            const std::optional<DirectoryKind> kind = kindNamed(fields.at(1), version);
            if (!kind)
                return malformed(u"\"%1\" is not a kind of directory this program knows."_s.arg(fields.at(1)));
            if (fields.at(5) != u"yes"_s && fields.at(5) != u"no"_s)
                return malformed(u"StartTLS must be \"yes\" or \"no\"."_s);
            c = Connection{fields.at(0), fields.at(2), fields.at(3), *kind, fields.at(4), fields.at(5) == u"yes"_s,
                           fields.at(6)};
        }
        if (!isValidTreeName(c.tree))
            return malformed(u"the tree name must be %1."_s.arg(TreeNameRule));
        if (const QString problem = connectionProblem(c); !problem.isEmpty())
            return malformed(problem + u'.');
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

    int version = 1;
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
        version = std::max(version, versionOf(c.kind));
    }
    if (version > HighestVersion)
        return {false, u"A connection names a kind of directory this program cannot write."_s};

    QByteArray out = tagOf(version).toUtf8() + '\n';
    for (const Connection& c : connections) {
        QStringList fields;
        if (version == 1)
            fields = {c.tree, c.address, c.fullName};
        else
            fields = {c.tree,  kindName(c.kind), c.address, c.fullName, c.base, c.startTls ? u"yes"_s : u"no"_s,
                      c.caFile};
        out += fields.join(u'\t').toUtf8() + '\n';
    }

    const QString folder = QFileInfo(path).absolutePath();
    QDir dir(folder);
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
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        file.cancelWriting();
        return {false, u"The connections file %1 cannot be made private."_s.arg(path)};
    }
    if (file.write(out) != out.size() || !file.commit())
        return {false, u"The connections file %1 cannot be written: %2"_s.arg(path, file.errorString())};
    return {true, {}};
}

void upsertConnection(QList<Connection>& connections, const Connection& connection)
{
    for (Connection& c : connections) {
        if (sameTree(c.tree, connection.tree)) {
            c = connection;
            return;
        }
    }
    connections.append(connection);
}

bool removeConnection(QList<Connection>& connections, const QString& tree)
{
    return connections.removeIf([&](const Connection& c) { return sameTree(c.tree, tree); }) > 0;
}
