// Appends audit records and keeps their chain.
#include "AuditLog.h"

#include "LogText.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Outcomes that turn a sender, a request or a file away: the agent's log says
// each, so that the journal alone shows what was refused.
bool isRefusal(const QString& outcome)
{
    return outcome == "REFUSED SENDER"_L1 || outcome == "TOO MANY REQUESTS"_L1 || outcome == "ACCESS DENIED"_L1
        || outcome == "BAD REQUEST"_L1 || outcome == "SET ASIDE"_L1;
}

// The last line of a file (without its line feed); empty when it has none.
QByteArray lastLineOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A record is far shorter than this; a longer last line is not a record.
    constexpr qint64 kTail = qint64(64) * 1024;
    const qint64 size = file.size();
    if (size > kTail && !file.seek(size - kTail))
        return {};
    QByteArray tail = file.read(kTail);
    while (tail.endsWith('\n'))
        tail.chop(1);
    const qsizetype start = tail.lastIndexOf('\n');
    return tail.mid(start + 1);
}

// Says a record's anchor on standard error, as the agent's log writes its
// lines ("<local time> kestrad <message>", see runAgent()), but written
// straight away: a message through the logging framework costs more than
// the record itself. The date and time are worked out once a second.
void sayAnchor(qint64 sequence, const QByteArray& hash)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cachedPrefix;
    if (now / 1000 != cachedSecond) {
        cachedSecond = now / 1000;
        cachedPrefix = QDateTime::fromSecsSinceEpoch(cachedSecond).toString(u"yyyy-MM-dd hh:mm:ss"_s).toLatin1();
    }
    const int ms = int(now % 1000);
    const QByteArray line = cachedPrefix + '.' + char('0' + ms / 100) + char('0' + ms / 10 % 10) + char('0' + ms % 10)
        + " kestrad audit record " + QByteArray::number(sequence) + " sha256 " + hash + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace

void AuditLog::setSource(const AuditSource& source, std::function<QString()> server)
{
    m_source = source;
    m_server = std::move(server);
}

bool AuditLog::continueChainFrom(const QString& path)
{
    const QByteArray last = lastLineOf(path);
    if (last.isEmpty())
        return false;
    AuditEntry entry;
    QString why;
    // A log from before the chain starts one: its first record names the
    // last line there.
    m_sequence = audit::parseRecord(last, &entry, &why) && entry.sequence > 0 ? entry.sequence : 0;
    m_lastHash = audit::lineHash(last);
    return true;
}

bool AuditLog::open(const QString& path, QString* message)
{
    AppendFile file;
    QString reason;
    QString notice;
    if (!file.open(path, &reason, &notice)) {
        *message = u"Cannot write the audit log %1: %2."_s.arg(path, reason);
        return false;
    }
    if (!notice.isEmpty())
        qWarning("audit log %s: %s", qUtf8Printable(escapeForLog(path)), qUtf8Printable(notice));
    const bool reopening = m_file.isOpen() && path == m_path;
    m_path = path;
    m_file = std::move(file);
    // After a rotation the fresh file is empty and the chain goes on from
    // the record last written; at start-up, from the rotated file.
    if (!continueChainFrom(path) && !reopening)
        (void)continueChainFrom(path + ".1"_L1);
    return true;
}

bool AuditLog::reopen(QString* message)
{
    return open(m_path, message);
}

QString AuditLog::cleanField(const QString& text)
{
    return audit::textField(text);
}

bool AuditLog::canRecord(QString* reason)
{
    if (!m_file.isOpen()) {
        *reason = u"it is not open"_s;
        return false;
    }
    // A record is at most a dozen fields of 300 characters, each escaped to
    // at most six bytes, and some more are written between two changes.
    constexpr qint64 kRoom = qint64(64) * 1024;
    return m_file.reserve(kRoom, reason);
}

bool AuditLog::record(const AuditRecord& e)
{
    if (isRefusal(e.outcome)) {
        qWarning("refused %s from %s (operator %s): %s: %s", qUtf8Printable(audit::textField(e.exchangeName)),
                 qUtf8Printable(audit::textField(e.sender)), qUtf8Printable(audit::textField(e.operatorName)),
                 qUtf8Printable(e.outcome), qUtf8Printable(audit::textField(e.detail)));
    }
    if (!m_file.isOpen())
        return false;
    const AuditLink link{m_sequence + 1, m_lastHash};
    const QByteArray line = audit::formatRecord(m_format, e, m_source, m_server ? m_server() : QString(),
                                                QDateTime::currentDateTime(), link);
    QString reason;
    if (!m_file.append(line, &reason)) {
        qCritical("cannot write the audit log %s: %s; lost line: %s", qUtf8Printable(escapeForLog(m_path)),
                  qUtf8Printable(reason), qUtf8Printable(escapeForLog(QString::fromUtf8(line).trimmed())));
        return false;
    }
    m_sequence = link.sequence;
    m_lastHash = audit::lineHash(QByteArrayView(line).chopped(1));
    if (m_anchor)
        sayAnchor(m_sequence, m_lastHash);
    if (m_forward)
        m_forward(line, e, m_sequence, m_lastHash);
    return true;
}
