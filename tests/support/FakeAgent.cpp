/*
 * Plays the answering side of a file exchange. Watcher and timer both lead to poll(), which
 * records each new request, picks a reply and hands it to answer() for publishing. The set of seen
 * names is what keeps the two triggers from handling a request twice.
 */
#include "FakeAgent.h"

#include "FileOps.h"
#include "Windows1252.h"

#include <QDir>
#include <QFile>

namespace {

QStringList requestNames(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("*.1ST")}, QDir::Files | QDir::CaseSensitive, QDir::Name);
}

} // namespace

FakeAgent::FakeAgent(const QString& scanDirectory, QObject* parent)
    : QObject(parent)
    , m_scanDirectory(scanDirectory)
{
    // Names already present are marked before watching starts, so poll() passes over them.
    for (const QString& name : requestNames(m_scanDirectory))
        m_seen.insert(name);
    m_watcher.addPath(m_scanDirectory);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FakeAgent::poll);
    connect(&m_timer, &QTimer::timeout, this, &FakeAgent::poll);
    m_timer.start(5);
}

QByteArray FakeAgent::encode(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += toWindows1252(line);
        bytes += "\r\n";
    }
    return bytes;
}

QStringList FakeAgent::decode(const QByteArray& bytes)
{
    QStringList lines = fromWindows1252(bytes).split(QStringLiteral("\r\n"));
    // Text that ends in CR LF splits into one empty piece too many: "A\r\nB\r\n" gives A, B and an
    // empty string, which is removed.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void FakeAgent::poll()
{
    for (const QString& file : requestNames(m_scanDirectory)) {
        if (m_seen.contains(file))
            continue;
        // Marked before opening, so a name is tried once only, even if the open fails.
        m_seen.insert(file);
        QFile request(m_scanDirectory + u'/' + file);
        if (!request.open(QIODevice::ReadOnly))
            continue;
        Request recorded;
        recorded.exchangeName = file.chopped(4);
        recorded.bytes = request.readAll();
        recorded.lines = decode(recorded.bytes);
        request.close();
        m_requests.append(recorded);

        std::optional<QByteArray> reply;
        // A queued nullopt also uses up its turn: the request stays unanswered and the handler is
        // not asked.
        if (!m_queue.isEmpty())
            reply = m_queue.takeFirst();
        else if (m_handler)
            reply = m_handler(recorded.lines, recorded.exchangeName);
        if (reply)
            answer(recorded.exchangeName, *reply);
    }
}

void FakeAgent::answer(const QString& name, const QByteArray& bytes)
{
    const QString path = m_scanDirectory + u'/' + name + QStringLiteral(".2ND");
    // The flag covers one answer and is cleared here; the reply's bytes are then unused.
    if (m_nextUnreadable) {
        m_nextUnreadable = false;
        QDir().mkdir(path);
    } else if (!FileOps::system().createNew(path, bytes, false).ok()) {
        return;
    }
    m_answered.append(name);
}
