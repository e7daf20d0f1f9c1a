// Runs tools/slapd-sandbox.sh and reads what it wrote into sandbox.env.
#include "SlapdFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// An unreadable file and an empty one both come back as an empty string, and the callers below
// treat the two alike.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Gone, or a zombie nobody has reaped: slapd's parent (the script) has
// exited, and in a container nothing may reap it for a while.
bool processGone(qint64 pid)
{
    // The kernel drops /proc/<pid> once the process has been reaped, so an empty read here means
    // it is gone.
    const QString stat = readAll(u"/proc/%1/stat"_s.arg(pid));
    if (stat.isEmpty())
        return true;
    // The second field is the command name in parentheses, and it may itself hold spaces or
    // parentheses. Searching from the end finds the one that closes it. In "123 (slapd) S 1" that
    // is index 10, so the state letter is at index 12.
    const qsizetype end = stat.lastIndexOf(u')');
    // A line that cannot be parsed counts as dead, so the loops that wait for the process to go
    // come to an end.
    const QChar state = end >= 0 && end + 2 < stat.size() ? stat[end + 2] : u'X';
    return state == u'Z' || state == u'X';
}

// Every thread of the process is stopped.
bool processStopped(qint64 pid)
{
    // The task folder holds one directory for each thread, and each has a stat file of the same
    // form.
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // all_of is true for an empty list, so without this check a process that has gone would count
    // as stopped.
    if (ids.isEmpty())
        return false;
    return std::ranges::all_of(ids, [&](const QString& id) {
        const QString stat = readAll(tasks.filePath(id + u"/stat"_s));
        const qsizetype end = stat.lastIndexOf(u')');
        // The fallback is the opposite of the one in processGone: a thread whose state cannot be
        // read counts as not stopped, and the caller goes on waiting.
        const QChar state = end >= 0 && end + 2 < stat.size() ? stat[end + 2] : u'?';
        // T is a thread stopped by a signal, t one stopped by a tracer.
        return state == u'T' || state == u't';
    });
}

} // namespace

SlapdFixture::SlapdFixture() = default;

SlapdFixture::~SlapdFixture()
{
    // This body runs before the members are destroyed, so the server is ended while its folder
    // still exists. m_dir removes the folder afterwards.
    stop();
}

QString SlapdFixture::sandboxScript()
{
    // KESTRA_SOURCE_DIR must be a string literal set by the build, because it is joined to the
    // path at compile time.
    return QStringLiteral(KESTRA_SOURCE_DIR "/tools/slapd-sandbox.sh");
}

QString SlapdFixture::demoTree()
{
    return QStringLiteral(KESTRA_SOURCE_DIR "/data/ldap/demo-tree.ldif");
}

QString SlapdFixture::dir() const
{
    return m_dir ? m_dir->path() : QString();
}

// Runs the script and blocks until it has ended. `why` is written without a null check, so callers
// must pass a string, and this holds for the other methods here except stop().
bool SlapdFixture::runScript(const QStringList& arguments, QString* why)
{
    QProcess script;
    // With the channels merged, readAll() below also returns what the script wrote to standard
    // error, which becomes the reason in `why`.
    script.setProcessChannelMode(QProcess::MergedChannels);
    // Passing the script to /bin/sh means that it needs no execute permission of its own.
    script.start(u"/bin/sh"_s, QStringList{sandboxScript()} + arguments);
    if (!script.waitForStarted(10000)) {
        *why = u"could not run %1: %2"_s.arg(sandboxScript(), script.errorString());
        return false;
    }
    if (!script.waitForFinished(60000)) {
        script.kill();
        // Waiting after the kill lets QProcess collect the child before the object is destroyed.
        script.waitForFinished(5000);
        *why = u"%1 did not finish within a minute"_s.arg(sandboxScript());
        return false;
    }
    // The exit code has a meaning only after a normal exit, so the exit status is tested first.
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        *why = u"slapd could not be started: "_s + QString::fromUtf8(script.readAll()).trimmed();
        return false;
    }
    return true;
}

