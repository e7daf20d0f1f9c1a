// The domain comes from tools/samba-sandbox.sh (template, clone, info, run);
// readiness is an LDAPS bind as the domain's administrator, checked against
// the domain's own CA.
#include "SambaDcFixture.h"

#include "LdapTestClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTemplateMs = 300'000; // a provision takes 20-40 s, more on a busy machine
// Serving a copy answers within 1-3 s, but a machine busy with other builds
// has taken over 20 s.
constexpr int kReadyMs = 120'000;
// Another build on this machine may be serving its own copy (the ports are
// fixed): it is waited for this long.
constexpr int kPortsLockMs = 900'000;
const char kPortsLock[] = "/tmp/kestra-samba-ports.lock"; // as tools/samba-sandbox.sh names it

QString readSecret(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// Samba installs its server in sbin, which a test's PATH may lack.
QString findTool(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s});
    return found;
}

} // namespace

SambaDcFixture::SambaDcFixture() = default;

SambaDcFixture::~SambaDcFixture()
{
    stop();
}

QString SambaDcFixture::sandboxScript()
{
    return QStringLiteral(KESTRA_SAMBA_SANDBOX);
}

QString SambaDcFixture::templateDir()
{
    return QStringLiteral(KESTRA_SAMBA_TEMPLATE);
}

QString SambaDcFixture::uri() const
{
    return u"ldaps://127.0.0.1"_s;
}

QString SambaDcFixture::startTlsUri() const
{
    return u"ldap://127.0.0.1"_s;
}

QString SambaDcFixture::dir() const
{
    return m_dir ? m_dir->path() : QString();
}

QString SambaDcFixture::adminPassword() const
{
    return readSecret(m_adminPasswordFile);
}

QString SambaDcFixture::agentPassword() const
{
    return readSecret(m_agentPasswordFile);
}

QString SambaDcFixture::userPassword() const
{
    return readSecret(m_usersPasswordFile);
}

bool SambaDcFixture::isRunning() const
{
    return m_server && m_server->state() != QProcess::NotRunning;
}

// The server's process and every process below it, the parents before the
// children, found through each process's parent in /proc.
static QList<pid_t> processTree(pid_t root)
{
    QHash<pid_t, QList<pid_t>> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children[pid_t(rest.at(1).toInt())].append(pid);
    }
    QList<pid_t> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

bool SambaDcFixture::signalServer(int signal)
{
    if (!isRunning())
        return false;
    // The server itself must take the signal; a child may have just ended.
    const QList<pid_t> tree = processTree(pid_t(m_server->processId()));
    const bool server = ::kill(tree.first(), signal) == 0;
    const int error = errno;
    for (qsizetype i = 1; i < tree.size(); ++i)
        ::kill(tree.at(i), signal);
    errno = error;
    return server;
}

bool SambaDcFixture::pause(QString* why)
{
    if (!signalServer(SIGSTOP)) {
        *why = isRunning()
            ? u"cannot stop the server's processes: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)))
            : u"the server is not running"_s;
        return false;
    }
    m_paused = true;
    return true;
}

void SambaDcFixture::resume()
{
    if (m_paused)
        signalServer(SIGCONT);
    m_paused = false;
}

