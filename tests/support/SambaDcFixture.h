// A throwaway Active Directory domain for the tests: a copy of the build's
// provisioned ACME.TEST domain (tools/samba-sandbox.sh, made once per build and
// kept in the build folder) in a temporary folder, served by Samba's domain
// controller as a child process of the test on 127.0.0.1:389 and :636.
//
// The server reads its standard input from this process, so it ends with the
// test even when the test is killed. Ports 389 and 636 are fixed: tests that
// use this fixture run one at a time (kestra_uses_samba in tests/support/samba.cmake),
// and builds side by side on one machine take turns through a lock file.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

class SambaDcFixture
{
public:
    struct Timings
    {
        qint64 templateMs = 0; // making the template (0 when it was current)
        qint64 cloneMs = 0;    // copying it
        qint64 readyMs = 0;    // from starting the server to the first LDAPS bind
    };

    SambaDcFixture();
    ~SambaDcFixture();
    SambaDcFixture(const SambaDcFixture&) = delete;
    SambaDcFixture& operator=(const SambaDcFixture&) = delete;

    // A fresh copy of the domain, served and answering LDAPS binds. False with
    // the reason when Samba is missing, the ports are taken or it did not start.
    [[nodiscard]] bool start(QString* why);
    // Stops the server (TERM, then KILL after 15 s) and waits until the ports
    // are free again. The copy stays until the fixture goes.
    void stop();
    // Serves a fresh copy of the template, as start() does; what the old one
    // went through is gone.
    [[nodiscard]] bool restart(QString* why);
    bool isRunning() const;
    // Holds the server and the processes it started where they are (SIGSTOP):
    // the ports stay open and take connections, but nothing answers until
    // resume() (SIGCONT). stop() resumes a held server first.
    [[nodiscard]] bool pause(QString* why);
    void resume();

    Timings timings() const { return m_timings; }

    QString dir() const;
    QString uri() const;                        // ldaps://127.0.0.1
    QString startTlsUri() const;                // ldap://127.0.0.1, for StartTLS
    QString caFile() const { return m_caFile; } // the domain's CA certificate (PEM)
    QString baseDn() const { return m_baseDn; } // DC=acme,DC=test
    QString realm() const { return m_realm; }   // ACME.TEST
    QString upn(const QString& accountName) const { return accountName + u'@' + m_realm; }
    QString adminName() const { return m_admin; } // Administrator@ACME.TEST
    QString adminPassword() const;
    QString agentName() const { return m_agent; } // kestrad@ACME.TEST
    QString agentDn() const { return m_agentDn; }
    QString agentPasswordFile() const { return m_agentPasswordFile; }
    QString agentPassword() const;
    QString userPassword() const; // every demo user's password

    // Where the script and the build's template live.
    static QString sandboxScript();
    static QString templateDir();

    // Something listens on a port the server binds (389, 636, and the global
    // catalog's 3268 and 3269) on this machine.
    static bool portsTaken();

private:
    bool runScript(const QStringList& arguments, int timeoutMs, QString* why);
    // Serving holds a machine-wide lock (the one tools/samba-sandbox.sh takes),
    // so that builds side by side on one machine take turns on the fixed ports.
    bool lockPorts(QString* why);
    void unlockPorts();
    bool signalServer(int signal);

    int m_lockFd = -1;
    bool m_paused = false;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    Timings m_timings;
    QString m_caFile, m_baseDn, m_realm, m_admin, m_adminPasswordFile, m_agent, m_agentDn, m_agentPasswordFile,
        m_usersPasswordFile;
};
