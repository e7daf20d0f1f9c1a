// The agent's platform seam: reading a request file safely (no links followed,
// regular files only, size bound, owner taken from the opened file itself),
// setting a bad one aside, and stopping cleanly on the system's stop signals.
#pragma once

#include "RequestHandler.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct RequestFileRead
{
    enum class Status {
        Ok,
        Gone,       // removed before it could be read
        Busy,       // another process still holds it locked: try again later
        NotRegular, // a link, directory, device or pipe
        TooLarge,
        Failed,
    };
    Status status = Status::Failed;
    QString reason;
    QByteArray bytes;
    RequestSender owner;
};

[[nodiscard]] RequestFileRead readRequestFile(const QString& path, qint64 limit);

// Moves `path` (whatever it is; a link is moved, not followed) into
// `directory`, created if needed, under its own name plus a time stamp.
// Returns the new path, or "" with `reason` set.
QString setAsideFile(const QString& path, const QString& directory, QString* reason);

// Removes a request file; false with `reason` when it could not be removed.
bool removeRequestFile(const QString& path, QString* reason);

// The account the agent runs under, for start-up checks and messages.
QString currentAccountName();

class QCoreApplication;
// Makes SIGTERM and SIGINT end the event loop (the current request is finished first).
void quitOnStopSignals(QCoreApplication& app);
