// The audit records' way to a syslog collector.
#include "AuditSyslog.h"

#include "AuditRecord.h"
#include "LogText.h"
#include "SocketQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// How long a connection may hold records its collector has not acknowledged
// before it is taken for broken and the records are sent again on a new one.
constexpr qint64 kAcknowledgeMs = 10000;
// How long the agent waits before it tries a collector that was away again.
constexpr qint64 kRetryMs = 1000;
constexpr int kConnectMs = 2000;
constexpr qint64 kChunk = qint64(256) * 1024;

// An SD-PARAM value: '"', '\' and ']' are escaped (RFC 5424, 6.3.3).
QByteArray sdValue(const QString& text)
{
    QByteArray out;
    for (const char c : audit::textField(text).toUtf8()) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

// A header field: printable US-ASCII without spaces, at most `max` characters.
QByteArray headerField(const QString& text, qsizetype max)
{
    QByteArray out;
    for (const QChar c : text.left(max)) {
        const char16_t u = c.unicode();
        out += (u > 32 && u < 127) ? char(u) : '_';
    }
    return out.isEmpty() ? QByteArray("-") : out;
}

} // namespace

bool parseSyslogTarget(const QString& text, SyslogSettings* out, QString* why)
{
    const QString v = text.trimmed();
    if (v.compare("none"_L1, Qt::CaseInsensitive) == 0) {
        out->transport = SyslogSettings::Transport::None;
        return true;
    }
    if (v.compare("local"_L1, Qt::CaseInsensitive) == 0) {
        out->transport = SyslogSettings::Transport::Local;
        return true;
    }
    const QUrl url(v, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "tcp"_L1 && scheme != "tls"_L1) || url.host().isEmpty() || url.port() <= 0
        || !url.path().isEmpty() || !url.userInfo().isEmpty()) {
        *why = u"expected none, local, tcp://HOST:PORT or tls://HOST:PORT."_s;
        return false;
    }
    out->transport = scheme == "tls"_L1 ? SyslogSettings::Transport::Tls : SyslogSettings::Transport::Tcp;
    out->host = url.host();
    out->port = static_cast<quint16>(url.port());
    return true;
}

AuditSyslog::AuditSyslog(SyslogSettings settings, QString hostName, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_hostName(std::move(hostName))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_inLoop = true;
        pump();
        m_inLoop = false;
    });
    m_clock.start();
}

AuditSyslog::~AuditSyslog() = default;

bool AuditSyslog::open(QString* why)
{
    if (m_settings.transport != SyslogSettings::Transport::Tcp
        && m_settings.transport != SyslogSettings::Transport::Tls)
        return true;
    m_queue.setFileName(m_settings.queuePath);
    if (!m_queue.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *why = u"cannot write the syslog queue %1: %2"_s.arg(m_settings.queuePath, m_queue.errorString());
        return false;
    }
    (void)m_queue.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_size = m_queue.size();
    QFile sent(m_settings.queuePath + ".sent"_L1);
    if (sent.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 offset = sent.readAll().trimmed().toLongLong(&ok);
        // What cannot be read is sent again: a repeat, never a loss.
        m_committed = ok && offset >= 0 && offset <= m_size ? offset : 0;
    }
    m_written = m_committed;
    m_noted = -1;
    if (m_size > m_committed)
        qInfo("%lld byte(s) of audit records wait for the syslog collector",
              static_cast<long long>(m_size - m_committed));
    pump();
    return true;
}

qint64 AuditSyslog::queuedBytes() const
{
    return m_size - m_committed;
}

QByteArray AuditSyslog::message(const QByteArray& line, const AuditRecord& e, qint64 sequence, const QString& hostName,
                                const QByteArray& hash)
{
    QByteArrayView record(line);
    if (record.endsWith('\n'))
        record.chop(1);
    // authpriv (10), informational (6).
    static const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    QByteArray out = "<86>1 " + audit::utcTime(QDateTime::currentMSecsSinceEpoch()) + ' '
        + headerField(hostName, 255) + " kestrad " + pid + ' '
        + QByteArray::number(sequence) + " [kestra@32473 seq=\"" + QByteArray::number(sequence) + "\" hash=\""
        + (hash.isEmpty() ? audit::lineHash(record) : hash) + "\" exchange=\"" + sdValue(e.exchangeName) + "\" sender=\"" + sdValue(e.sender)
        + "\" operator=\"" + sdValue(e.operatorName) + "\" target=\"" + sdValue(e.target) + "\" verb=\""
        + sdValue(e.verb) + "\" outcome=\"" + sdValue(e.outcome) + "\"] ";
    out += record;
    return out;
}

