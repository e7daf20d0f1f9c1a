// What the platform says about the running process: the accounts it runs
// under and knows by number, and the signals that stop it or ask it to open
// its log afresh.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QCoreApplication;
class QObject;

namespace platform {

// The account this process acts as (its effective user id).
quint32 effectiveAccountId();
// Whether that is the system's all-powerful account.
bool runsAsSuperUser();
// The name of an account by its number; "" when the system knows none. Each
// call asks the system's user database (callers keep names for a while).
QString accountName(quint32 id);
// The name of the account this process acts as.
QString currentAccountName();
// Whether the system knows an account by this name or, for digits only, this number.
bool accountExists(const QString& nameOrId);

// Makes SIGTERM and SIGINT end the event loop (the current request is
// finished first).
void quitOnStopSignals(QCoreApplication& app);
// Runs `handler` on the event loop, between two pieces of work, whenever
// SIGHUP arrives (log rotation asks for its file to be opened afresh).
void onHangupSignal(QObject* context, std::function<void()> handler);

// Reads the machine's time zone once for the life of the process. Left to
// itself the C library looks at the zone file again on every conversion to
// local time, several times for each request a server answers. A change of
// the machine's zone then takes a restart; daylight saving changes do not.
// To be called first thing in main(), before any thread starts.
void readTimeZoneOnce();

} // namespace platform
