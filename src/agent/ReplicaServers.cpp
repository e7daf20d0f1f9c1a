// The replicas' connections and the parallel questions to them.
#include "ReplicaServers.h"

#include "LdapTransport.h"
#include "TextRules.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using ldapclient::Error;
using ldapclient::Status;

namespace serverdir {

namespace {

// The waits here are real time (threads and their condition), never the
// agent's clock: a replica that hangs hangs in real time.
using Steady = std::chrono::steady_clock;

// Rounds down to whole milliseconds and never gives less than 1, so a deadline 40 ms past (-40) or
// 0.6 ms away (0) still yields a positive time-out.
int leftMs(Steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return int(qMax<qint64>(left, 1));
}

} // namespace

struct ReplicaServers::Shared
{
    std::mutex mutex;
    std::condition_variable finished;
};

// Held through a shared pointer by both the list and the worker's lambda, so it lives as long as
// either needs it.
struct ReplicaServers::Replica
{
    QString uri;
    ldapclient::Connection connection; // used by its worker only while `busy`
    std::thread worker;
    bool busy = false; // guarded by Shared::mutex
    Reply reply;       // guarded by Shared::mutex
};

ReplicaServers::ReplicaServers(const QStringList& uris, BindSettings bind, int timeoutMs)
    : m_bind(std::move(bind))
    , m_timeoutMs(timeoutMs)
    , m_shared(std::make_shared<Shared>())
{
    for (const QString& uri : uris) {
        auto replica = std::make_shared<Replica>();
        replica->uri = uri;
        m_replicas.append(replica);
    }
}

ReplicaServers::~ReplicaServers()
{
    // A worker still waiting on a hung replica ends by its connection's
    // time-outs, which are no longer than one call's wait.
    for (const auto& replica : std::as_const(m_replicas)) {
        // A std::thread destroyed while joinable ends the program, and a worker that has finished
        // stays joinable until joined. A replica that was never asked has no thread to join.
        if (replica->worker.joinable())
            replica->worker.join();
    }
}

QStringList ReplicaServers::uris() const
{
    QStringList list;
    for (const auto& replica : m_replicas)
        list.append(replica->uri);
    return list;
}

QList<ReplicaServers::Reply> ReplicaServers::onEach(const Task& task)
{
    // One deadline covers connecting, binding and the task together: with 2000 ms in all, a
    // connection that took 1500 leaves about 500 for the rest.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(m_timeoutMs);
    // Runs parallel to m_replicas by index, and tells a replica skipped by this call from one it
    // started that is still running.
    QList<bool> started;
    {
        std::unique_lock lock(m_shared->mutex);
        for (const auto& replica : std::as_const(m_replicas)) {
            if (replica->busy) {
                // Still caught in an earlier question: asking again would only wait again.
                started.append(false);
                continue;
            }
            started.append(true);
            replica->busy = true;
            replica->reply = {};
            // Joining under the lock cannot deadlock: the worker clears busy as its last step
            // under this mutex, so seeing it false here means the worker needs the mutex no more.
            if (replica->worker.joinable())
                replica->worker.join(); // it has finished: busy was cleared
            // Everything is captured by value because a worker may outlast this call. Whatever the
            // task itself refers to must live that long too.
            replica->worker = std::thread([replica, shared = m_shared, bind = m_bind, task, deadline] {
                Reply reply;
                ldapclient::Connection& c = replica->connection;
                Status ready = Status::success();
                if (!c.isOpen()) {
                    ldapclient::ConnectionOptions options = bind.connection;
                    options.uris = replica->uri;
                    options.networkTimeoutMs = leftMs(deadline);
                    options.operationTimeoutMs = leftMs(deadline);
                    ready = c.open(options);
                    if (ready.ok()) {
                        QByteArray password;
                        ready = readBindPassword(bind.bindPasswordFile, &password);
                        if (ready.ok()) {
                            c.setOperationTimeout(leftMs(deadline));
                            ready = c.simpleBind(bind.bindName, ldapclient::Secret(std::move(password))).status;
                        }
                        // An open connection is taken as bound by the next call, so one whose bind
                        // failed must not stay open.
                        if (!ready.ok())
                            c.close();
                    }
                }
                if (ready.ok()) {
                    c.setOperationTimeout(leftMs(deadline));
                    reply = task(c);
                    // An error the server itself returned still counts as an answer; only an
                    // unavailable status leaves the task's own flag to decide.
                    reply.answered = reply.answered || !reply.status.unavailable();
                    if (reply.status.unavailable())
                        c.close();
                } else {
                    reply.status = ready;
                }
                // The lock is taken only after the network work, so replicas run side by side.
                // Reply and busy change together, so whoever sees busy false also sees the whole
                // reply.
                const std::lock_guard done(shared->mutex);
                replica->reply = std::move(reply);
                replica->busy = false;
                shared->finished.notify_all();
            });
        }
        // Waiting releases the mutex, which lets workers report. Skipped replicas are not waited
        // for, so if none was started this returns at once.
        m_shared->finished.wait_until(lock, deadline, [&] {
            for (qsizetype i = 0; i < m_replicas.size(); ++i) {
                if (started.at(i) && m_replicas.at(i)->busy)
                    return false;
            }
            return true;
        });
    }

    QList<Reply> replies;
    // The lock was released in between, so a worker that finished just after the deadline still
    // has its reply used.
    const std::lock_guard lock(m_shared->mutex);
    for (qsizetype i = 0; i < m_replicas.size(); ++i) {
        const Replica& replica = *m_replicas.at(i);
        Reply reply;
        if (!started.at(i)) {
            reply.status = Status::failure(
                Error::TimedOut, u"%1 is still busy with an earlier question it did not answer in time"_s.arg(replica.uri));
        } else if (replica.busy) {
            reply.status =
                Status::failure(Error::TimedOut, u"%1 did not answer within %2 ms"_s.arg(replica.uri).arg(m_timeoutMs));
        } else {
            reply = replica.reply;
        }
        reply.uri = replica.uri;
        if (!reply.answered && !reply.status.ok())
            qWarning("directory: replica %s: %s", qUtf8Printable(replica.uri), qUtf8Printable(reply.status.message));
        replies.append(reply);
    }
    return replies;
}

} // namespace serverdir