void AuditSyslog::send(const QByteArray& line, const AuditRecord& record, qint64 sequence, const QByteArray& hash)
{
    if (m_settings.transport == SyslogSettings::Transport::None)
        return;
    const QByteArray msg = message(line, record, sequence, m_hostName, hash);
    if (m_settings.transport == SyslogSettings::Transport::Local) {
        platform::localSyslog(msg.constData());
        return;
    }
    const QByteArray frame = QByteArray::number(msg.size()) + ' ' + msg;
    if (m_size - m_committed + frame.size() > m_settings.queueLimit) {
        if (!m_full)
            qCritical("the syslog queue %s is full (%lld bytes wait for the collector); audit record %lld and "
                      "those after it until there is room are in the audit log only",
                      qUtf8Printable(escapeForLog(m_settings.queuePath)), static_cast<long long>(m_size - m_committed),
                      static_cast<long long>(sequence));
        m_full = true;
        pump();
        return;
    }
    if (m_full) {
        qWarning("the syslog queue has room again from audit record %lld on", static_cast<long long>(sequence));
        m_full = false;
    }
    if (m_queue.write(frame) != frame.size()) {
        qCritical("cannot add audit record %lld to the syslog queue %s: %s; it is in the audit log only",
                  static_cast<long long>(sequence), qUtf8Printable(escapeForLog(m_settings.queuePath)),
                  qUtf8Printable(m_queue.errorString()));
        // What part of it was written is cut off again, so the queue holds whole frames only.
        (void)m_queue.resize(m_size);
        return;
    }
    m_size += frame.size();
    // The usual case, a collector that keeps up: the record goes out from
    // memory, without reading the queue back, together with the others
    // written before the agent is next between requests. Whether the
    // collector is still there is seen then, before anything counts as sent.
    if (m_socket && m_ready && m_written == m_size - frame.size()
        && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->write(frame) == frame.size()) {
        m_written = m_size;
        if (!m_unacknowledgedSince.isValid())
            m_unacknowledgedSince.start();
        if (m_socket->bytesToWrite() < kChunk) {
            if (!m_timer->isActive())
                m_timer->start(0);
            return;
        }
    }
    pump();
}

void AuditSyslog::connectNow()
{
    std::unique_ptr<QTcpSocket> socket;
    if (m_settings.transport == SyslogSettings::Transport::Tls) {
        auto tls = std::make_unique<QSslSocket>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!m_settings.caFile.isEmpty())
            config.setCaCertificates(QSslCertificate::fromPath(m_settings.caFile));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls->setSslConfiguration(config);
        connect(tls.get(), &QSslSocket::encrypted, this, [this] { m_timer->start(0); });
        tls->connectToHostEncrypted(m_settings.host, m_settings.port);
        socket = std::move(tls);
    } else {
        socket = std::make_unique<QTcpSocket>();
        connect(socket.get(), &QAbstractSocket::connected, this, [this] { m_timer->start(0); });
        socket->connectToHost(m_settings.host, m_settings.port);
    }
    // The connection is made while the agent serves: pump() looks at it
    // again when it is up, when it failed, or when it took too long.
    connect(socket.get(), &QAbstractSocket::errorOccurred, this, [this] { m_timer->start(0); });
    m_socket = std::move(socket);
    m_ready = false;
    m_connectingSince.start();
    m_timer->start(int(connectMs()));
}

qint64 AuditSyslog::connectMs() const
{
    return m_settings.transport == SyslogSettings::Transport::Tls ? 2 * kConnectMs : kConnectMs;
}

bool AuditSyslog::connectionReady()
{
    const auto* tls = qobject_cast<QSslSocket*>(m_socket.get());
    if (m_socket->state() == QAbstractSocket::ConnectedState && (!tls || tls->isEncrypted())) {
        if (m_saidAway)
            qInfo("the syslog collector %s:%u is back; sending %lld queued byte(s)",
                  qUtf8Printable(escapeForLog(m_settings.host)), unsigned(m_settings.port),
                  static_cast<long long>(m_size - m_committed));
        m_saidAway = false;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The collector says nothing; whatever it sends is read and passed over.
        connect(m_socket.get(), &QIODevice::readyRead, this, [s = m_socket.get()] { s->readAll(); });
        connect(m_socket.get(), &QAbstractSocket::disconnected, this, [this] { m_timer->start(0); });
        m_ready = true;
        m_written = m_committed;
        m_unacknowledgedSince.invalidate();
        return true;
    }
    // The connection goes on only while the agent is back in its event loop
    // (a --once run gets there at its end): it is given up for lost only
    // then, and not while the socket has news the loop has yet to take.
    const bool failed = m_socket->state() == QAbstractSocket::UnconnectedState;
    if (!failed && !m_inLoop && m_timer->isActive())
        return false; // called for each record while the agent is busy: nothing to change
    if (!failed
        && (!m_inLoop || m_connectingSince.elapsed() < connectMs()
            || platform::socketHasNews(m_socket->socketDescriptor(),
                                       m_socket->state() != QAbstractSocket::ConnectedState))) {
        m_timer->start(int(std::clamp<qint64>(connectMs() - m_connectingSince.elapsed(), 0, connectMs())));
        return false;
    }
    if (!m_saidAway)
        qWarning("the syslog collector %s:%u cannot be reached (%s); audit records wait in %s",
                 qUtf8Printable(escapeForLog(m_settings.host)), unsigned(m_settings.port),
                 qUtf8Printable(escapeForLog(failed ? m_socket->errorString() : u"no answer"_s)),
                 qUtf8Printable(escapeForLog(m_settings.queuePath)));
    m_saidAway = true;
    dropConnection(QString());
    m_timer->start(int(kRetryMs));
    return false;
}

