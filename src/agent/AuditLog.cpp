// Appends audit lines.
#include "AuditLog.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

bool openForAppending(QFile& file, QString* message)
{
    // Who asked for what is nobody else's business: a new log is the owner's alone.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *message = u"Cannot open the audit log %1: %2"_s.arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool AuditLog::open(const QString& path, QString* message)
{
    m_path = path;
    auto file = std::make_unique<QFile>(path);
    if (!openForAppending(*file, message))
        return false;
    m_file = std::move(file);
    return true;
}

bool AuditLog::reopen(QString* message)
{
    return open(m_path, message);
}

QString AuditLog::cleanField(const QString& text)
{
    QString out = text.left(300);
    for (QChar& ch : out) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch.category() == QChar::Other_Format
            || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = u'?';
    }
    if (text.size() > 300)
        out += "..."_L1;
    return out.isEmpty() ? u"-"_s : out;
}

void AuditLog::record(const AuditRecord& e)
{
    if (!m_file)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + u'\t'
        + cleanField(e.exchangeName) + u'\t' + cleanField(e.sender) + u'\t' + cleanField(e.operatorName) + u'\t'
        + cleanField(e.verb) + u'\t' + cleanField(e.target) + u'\t' + cleanField(e.outcome) + u'\t'
        + cleanField(e.detail) + u'\n';
    m_file->write(line.toUtf8());
    m_file->flush();
}
