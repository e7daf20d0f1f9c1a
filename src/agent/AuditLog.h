// The agent's audit log: one record per action, appended at once, as a text
// line (time, exchange name, sender account, operator, verb, target, outcome,
// detail, sequence number, hash of the line before; separated by a tab) or as
// one JSON object per line. No password is ever written: a "SPECIFY " request
// is recorded by its verb alone. Every field is escaped (see LogText.h), so no
// input can forge a line or a column.
//
// The records form a chain: each carries a sequence number and the SHA-256 of
// the line before it, also across log rotation (the first record of a fresh
// file names the last one of the file before). `kestrad --verify-audit` checks
// it (AuditChain.h).
#pragma once

#include "AppendFile.h"
#include "AuditRecord.h"

#include <QByteArray>
#include <QString>

#include <functional>

class AuditLog
{
public:
    AuditLog() = default;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // How records are written, and what every record names besides the
    // request (agent, host, kind of directory; `server` says which directory
    // server the agent is connected to). Set before open().
    void setFormat(AuditFormat format) { m_format = format; }
    void setSource(const AuditSource& source, std::function<QString()> server = {});
    // Whether each record's sequence number and hash also go to standard error
    // (the system journal under the service): an anchor that a rewrite of the
    // whole log cannot reach.
    void setAnchor(bool anchor) { m_anchor = anchor; }
    // Called with each record's line and its hash once it is written (the
    // syslog sender).
    using Forward =
        std::function<void(const QByteArray& line, const AuditRecord& record, qint64 sequence, const QByteArray& hash)>;
    void setForward(Forward forward) { m_forward = std::move(forward); }

    // Opens the log for appending, made readable and writable by its owner
    // only when it is new; false with a message when it cannot be written (a
    // link, not a file, no right to write), so that the agent does not start
    // without its record. The chain goes on from the log's last line, or, in
    // an empty log, from the last line of the rotated log "<path>.1".
    [[nodiscard]] bool open(const QString& path, QString* message);
    // Opens the log's path afresh, after log rotation moved the file away. On
    // failure the old file stays in use, so no line is lost, and false comes
    // back with a message. The chain goes on across the two files.
    [[nodiscard]] bool reopen(QString* message);
    // Appends one record; false (and a message on the agent's log) when the
    // system did not take it. A refusal (a sender, a request or a file turned
    // away) is also said on the agent's log.
    bool record(const AuditRecord& entry);
    // Whether the log can take the record of a change: room for the longest
    // line is set aside on its file system. False with the reason when it
    // cannot, and then nothing may be changed.
    [[nodiscard]] bool canRecord(QString* reason);

    // The last record's place in the chain.
    qint64 lastSequence() const { return m_sequence; }

    // A field made safe for one column: cut to 300 characters, escaped, and
    // "-" when empty.
    static QString cleanField(const QString& text);

private:
    // Takes the chain's end from the last line of `path` (false when the file
    // holds no line).
    bool continueChainFrom(const QString& path);

    QString m_path;
    AppendFile m_file;
    AuditFormat m_format = AuditFormat::Text;
    AuditSource m_source;
    std::function<QString()> m_server;
    Forward m_forward;
    bool m_anchor = false;
    qint64 m_sequence = 0;
    QByteArray m_lastHash = audit::firstPreviousHash();
};