void AuditSyslog::dropConnection(const QString& why)
{
    if (m_written > m_committed)
        qWarning("the connection to the syslog collector broke (%s); %lld byte(s) not acknowledged are sent again",
                 qUtf8Printable(escapeForLog(why)), static_cast<long long>(m_written - m_committed));
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
    }
    m_ready = false;
    m_written = m_committed;
    m_unacknowledgedSince.invalidate();
    m_retryAtMs = m_clock.elapsed() + kRetryMs;
}

void AuditSyslog::commit(qint64 offset)
{
    m_committed = offset;
    if (m_committed == m_size) {
        // All acknowledged: the queue starts afresh.
        if (m_queue.resize(0)) {
            m_size = m_committed = m_written = 0;
        }
    }
    // The note of what was sent is written only when it changes: a collector
    // that keeps up leaves it at 0.
    if (m_committed == m_noted)
        return;
    QFile sent(m_settings.queuePath + ".sent"_L1);
    if (sent.open(QIODevice::WriteOnly | QIODevice::Truncate) && sent.write(QByteArray::number(m_committed) + '\n') > 0)
        m_noted = m_committed;
}

void AuditSyslog::pump()
{
    if (m_committed == m_size && m_written == m_size)
        return;
    if (m_socket && !m_ready && !connectionReady())
        return;
    // A collector that went away has closed its side; what is written to such
    // a connection is lost, so it is found out before anything is written.
    if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
        dropConnection(m_socket->errorString());
    else if (m_socket && platform::peerHasClosed(m_socket->socketDescriptor()))
        dropConnection(u"the collector closed the connection"_s);
    if (!m_socket) {
        if (m_clock.elapsed() < m_retryAtMs) {
            m_timer->start(int(std::max<qint64>(10, m_retryAtMs - m_clock.elapsed())));
            return;
        }
        connectNow();
        return;
    }
    if (m_written < m_size) {
        QFile queue(m_settings.queuePath);
        if (queue.open(QIODevice::ReadOnly) && queue.seek(m_written)) {
            const QByteArray chunk = queue.read(std::min(kChunk, m_size - m_written));
            if (!chunk.isEmpty() && m_socket->write(chunk) == chunk.size()) {
                m_written += chunk.size();
                if (!m_unacknowledgedSince.isValid())
                    m_unacknowledgedSince.start();
            }
        }
    }
    // What send() left in the socket goes out here, in one piece.
    m_socket->flush();
    if (acknowledged()) {
        commit(m_written);
        m_unacknowledgedSince.invalidate();
    } else if (m_unacknowledgedSince.isValid() && m_unacknowledgedSince.elapsed() > kAcknowledgeMs) {
        dropConnection(u"nothing acknowledged for %1 s"_s.arg(kAcknowledgeMs / 1000));
    }
    if (m_committed < m_size || m_written < m_size)
        m_timer->start(m_written < m_size ? 0 : m_draining ? 1 : 20);
}

bool AuditSyslog::acknowledged() const
{
    const auto* tls = qobject_cast<QSslSocket*>(m_socket.get());
    if (m_socket->bytesToWrite() > 0 || (tls && tls->encryptedBytesToWrite() > 0))
        return false;
    // A connection reset by the collector has an empty send queue too: only
    // a connection still open on both sides shows what its peer took.
    const qintptr fd = m_socket->socketDescriptor();
    return platform::unacknowledgedBytes(fd) == 0 && !platform::peerHasClosed(fd);
}

bool AuditSyslog::drain(int ms)
{
    // pump() leaves its timer running for as long as something waits, so
    // the loop wakes for each step of the sending, and at the deadline.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    // The agent waits for nothing else now: the collector's acknowledgement
    // is looked for every millisecond.
    m_draining = true;
    // A connection begun while the agent was busy gets its full time now.
    if (m_socket && !m_ready)
        m_connectingSince.start();
    pump();
    while (m_committed < m_size && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_draining = false;
    return m_committed == m_size;
}
