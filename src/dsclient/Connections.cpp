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

using namespace Qt::StringLiterals;

namespace {

using protocol::hasControlCharacters;
using protocol::isValidTreeName;

// The file lists a handful of trees; anything far larger is not ours.
constexpr qint64 MaxFileBytes = 1024 * 1024;

constexpr QStringView TagPrefix = u"kestra-connections ";
constexpr int Version = 1;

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

QString connectionsFileTag()
{
    return TagPrefix + QString::number(Version);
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
    if (lines.constFirst() != connectionsFileTag())
        return readFailure(u"The connections file %1 is of version \"%2\", which this program cannot read."_s.arg(
            path, lines.constFirst().mid(TagPrefix.size())));

    ConnectionsRead result{true, {}, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(u'\t');
        const auto malformed = [&](const QString& why) {
            return readFailure(u"The connections file %1 is malformed at line %2: %3"_s.arg(path).arg(i + 1).arg(why));
        };
        if (fields.size() != 3)
            return malformed(u"expected three fields separated by tabs."_s);
        Connection c{fields.at(0), fields.at(1), fields.at(2), DirectoryKind::Store};
        if (!isValidTreeName(c.tree))
            return malformed(u"the tree name must be %1."_s.arg(TreeNameRule));
        if (hasControlCharacters(c.address) || hasControlCharacters(c.fullName))
            return malformed(u"a field holds a control character."_s);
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

    QByteArray out = connectionsFileTag().toUtf8() + '\n';
    for (qsizetype i = 0; i < connections.size(); ++i) {
        const Connection& c = connections.at(i);
        if (!isValidTreeName(c.tree))
            return {false, u"The tree name \"%1\" must be %2."_s.arg(c.tree, TreeNameRule)};
        if (hasControlCharacters(c.address) || hasControlCharacters(c.fullName))
            return {false, u"The connection to %1 holds a control character."_s.arg(c.tree)};
        for (qsizetype j = 0; j < i; ++j) {
            if (sameTree(connections.at(j).tree, c.tree))
                return {false, u"The tree %1 is listed twice."_s.arg(c.tree)};
        }
        // Every kind known so far fits a version 1 line; a kind that does not
        // needs a new version (see the header), and the compiler points here.
        switch (c.kind) {
        case DirectoryKind::Store: break;
        }
        out += c.tree.toUtf8() + '\t' + c.address.toUtf8() + '\t' + c.fullName.toUtf8() + '\n';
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
