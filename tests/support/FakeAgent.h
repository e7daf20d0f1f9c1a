// A fake server agent for tests. It lives in the test's own thread and watches
// a scan directory (file-system notifications plus a short timer), so it
// answers while the program's wait lets events run. For every new request file
// "<name>.1ST" it records the request and publishes "<name>.2ND" the way the
// real agent must: written under a temporary name, then renamed into place.
//
//     FakeAgent agent(scanDir);
//     agent.respond({u"NETWORK NAME: JQUINCE.ORCHARD.HQ.ACME"_s, u"SUCCESSFUL"_s});
//
// Canned answers are used in order, one per request; when none are queued the
// handler (if any) decides; otherwise the request is never answered.
// Requests already in the directory when the agent starts are ignored.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class FakeAgent final : public QObject
{
public:
    // nullopt: never answer this request.
    using Handler =
        std::function<std::optional<QByteArray>(const QStringList& requestLines, const QString& exchangeName)>;

    struct Request
    {
        QString exchangeName;
        QByteArray bytes;  // the request file exactly as written
        QStringList lines; // decoded, line ends removed
    };

    explicit FakeAgent(const QString& scanDirectory, QObject* parent = nullptr);

    // Queue the next answers.
    void respond(const QStringList& lines) { m_queue.append(encode(lines)); }
    void respondBytes(const QByteArray& bytes) { m_queue.append(bytes); }
    void staySilent() { m_queue.append(std::nullopt); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // The next answer appears as something that cannot be opened for reading
    // (a directory under the response file's name).
    void makeNextResponseUnreadable() { m_nextUnreadable = true; }

    const QList<Request>& requests() const { return m_requests; }
    QStringList answered() const { return m_answered; } // exchange names, in order
    QString scanDirectory() const { return m_scanDirectory; }

    // Looks for new requests now (the watcher and timer do this by themselves).
    void poll();

    // A response file's bytes: Windows-1252, each line ended by CR LF.
    static QByteArray encode(const QStringList& lines);
    // A request file's lines (decoded, line ends removed).
    static QStringList decode(const QByteArray& bytes);

private:
    void answer(const QString& name, const QByteArray& bytes);

    QString m_scanDirectory;
    QFileSystemWatcher m_watcher;
    QTimer m_timer;
    QSet<QString> m_seen;
    QList<std::optional<QByteArray>> m_queue;
    Handler m_handler;
    bool m_nextUnreadable = false;
    QList<Request> m_requests;
    QStringList m_answered;
};
