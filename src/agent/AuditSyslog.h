// Sends each audit record to a syslog collector as well: RFC 5424 messages
// (the record's fields as structured data, its sequence number as the
// message id, the record itself as the message), over TCP or TLS with octet
// counting, or to the local syslog.
//
// Nothing is dropped for its age. Every record waits in a queue file in the
// agent's state folder until the collector's side of the connection has
// acknowledged it (the socket's send queue is empty), so a collector that is
// away gets the records in order once it is back. The queue file stays open
// and takes each record with one write; the records go out together when the
// agent is between requests (or when a quarter megabyte has gathered), so a
// request waits neither for the network nor for the collector. What the guarantee is: a
// record is sent at least once, in order; a connection that breaks before its
// data was acknowledged is sent again from the first record not acknowledged,
// so a collector may see a record twice (the sequence number tells). The
// queue is bounded: when it is full the agent says so on its log, keeps
// serving, and the records it could not queue are in the audit log alone.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>

#include <memory>

class QTcpSocket;
class QTimer;
struct AuditRecord;

struct SyslogSettings
{
    enum class Transport { None, Local, Tcp, Tls };
    Transport transport = Transport::None;
    QString host;
    quint16 port = 0;
    QString caFile;    // TLS: the CA certificates that vouch for the collector ("" = the system's)
    QString queuePath; // the queue file; "<queue>.sent" keeps how much of it was acknowledged
    qint64 queueLimit = qint64(64) * 1024 * 1024;
};

// Reads "none", "local", "tcp://HOST:PORT" or "tls://HOST:PORT"; false with
// the reason when it is none of them.
bool parseSyslogTarget(const QString& text, SyslogSettings* out, QString* why);

class AuditSyslog : public QObject
{
    Q_OBJECT

public:
    explicit AuditSyslog(SyslogSettings settings, QString hostName, QObject* parent = nullptr);
    ~AuditSyslog() override;

    // Opens the queue (what an earlier run left in it is sent first). False
    // with the reason when the queue file cannot be written.
    [[nodiscard]] bool open(QString* why);
    // Queues one record (its line as the audit log has it, and that line's
    // hash) and sends it with the others once the agent is between requests.
    void send(const QByteArray& line, const AuditRecord& record, qint64 sequence, const QByteArray& hash = {});
    // Sends what is queued, waiting at most `ms` for the collector to take it
    // (at the end of a --once run). True when the queue is empty.
    bool drain(int ms);
    qint64 queuedBytes() const;

    // One RFC 5424 message, without its octet count (`hash` is the line's,
    // worked out when empty).
    static QByteArray message(const QByteArray& line, const AuditRecord& record, qint64 sequence,
                              const QString& hostName, const QByteArray& hash = {});

private:
    void pump();
    void connectNow();
    bool connectionReady();
    qint64 connectMs() const;
    void dropConnection(const QString& why);
    void commit(qint64 offset);
    bool acknowledged() const;

    SyslogSettings m_settings;
    QString m_hostName;
    QTimer* m_timer = nullptr;
    std::unique_ptr<QTcpSocket> m_socket;
    QFile m_queue; // open for appending while records are sent
    qint64 m_committed = 0; // bytes of the queue the collector acknowledged
    qint64 m_written = 0;   // bytes of the queue written to the connection
    qint64 m_size = 0;      // bytes in the queue
    qint64 m_noted = -1;    // what the queue's ".sent" note says
    bool m_full = false;    // said once per time the queue is full
    qint64 m_retryAtMs = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_unacknowledgedSince;
    bool m_saidAway = false;
    bool m_ready = false;    // connected (and encrypted, for TLS)
    bool m_draining = false; // in drain(): acknowledgements are looked for more often
    bool m_inLoop = false;   // pump() runs from the event loop (its timer)
    QElapsedTimer m_connectingSince;
};