// Fills the fields from the NAME=value lines the script left in the folder. It has to run after
// each start of the server, since the process id changes.
bool SlapdFixture::readEnvironment(QString* why)
{
    const QString text = readAll(dir() + u"/sandbox.env"_s);
    QHash<QString, QString> values;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // Only the first equals sign separates name from value, because a directory name has
        // equals signs of its own: SANDBOX_BASE='dc=a,dc=b' gives dc=a,dc=b.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        QString value = line.mid(eq + 1);
        // Takes off one pair of shell quotes. The size check keeps a value that is a single quote
        // mark from matching at both ends.
        if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(eq), value);
    }
    // A missing or non-numeric value becomes 0, which the check below refuses.
    m_pid = values.value(u"SANDBOX_PID"_s).toLongLong();
    m_ldapUri = values.value(u"SANDBOX_LDAP_URI"_s);
    m_ldapsUri = values.value(u"SANDBOX_LDAPS_URI"_s);
    m_ldapiUri = values.value(u"SANDBOX_LDAPI_URI"_s);
    m_caFile = values.value(u"SANDBOX_CA_FILE"_s);
    m_base = values.value(u"SANDBOX_BASE"_s);
    m_agentDn = values.value(u"SANDBOX_AGENT_DN"_s);
    m_defaultPolicy = values.value(u"SANDBOX_DEFAULT_POLICY"_s);
    m_agentPasswordFile = values.value(u"SANDBOX_AGENT_PASSWORD_FILE"_s);
    // The environment file holds the paths of the password files, not the passwords. Their content
    // is used untrimmed, so a line end in such a file would become part of the password.
    m_userPassword = readAll(values.value(u"SANDBOX_USER_PASSWORD_FILE"_s));
    m_agentPassword = readAll(m_agentPasswordFile);
    if (m_pid <= 0 || m_ldapiUri.isEmpty() || m_userPassword.isEmpty() || m_agentPassword.isEmpty()) {
        *why = u"the sandbox wrote no usable %1/sandbox.env"_s.arg(dir());
        return false;
    }
    return true;
}

bool SlapdFixture::start(QString* why, const QString& dataLdif)
{
    // The old server has to end first: the next line deletes its folder, and readEnvironment later
    // overwrites m_pid.
    stop();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/kestra-slapd-XXXXXX"_s);
    if (!m_dir->isValid()) {
        *why = u"cannot make a temporary folder: "_s + m_dir->errorString();
        return false;
    }
    QStringList arguments{u"start"_s, m_dir->path()};
    arguments << u"--data"_s << (dataLdif.isEmpty() ? demoTree() : dataLdif);
    // The && matters, because sandbox.env is read only when the script reports success.
    return runScript(arguments, why) && readEnvironment(why);
}

// `other` must have been started and must still hold its folder, since its two password files are
// handed over by path.
bool SlapdFixture::startLike(const SlapdFixture& other, QString* why)
{
    stop();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/kestra-slapd-XXXXXX"_s);
    if (!m_dir->isValid()) {
        *why = u"cannot make a temporary folder: "_s + m_dir->errorString();
        return false;
    }
    return runScript({u"start"_s, m_dir->path(), u"--data"_s, demoTree(), u"--user-password-file"_s,
                      other.dir() + u"/user.password"_s, u"--agent-password-file"_s, other.agentPasswordFile()},
                     why)
        && readEnvironment(why);
}

// stop() and kill() leave m_dir in place, which is what makes a second start possible. No --data
// is passed, so the script gets only the folder to work from.
bool SlapdFixture::restart(QString* why)
{
    if (!m_dir) {
        *why = u"there is no sandbox to start again"_s;
        return false;
    }
    return runScript({u"start"_s, m_dir->path()}, why) && readEnvironment(why);
}

bool SlapdFixture::reset(QString* why)
{
    if (!m_dir) {
        *why = u"there is no sandbox to reset"_s;
        return false;
    }
    return runScript({u"reset"_s, m_dir->path()}, why) && readEnvironment(why);
}

bool SlapdFixture::isRunning() const
{
    return m_pid > 0 && !processGone(m_pid);
}

