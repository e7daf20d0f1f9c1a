/*
 * Wraps file access, request encoding, answer parsing and child processes so that a test can do
 * each in one call. Failures come back as values (an empty result, false, or an exit code of -1)
 * and not as test failures, so the caller has to check them. The functions share no state. Those
 * that deal with requests and answers rely on the program's own encoder and parser, so tests and
 * program agree on the format.
 */
#include "TestHelpers.h"

#include "Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace testsupport {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    // A short write counts as a failure too, and the permissions are then left alone.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

QByteArray requestBytes(const QStringList& lines)
{
    // The last line gets its line end as well: "a" and "b" give "a\r\nb\r\n".
    return encodeWindows1252Lossy(QString(lines.join("\r\n"_L1) + "\r\n"_L1));
}

QStringList keysOf(const QList<ResponsePair>& pairs)
{
    QStringList keys;
    for (const ResponsePair& p : pairs)
        keys.append(p.key);
    return keys;
}

QStringList keysOf(const QByteArray& response)
{
    return keysOf(parseResponse(response));
}

QStringList valuesOf(const QList<ResponsePair>& pairs, const QString& key)
{
    QStringList values;
    for (const ResponsePair& p : pairs) {
        if (p.key == key)
            values.append(p.value);
    }
    return values;
}

QString makeScanDirectory(const QTemporaryDir& dir)
{
    const QString scan = dir.path() + u"/scan"_s;
    return dir.isValid() && QDir().mkpath(scan) ? scan : QString();
}

bool emptyFolder(const QString& folder)
{
    const QDir dir(folder);
    bool emptied = true;
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // A link is removed itself, never what it points at.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                  : QFile::remove(entry.filePath());
        // One entry that cannot be removed does not end the loop. The rest are still tried, and
        // the result is false.
        emptied = emptied && removed;
    }
    return emptied;
}

ProcessRun runProcess(const QString& program, const QStringList& arguments, const ProcessSetup& setup)
{
    QProcess p;
    p.setProcessEnvironment(setup.environment);
    if (!setup.workingDirectory.isEmpty())
        p.setWorkingDirectory(setup.workingDirectory);
    if (setup.mergeChannels)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted())
        return {-1, {}, p.errorString()};
    p.write(setup.input);
    // A program that reads its input to the end would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(setup.timeoutMs)) {
        p.kill();
        // Collects the killed process, so that what it had written by then can be returned.
        p.waitForFinished();
        return {-1, QString::fromLocal8Bit(p.readAllStandardOutput()), u"did not end in time"_s};
    }
    // With merged channels the error text arrives in `out`, and `err` is empty.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace testsupport
