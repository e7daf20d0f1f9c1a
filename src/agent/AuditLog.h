// The agent's audit log: one line per action, appended and flushed at once.
// Columns, separated by a tab: time (ISO 8601 with offset), exchange name,
// sender account, operator, verb, target, outcome, detail. No password is ever
// written: a "SPECIFY " request is recorded by its verb alone.
#pragma once

#include <QFile>
#include <QString>

#include <memory>

struct AuditRecord
{
    QString exchangeName;
    QString sender;
    QString operatorName;
    QString verb;
    QString target;
    QString outcome;
    QString detail;
};

class AuditLog
{
public:
    AuditLog() = default;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // Opens (creates, readable by its owner only) the log for appending; false
    // with a message on failure.
    [[nodiscard]] bool open(const QString& path, QString* message);
    // Opens the log's path afresh, after log rotation moved the file away. On
    // failure the old file stays in use, so no line is lost, and false comes
    // back with a message.
    [[nodiscard]] bool reopen(QString* message);
    void record(const AuditRecord& entry);

    // A field made safe for one column: control characters and tabs become
    // '?', so that no input can forge a line or a column.
    static QString cleanField(const QString& text);

private:
    QString m_path;
    std::unique_ptr<QFile> m_file;
};