bool SambaDcFixture::runScript(const QStringList& arguments, int timeoutMs, QString* why)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"/bin/sh"_s, QStringList{sandboxScript()} + arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        *why = u"samba-sandbox.sh %1 did not finish within %2 s"_s.arg(arguments.join(u' ')).arg(timeoutMs / 1000);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = u"samba-sandbox.sh %1 failed: %2"_s.arg(arguments.join(u' '),
                                                       QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool SambaDcFixture::start(QString* why)
{
    QString ignored;
    if (!why)
        why = &ignored;
    if (isRunning())
        return true;
    for (const QString& tool : {u"samba"_s, u"samba-tool"_s}) {
        if (findTool(tool).isEmpty()) {
            *why = u"Samba's AD domain controller is not installed (no %1): install the Debian packages "
                   "samba samba-ad-dc samba-ad-provision samba-dsdb-modules (tools/install-deps.sh does)"_s.arg(tool);
            return false;
        }
    }
    if (::geteuid() != 0) {
        *why = u"the Samba domain controller binds the fixed ports 389 and 636, which needs root"_s;
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    if (!runScript({u"template"_s, templateDir()}, kTemplateMs, why))
        return false;
    m_timings.templateMs = clock.restart();

    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/kestra-samba-XXXXXX"_s);
    if (!m_dir->isValid()) {
        *why = u"cannot make a temporary folder: %1"_s.arg(m_dir->errorString());
        return false;
    }
    if (!runScript({u"clone"_s, templateDir(), m_dir->path()}, 60'000, why))
        return false;
    m_timings.cloneMs = clock.restart();

    // The facts the script keeps about the copy.
    QProcess info;
    info.start(u"/bin/sh"_s, {sandboxScript(), u"info"_s, m_dir->path()});
    info.waitForFinished(10'000);
    for (const QByteArray& line : info.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray name = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (name == "ca_file")
            m_caFile = value;
        else if (name == "base")
            m_baseDn = value;
        else if (name == "realm")
            m_realm = value;
        else if (name == "admin")
            m_admin = value;
        else if (name == "admin_password_file")
            m_adminPasswordFile = value;
        else if (name == "agent")
            m_agent = value;
        else if (name == "agent_dn")
            m_agentDn = value;
        else if (name == "agent_password_file")
            m_agentPasswordFile = value;
        else if (name == "users_password_file")
            m_usersPasswordFile = value;
    }
    if (m_caFile.isEmpty() || m_admin.isEmpty() || m_usersPasswordFile.isEmpty()) {
        *why = u"samba-sandbox.sh info %1 named no domain"_s.arg(m_dir->path());
        return false;
    }

    if (!lockPorts(why))
        return false;
    m_server = std::make_unique<QProcess>();
    m_server->setStandardOutputFile(m_dir->path() + u"/log/server.out"_s);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // This process holds the machine's serving lock: the script must not wait for it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KESTRA_SAMBA_PORTS_HELD"_s, u"1"_s);
    m_server->setProcessEnvironment(env);
    // Standard input stays a pipe from this process: when it closes, the server ends.
    m_server->start(u"/bin/sh"_s, {sandboxScript(), u"run"_s, m_dir->path()});
    if (!m_server->waitForStarted(10'000)) {
        *why = u"cannot start samba: %1"_s.arg(m_server->errorString());
        stop();
        return false;
    }
    clock.restart();
    const QString password = adminPassword();
    LdapTestClient::Result last;
    while (clock.elapsed() < kReadyMs) {
        last = bindOnce(uri(), m_caFile, m_admin, password);
        if (last.ok()) {
            m_timings.readyMs = clock.elapsed();
            return true;
        }
        // A short pause before the next bind, watching that the server has not
        // ended: until it listens a bind is refused at once, and a test may
        // start the domain many times.
        if (m_server->state() == QProcess::NotRunning || m_server->waitForFinished(20)) {
            // What the script said, and the end of the server's own log, which
            // names a port it could not bind.
            QByteArray said;
            for (const QString& name : {u"server.out"_s, u"samba.log"_s}) {
                QFile log(m_dir->path() + u"/log/"_s + name);
                if (log.open(QIODevice::ReadOnly))
                    said += log.readAll().right(1500).trimmed() + '\n';
            }
            *why = u"samba ended before it answered%1: %2"_s.arg(
                portsTaken() ? u" (something else listens on port 389, 636, 3268 or 3269)"_s : QString(),
                QString::fromLocal8Bit(said).trimmed());
            stop();
            return false;
        }
    }
    *why = u"no LDAPS bind answered within %1 s; the last: %2 %3"_s.arg(kReadyMs / 1000).arg(last.code).arg(last.text);
    stop();
    return false;
}

void SambaDcFixture::stop()
{
    resume();
    if (m_server) {
        if (m_server->state() != QProcess::NotRunning) {
            m_server->terminate();
            if (!m_server->waitForFinished(15'000)) {
                m_server->kill();
                m_server->waitForFinished(5'000);
            }
        }
        m_server.reset();
        // The ports go back once the server's last process has gone, a moment
        // after the server itself; the next one to serve needs them.
        QElapsedTimer clock;
        clock.start();
        while (portsTaken() && clock.elapsed() < 10'000)
            QThread::msleep(50);
    }
    unlockPorts();
}

bool SambaDcFixture::restart(QString* why)
{
    stop();
    m_dir.reset();
    return start(why);
}

bool SambaDcFixture::portsTaken()
{
    // A server that cannot bind any one of its ports ends at once, so the
    // global catalog's count as much as LDAP's and LDAPS's. Local addresses in
    // /proc/net/tcp are hexadecimal: 389 = 0185, 636 = 027C, 3268 = 0CC4,
    // 3269 = 0CC5; 0A = listening.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() <= 3 || fields.at(3) != "0A")
                continue;
            for (const char* port : {":0185", ":027C", ":0CC4", ":0CC5"}) {
                if (fields.at(1).endsWith(port))
                    return true;
            }
        }
    }
    return false;
}

bool SambaDcFixture::lockPorts(QString* why)
{
    if (m_lockFd >= 0)
        return true;
    m_lockFd = ::open(kPortsLock, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_lockFd < 0) {
        *why = u"cannot open the serving lock %1: %2"_s.arg(QLatin1StringView(kPortsLock),
                                                            QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    bool said = false;
    while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *why = u"cannot take the serving lock %1: %2"_s.arg(QLatin1StringView(kPortsLock),
                                                                QString::fromLocal8Bit(std::strerror(errno)));
            unlockPorts();
            return false;
        }
        if (clock.elapsed() > kPortsLockMs) {
            *why = u"another Samba sandbox on this machine has held ports 389 and 636 for %1 s (%2)"_s
                       .arg(kPortsLockMs / 1000)
                       .arg(QLatin1StringView(kPortsLock));
            unlockPorts();
            return false;
        }
        if (!said) {
            qInfo("another Samba sandbox on this machine serves on ports 389 and 636; waiting for it");
            said = true;
        }
        QThread::msleep(200);
    }
    return true;
}

void SambaDcFixture::unlockPorts()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd); // closing the only descriptor lets the lock go
    m_lockFd = -1;
}
