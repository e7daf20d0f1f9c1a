// A real, throwaway slapd for the tests, started by tools/slapd-sandbox.sh in a
// temporary folder: the project's cn=config template and schema, the LDAP form
// of the demo tree (or other data), 127.0.0.1 at free ports (ldap:// with
// StartTLS, ldaps://) and an ldapi socket. Stopped by its process id when the
// fixture goes. A test that needs it and cannot start it fails with the reason.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class SlapdFixture
{
public:
    SlapdFixture();
    ~SlapdFixture();
    SlapdFixture(const SlapdFixture&) = delete;
    SlapdFixture& operator=(const SlapdFixture&) = delete;

    // A fresh server with `dataLdif` (default: data/ldap/demo-tree.ldif). False,
    // with `why` (slapd missing, ports, configuration or data refused), when
    // it could not be started.
    bool start(QString* why, const QString& dataLdif = {});
    // A second server with the demo tree and the passwords of `other`, as a
    // replica of it would have.
    bool startLike(const SlapdFixture& other, QString* why);
    // Makes this running server one provider of a multi-provider set, with
    // server id `id`, replicating from each of `others` (started with
    // startLike); done on each of them in turn, the set replicates both ways.
    bool replicateFrom(int id, const QList<const SlapdFixture*>& others, QString* why);
    // Ends the server at once (SIGKILL), as a crash would, and waits until it is gone.
    bool kill(QString* why);
    // Ends the server by its process id and waits until it is gone.
    bool stop(QString* why = nullptr);
    // Starts a stopped server again, with its data, on the same ports.
    bool restart(QString* why);
    // Puts the data back as it was loaded and starts the server again.
    bool reset(QString* why);
    bool isRunning() const;
    // Stops the server's process without ending it (SIGSTOP), so it answers
    // nothing, and waits until every thread of it has stopped; thaw() lets it go on.
    bool freeze(QString* why);
    void thaw();

    // Applies LDIF changes (ldapmodify) as the server's own administrator over
    // ldapi, past every access rule.
    bool modify(const QString& ldif, QString* why);

    QString ldapUri() const { return m_ldapUri; }   // ldap://127.0.0.1:port
    QString ldapsUri() const { return m_ldapsUri; } // ldaps://127.0.0.1:port
    QString ldapiUri() const { return m_ldapiUri; }
    QString caFile() const { return m_caFile; } // the CA that signed the server's certificate
    QString base() const { return m_base; }
    QString agentDn() const { return m_agentDn; }
    QString defaultPolicy() const { return m_defaultPolicy; }
    QString userPassword() const { return m_userPassword; } // every user's
    QString agentPassword() const { return m_agentPassword; }
    QString agentPasswordFile() const { return m_agentPasswordFile; }
    qint64 pid() const { return m_pid; }
    QString dir() const;

    // The project's files.
    static QString sandboxScript();
    static QString demoTree();

    // A port on the loopback address that nothing listens on (taken from the
    // system and given back at once): a server that is down.
    static int closedLoopbackPort();

private:
    bool runScript(const QStringList& arguments, QString* why);
    bool readEnvironment(QString* why);

    std::unique_ptr<QTemporaryDir> m_dir;
    qint64 m_pid = 0;
    QString m_ldapUri;
    QString m_ldapsUri;
    QString m_ldapiUri;
    QString m_caFile;
    QString m_base;
    QString m_agentDn;
    QString m_defaultPolicy;
    QString m_userPassword;
    QString m_agentPassword;
    QString m_agentPasswordFile;
};

// A server that takes connections and never answers: a socket on the loopback
// address that listens and never accepts. With `fullQueue` its listen queue is
// filled first, so that a new connection is not even taken and the client's
// connect waits. Closed when it goes.
class HungListener
{
public:
    explicit HungListener(bool fullQueue);
    ~HungListener();
    HungListener(const HungListener&) = delete;
    HungListener& operator=(const HungListener&) = delete;

    int port() const { return m_port; } // 0 when the socket could not be set up
    QString uri() const;                // ldap://127.0.0.1:port

private:
    int m_fd = -1;
    int m_port = 0;
    QList<int> m_fillers;
};
