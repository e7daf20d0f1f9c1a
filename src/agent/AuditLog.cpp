// Appends audit lines.
#include "AuditLog.h"

#include "LogText.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxField = 300;

} // namespace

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
    m_path = path;
    m_file = std::move(file);
    return true;
}

bool AuditLog::reopen(QString* message)
{
    return open(m_path, message);
}

QString AuditLog::cleanField(const QString& text)
{
    if (text.isEmpty())
        return u"-"_s;
    QString out = escapeForLog(QStringView(text).left(kMaxField));
    if (text.size() > kMaxField)
        out += "..."_L1;
    return out;
}

bool AuditLog::canRecord(QString* reason)
{
    if (!m_file.isOpen()) {
        *reason = u"it is not open"_s;
        return false;
    }
    // A line is at most eight fields of 300 characters, each escaped to at
    // most six bytes, and some more are written between two changes.
    constexpr qint64 kRoom = qint64(64) * 1024;
    return m_file.reserve(kRoom, reason);
}

bool AuditLog::record(const AuditRecord& e)
{
    if (!m_file.isOpen())
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + u'\t'
        + cleanField(e.exchangeName) + u'\t' + cleanField(e.sender) + u'\t' + cleanField(e.operatorName) + u'\t'
        + cleanField(e.verb) + u'\t' + cleanField(e.target) + u'\t' + cleanField(e.outcome) + u'\t'
        + cleanField(e.detail) + u'\n';
    QString reason;
    if (!m_file.append(line.toUtf8(), &reason)) {
        qCritical("cannot write the audit log %s: %s; lost line: %s", qUtf8Printable(escapeForLog(m_path)),
                  qUtf8Printable(reason), qUtf8Printable(escapeForLog(line.trimmed())));
        return false;
    }
    return true;
}
