// Reading and writing the per-user connections file (format in Connections.h).
#include "Connections.h"

#include "FileTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// The file lists a handful of trees; anything far larger is not ours.
constexpr qint64 MaxFileBytes = 1024 * 1024;

bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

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
    return u"kestra-connections 1"_s;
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

bool isValidTreeName(const QString& tree)
{
    const qsizetype bytes = tree.toUtf8().size();
    return bytes >= 1 && bytes <= MaxTreeNameBytes && !hasControlCharacters(tree) && !tree.contains(u'\\');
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

    if (lines.isEmpty() || lines.constFirst() != connectionsFileTag())
        return readFailure(u"The connections file %1 does not start with \"%2\"."_s.arg(path, connectionsFileTag()));

    ConnectionsRead result{true, {}, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(u'\t');
        const auto malformed = [&](const QString& why) {
            return readFailure(u"The connections file %1 is malformed at line %2: %3"_s.arg(path).arg(i + 1).arg(why));
        };
        if (fields.size() != 3)
            return malformed(u"expected three fields separated by tabs."_s);
        Connection c{fields.at(0), fields.at(1), fields.at(2)};
        if (!isValidTreeName(c.tree))
            return malformed(u"the tree name must be 1 to 32 bytes without control characters or backslashes."_s);
        if (hasControlCharacters(c.storePath) || hasControlCharacters(c.fullName))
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
            return {
                false,
                u"The tree name \"%1\" must be 1 to 32 bytes without control characters or backslashes."_s.arg(c.tree)};
        if (hasControlCharacters(c.storePath) || hasControlCharacters(c.fullName))
            return {false, u"The connection to %1 holds a control character."_s.arg(c.tree)};
        for (qsizetype j = 0; j < i; ++j) {
            if (sameTree(connections.at(j).tree, c.tree))
                return {false, u"The tree %1 is listed twice."_s.arg(c.tree)};
        }
        out += c.tree.toUtf8() + '\t' + c.storePath.toUtf8() + '\t' + c.fullName.toUtf8() + '\n';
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
