// One audit record as a line of the audit log, and back. Two formats: the
// tab-separated text line (time, exchange, sender, operator, verb, target,
// outcome, detail, then the chain's sequence number and hash) and one JSON
// object per line. Every record carries its sequence number and the SHA-256 of
// the line before it, so that a line changed, removed or inserted shows.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

enum class AuditFormat { Text, Json };

// What one request or set-aside file did; filled in by the agent.
struct AuditRecord
{
    QString exchangeName;
    QString sender;
    QString operatorName;
    QString verb;
    QString target;
    QString outcome;
    QString detail;
    // The bulk reset the request belongs to (its BATCH line); empty for most.
    // Only the JSON format carries it.
    QString batch = {};
};

// What every record of one agent shares, besides the request's own fields.
struct AuditSource
{
    QString agentName;
    QString host;
    QString directoryKind; // store, ldap, ad
};

// A record's place in the chain.
struct AuditLink
{
    qint64 sequence = 0;
    QByteArray previousHash; // hex SHA-256 of the line before, or 64 zeros for the first record ever
};

// A record as read back from a line of either format. Text lines have no
// agent, host, directory or server; old text lines (before the chain) have no
// sequence (-1) and no hash.
struct AuditEntry
{
    QDateTime time; // invalid when the line's time does not parse
    QString exchangeName, sender, operatorName, verb, target, outcome, reason;
    QString agentName, host, directoryKind, server, batch;
    qint64 sequence = -1;
    QByteArray previousHash;
};

namespace audit {

// The hash that the next record names: hex SHA-256 of the line without its
// line feed.
QByteArray lineHash(QByteArrayView line);
QByteArray firstPreviousHash(); // 64 zeros

// A UTC time as RFC 3339 with milliseconds ("2026-12-17T10:00:00.000Z", as
// Qt::ISODateWithMs writes it), from milliseconds since the epoch.
QByteArray utcTime(qint64 msecsSinceEpoch);

// A field made safe for one text column: cut to 300 characters, escaped, and
// "-" when empty.
QString textField(const QString& text);

// The line for a record, with its line feed. `server` is the directory server
// the agent was connected to (empty for the store).
QByteArray formatRecord(AuditFormat format, const AuditRecord& record, const AuditSource& source, const QString& server,
                        const QDateTime& time, const AuditLink& link);

// Reads a line of either format (without its line feed). False, with the
// reason, when it is neither.
bool parseRecord(QByteArrayView line, AuditEntry* out, QString* why);

} // namespace audit
