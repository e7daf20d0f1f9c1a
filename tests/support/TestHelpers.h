// What many tests do with files and programs, written once: read and write a
// file whole, a request as the program writes it (Windows-1252, each line
// ended by CR LF), the keys and values of an answer, a fresh scan directory,
// and a program run to its end with its output and exit code.
#pragma once

#include "ResponseFile.h"

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QTemporaryDir;

namespace testsupport {

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Replaces the file with `bytes`, then gives it `permissions` when some are given.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {});

// A request file's bytes as the program writes them.
QByteArray requestBytes(const QStringList& lines);

// The keys of an answer in order, and the values of one key in order.
QStringList keysOf(const QList<ResponsePair>& pairs);
// The keys of a response file's bytes.
QStringList keysOf(const QByteArray& response);
QStringList valuesOf(const QList<ResponsePair>& pairs, const QString& key);

// Makes "scan" inside `dir` and returns its path ("" when it cannot be made).
QString makeScanDirectory(const QTemporaryDir& dir);
// Removes everything inside `folder`, keeping the folder itself.
[[nodiscard]] bool emptyFolder(const QString& folder);

struct ProcessRun
{
    int exitCode = -1; // -1: it did not start, did not end in time, or crashed
    QString out;       // standard output, and standard error too when merged
    QString err;
};

struct ProcessSetup
{
    QByteArray input; // written to standard input, which is then closed
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingDirectory;
    bool mergeChannels = false;
    int timeoutMs = 60000;
};

// Runs `program` to its end.
ProcessRun runProcess(const QString& program, const QStringList& arguments, const ProcessSetup& setup = {});

} // namespace testsupport
