// The server agent's loop: watches the scan directory (notifications plus a
// periodic rescan, so nothing is missed), serves each complete request file
// with a response file of the same exchange name and removes the request.
// Bad files are set aside with a log line; one bad file never stops the rest.
#pragma once

#include "AgentConfig.h"
#include "AgentDirectory.h"
#include "AuditLog.h"
#include "RequestHandler.h"

#include <QHash>
#include <QObject>
#include <QString>

class Clock;
class FileOps;
class QFileSystemWatcher;
class QTimer;

class Agent : public QObject
{
    Q_OBJECT
public:
    Agent(const AgentConfig& config, AgentDirectory& directory, AuditLog& audit, Clock& clock,
          QObject* parent = nullptr);
    ~Agent() override;

    // Starts watching; false with a message when the scan directory cannot be watched.
    [[nodiscard]] bool start(QString* message);
    void stop();

    // Serves every request file that is there now; returns how many were taken
    // (answered or set aside). Files still being written are left for later.
    int serveOnce();

    // Serves one request file by name (no directory). Public for tests.
    enum class FileResult { Served, SetAside, NotReady, Skipped };
    FileResult serveFile(const QString& fileName);

Q_SIGNALS:
    void requestServed(const QString& exchangeName);

private:
    void scheduleScan();
    void setAside(const QString& fileName, const QString& why, const RequestSender& sender = {});
    bool publishResponse(const QString& exchangeName, const QByteArray& bytes);

    const AgentConfig& m_config;
    AuditLog& m_audit;
    Clock& m_clock;
    FileOps& m_files;
    RequestHandler m_handler;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_rescan = nullptr;
    bool m_scanQueued = false;
    // Files that could not even be set aside, so they are reported only once.
    QHash<QString, qint64> m_stuck;
};
