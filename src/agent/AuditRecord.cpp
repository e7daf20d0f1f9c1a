// Writes and reads the audit log's lines.
#include "AuditRecord.h"

#include "LogText.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

using namespace Qt::StringLiterals;

namespace {

// Turns an audit record into one line of text or JSON, reads such a line back, and supplies the
// hash that links a line to the next. formatRecord passes the fields through shown, which cuts and
// escapes them, and adds the number and previous hash from the link. parseRecord tells the two
// forms apart by the first byte. Lines are hashed byte for byte, so writer and reader must keep to
// the same layout.
constexpr qsizetype kMaxField = 300;
constexpr int kTextColumns = 8;
// The two further columns are the sequence number and the hash of the line before.
constexpr int kChainedTextColumns = 10;

// The field's text as the audit shows it: cut, and escaped so that it can hide
// nothing and forge nothing (the same escapes in both formats).
QString shown(const QString& text)
{
    // Cut before escaping, so that no escape is split; the result can be longer than 300. A text
    // of 301 characters shows its first 300 and "...".
    QString out = escapeForLog(QStringView(text).left(kMaxField));
    if (text.size() > kMaxField)
        out += "..."_L1;
    return out;
}

// A JSON string of text that escapeForLog already made free of control
// characters: only the quote and the backslash are left to escape.
void appendJson(QByteArray& out, const char* name, const QString& value)
{
    // The leading comma needs a member before it, which formatRecord writes by hand.
    out += ",\"";
    out += name;
    out += "\":\"";
    const QByteArray utf8 = shown(value).toUtf8();
    // Going byte by byte works in UTF-8: the bytes of longer characters never equal a quote or a
    // backslash.
    for (const char c : utf8) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

bool isHexHash(QByteArrayView text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Undoes textField's mark for an empty field; a field that really was "-" comes back empty too.
QString fromTextField(const QString& field)
{
    return field == "-"_L1 ? QString() : field;
}

} // namespace

namespace audit {

// The caller takes the line feed off first; writer and checker must agree on this or no link would
// match.
QByteArray lineHash(QByteArrayView line)
{
    return QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
}

QByteArray firstPreviousHash()
{
    return QByteArray(64, '0');
}

QByteArray utcTime(qint64 msecsSinceEpoch)
{
    // A record is written many times a second: the date and time are worked
    // out once a second, the milliseconds each time.
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cachedPrefix;
    // Rounds down before 1970 too, so the milliseconds stay between 0 and 999: -1500 gives second
    // -2 and 500 ms.
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    if (second != cachedSecond) {
        cachedPrefix = QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(Qt::ISODate).toLatin1();
        cachedPrefix.chop(1); // the "Z"
        cachedSecond = second;
    }
    const int ms = int(msecsSinceEpoch - second * 1000);
    QByteArray out = cachedPrefix;
    out += '.';
    out += char('0' + ms / 100);
    out += char('0' + ms / 10 % 10);
    out += char('0' + ms % 10);
    out += 'Z';
    return out;
}

QString textField(const QString& text)
{
    return text.isEmpty() ? u"-"_s : shown(text);
}

QByteArray formatRecord(AuditFormat format, const AuditRecord& e, const AuditSource& source, const QString& server,
                        const QDateTime& time, const AuditLink& link)
{
    if (format == AuditFormat::Text) {
        // A local time is written without its offset unless converted to a fixed one first. The
        // order of the columns is the one parseRecord reads by index.
        const QString line = time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs) + u'\t'
            + textField(e.exchangeName) + u'\t' + textField(e.sender) + u'\t' + textField(e.operatorName) + u'\t'
            + textField(e.verb) + u'\t' + textField(e.target) + u'\t' + textField(e.outcome) + u'\t'
            + textField(e.detail) + u'\t' + QString::number(link.sequence) + u'\t'
            + QString::fromLatin1(link.previousHash) + u'\n';
        return line.toUtf8();
    }
    QByteArray out;
    out.reserve(512);
    // recordIn searches for exactly these first bytes, so the number must stay the first member,
    // without spaces.
    out += "{\"seq\":";
    out += QByteArray::number(link.sequence);
    out += ",\"prev\":\"";
    out += link.previousHash;
    out += "\",\"time\":\"";
    out += utcTime(time.toMSecsSinceEpoch());
    out += '"';
    appendJson(out, "agent", source.agentName);
    appendJson(out, "host", source.host);
    appendJson(out, "exchange", e.exchangeName);
    appendJson(out, "sender", e.sender);
    appendJson(out, "operator", e.operatorName);
    appendJson(out, "target", e.target);
    appendJson(out, "verb", e.verb);
    appendJson(out, "directory", source.directoryKind);
    appendJson(out, "server", server);
    appendJson(out, "outcome", e.outcome);
    appendJson(out, "reason", e.detail);
    // Written only when there is one, so every other record keeps its bytes.
    if (!e.batch.isEmpty())
        appendJson(out, "batch", e.batch);
    out += "}\n";
    return out;
}

// Expects the line without its line feed. On false a text line may leave some of *out filled, so
// look at the result before the fields.
bool parseRecord(QByteArrayView line, AuditEntry* out, QString* why)
{
    *out = AuditEntry{};
    if (line.startsWith('{')) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
        if (!doc.isObject()) {
            *why = u"not a JSON object (%1)"_s.arg(error.errorString());
            return false;
        }
        const QJsonObject o = doc.object();
        const QJsonValue seq = o.value("seq"_L1);
        const QByteArray prev = o.value("prev"_L1).toString().toLatin1();
        // JSON has no unchained form: a record without both is refused, where eight text columns
        // are not.
        if (!seq.isDouble() || seq.toDouble() < 1 || !isHexHash(prev)) {
            *why = u"no sequence number or hash of the record before"_s;
            return false;
        }
        out->sequence = static_cast<qint64>(seq.toDouble());
        out->previousHash = prev;
        out->time = QDateTime::fromString(o.value("time"_L1).toString(), Qt::ISODateWithMs);
        // A missing key reads as an empty string; apart from seq and prev none is required.
        auto text = [&](QLatin1StringView key) { return o.value(key).toString(); };
        out->agentName = text("agent"_L1);
        out->host = text("host"_L1);
        out->exchangeName = text("exchange"_L1);
        out->sender = text("sender"_L1);
        out->operatorName = text("operator"_L1);
        out->target = text("target"_L1);
        out->verb = text("verb"_L1);
        out->directoryKind = text("directory"_L1);
        out->server = text("server"_L1);
        out->outcome = text("outcome"_L1);
        out->reason = text("reason"_L1);
        out->batch = text("batch"_L1);
        return true;
    }
    const QByteArrayList columns = line.toByteArray().split('\t');
    // Escaping keeps tabs out of the fields, so the count is exact and nine columns, say, are
    // refused.
    if (columns.size() != kTextColumns && columns.size() != kChainedTextColumns) {
        *why =
            u"%1 columns where a record has %2 or %3"_s.arg(columns.size()).arg(kTextColumns).arg(kChainedTextColumns);
        return false;
    }
    out->time = QDateTime::fromString(QString::fromUtf8(columns.at(0)), Qt::ISODateWithMs);
    if (!out->time.isValid()) {
        *why = u"the first column is not a time"_s;
        return false;
    }
    auto text = [&](int i) { return fromTextField(QString::fromUtf8(columns.at(i))); };
    out->exchangeName = text(1);
    out->sender = text(2);
    out->operatorName = text(3);
    out->verb = text(4);
    out->target = text(5);
    out->outcome = text(6);
    out->reason = text(7);
    // With eight columns the sequence keeps its default, which verifyAuditChain takes as
    // unchained.
    if (columns.size() == kChainedTextColumns) {
        bool ok = false;
        out->sequence = columns.at(8).toLongLong(&ok);
        out->previousHash = columns.at(9);
        if (!ok || out->sequence < 1 || !isHexHash(out->previousHash)) {
            *why = u"no sequence number or hash of the record before"_s;
            return false;
        }
    }
    return true;
}

} // namespace audit
