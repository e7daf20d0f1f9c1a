// The other servers that hold a copy of the directory (ldap_replicas), asked
// about one entry's lock state and told to clear it, all at once.
//
// Each replica has its own connection, bound as the agent and kept between
// calls (a bind writes the agent's last-login time on a server, so one per
// question would be one write per question on every replica). A call hands
// the same task to every replica, each on its own thread, and waits for them
// together, at most the per-replica time-out: a replica that has not answered
// by then is reported as not answering, and its thread is left to end by its
// own time-outs (the connection's waits are cut to the same time). Until it
// has, that replica is not asked again and answers "not known" at once.
#pragma once

#include "DirectoryServer.h"
#include "LdapConnection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace serverdir {

class ReplicaServers
{
public:
    // What one replica made of a task.
    struct Reply
    {
        QString uri;
        bool answered = false;  // false: no answer in time, or the server could not be reached
        ldapclient::Status status;
        std::optional<ldapclient::Entry> entry; // what the task read, where it read something
        bool changed = false;   // the task sent a change that the server took
    };
    // Runs on a replica's bound connection, whose waits are cut to what is
    // left of the call's time-out.
    using Task = std::function<Reply(ldapclient::Connection& connection)>;

    ReplicaServers(const QStringList& uris, BindSettings bind, int timeoutMs);
    ~ReplicaServers();
    ReplicaServers(const ReplicaServers&) = delete;
    ReplicaServers& operator=(const ReplicaServers&) = delete;

    QStringList uris() const;
    int timeoutMs() const { return m_timeoutMs; }

    // `task` on every replica at once; one reply per replica, in the order
    // they were named, within the time-out.
    QList<Reply> onEach(const Task& task);

private:
    struct Replica;
    struct Shared;
    BindSettings m_bind;
    int m_timeoutMs;
    std::shared_ptr<Shared> m_shared;
    QList<std::shared_ptr<Replica>> m_replicas;
};

} // namespace serverdir