// Asks with SIGTERM, waits up to ten seconds, then uses SIGKILL. The end is found by polling
// /proc, as slapd is the script's child and not ours to wait for. A frozen server acts on SIGTERM
// only once it is continued, so without thaw() it takes the whole ten seconds and the SIGKILL.
bool SlapdFixture::stop(QString* why)
{
    if (m_pid <= 0 || processGone(m_pid))
        return true;
    ::kill(pid_t(m_pid), SIGTERM);
    QDeadlineTimer deadline(10000);
    while (!processGone(m_pid)) {
        if (deadline.hasExpired()) {
            ::kill(pid_t(m_pid), SIGKILL);
            QThread::msleep(200);
            if (!processGone(m_pid)) {
                if (why)
                    *why = u"slapd (process %1) does not stop"_s.arg(m_pid);
                return false;
            }
            break;
        }
        QThread::msleep(20);
    }
    return true;
}

// Server 2 following one other gives "replicate <own folder> 2 <other folder>". sandbox.env is not
// read again, so the process id and URIs stay those of the last start.
bool SlapdFixture::replicateFrom(int id, const QList<const SlapdFixture*>& others, QString* why)
{
    QStringList arguments{u"replicate"_s, dir(), QString::number(id)};
    for (const SlapdFixture* other : others)
        arguments.append(other->dir());
    return runScript(arguments, why);
}

// The global ::kill must be written with its colons, as this method hides it. The wait below is at
// most 200 rounds of 25 ms, about five seconds.
bool SlapdFixture::kill(QString* why)
{
    if (!isRunning() || ::kill(pid_t(m_pid), SIGKILL) != 0) {
        *why = u"slapd is not running"_s;
        return false;
    }
    // Gone once the process is (a zombie counts as gone, as for stop).
    for (int i = 0; i < 200 && isRunning(); ++i)
        QThread::msleep(25);
    if (isRunning()) {
        *why = u"slapd (process %1) did not end after SIGKILL"_s.arg(m_pid);
        return false;
    }
    return true;
}

bool SlapdFixture::freeze(QString* why)
{
    if (!isRunning() || ::kill(pid_t(m_pid), SIGSTOP) != 0) {
        *why = u"slapd is not running"_s;
        return false;
    }
    // kill() returns before the threads have actually stopped, so the state is polled until each
    // one shows it.
    QDeadlineTimer deadline(5000);
    while (!processStopped(m_pid)) {
        if (deadline.hasExpired()) {
            // A failed freeze must not leave the server half stopped for the code that runs next.
            thaw();
            *why = u"slapd (process %1) did not stop"_s.arg(m_pid);
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

void SlapdFixture::thaw()
{
    // A process id of 0 would send the signal to the whole process group of the test itself.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGCONT);
}

bool SlapdFixture::modify(const QString& ldif, QString* why)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // EXTERNAL over ldapi identifies the caller by the user id at the other end of the socket, so
    // no password is passed.
    tool.start(u"ldapmodify"_s, {u"-H"_s, m_ldapiUri, u"-Y"_s, u"EXTERNAL"_s, u"-Q"_s, u"-e"_s, u"relax"_s});
    if (!tool.waitForStarted(10000)) {
        *why = u"could not run ldapmodify: "_s + tool.errorString();
        return false;
    }
    tool.write(ldif.toUtf8());
    // ldapmodify reads its changes until the end of input and would wait on without this.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *why = u"ldapmodify failed: "_s + QString::fromUtf8(tool.readAll()).trimmed();
        return false;
    }
    return true;
}

// Returns 0 when no port could be had.
int SlapdFixture::closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    // sin_port is still 0 here, which asks the system to pick a free port, and getsockname then
    // tells which one it was.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

HungListener::HungListener(bool fullQueue)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // On a failure m_port stays 0 and the destructor closes whatever was opened. The last call
    // puts the chosen port into `address`, which the fillers connect to.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(m_fd, fullQueue ? 0 : 16) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    if (fullQueue) {
        // A queue of length 0 still takes one connection; the ones after it
        // are dropped until it is accepted, which it never is.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the constructor.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (filler < 0)
                return;
            // The fillers stay open until the destructor, so that the queue remains full for the
            // life of the object.
            m_fillers.append(filler);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        // The connects return before their handshakes are done, so this gives the queue time to
        // fill before a client tries.
        QThread::msleep(50);
    }
    m_port = ntohs(address.sin_port);
}

HungListener::~HungListener()
{
    for (const int fd : std::as_const(m_fillers))
        ::close(fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

QString HungListener::uri() const
{
    return u"ldap://127.0.0.1:%1"_s.arg(m_port);
}
