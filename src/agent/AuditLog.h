// The agent's audit log: one line per action, appended at once. Columns,
// separated by a tab: time (ISO 8601 with offset), exchange name, sender
// account, operator, verb, target, outcome, detail. No password is ever
// written: a "SPECIFY " request is recorded by its verb alone. Every field is
// escaped (see LogText.h), so no input can forge a line or a column.
#pragma once

#include "AppendFile.h"

#include <QString>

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

    // Opens the log for appending, made readable and writable by its owner
    // only when it is new; false with a message when it cannot be written (a
    // link, not a file, no right to write), so that the agent does not start
    // without its record.
    [[nodiscard]] bool open(const QString& path, QString* message);
    // Opens the log's path afresh, after log rotation moved the file away. On
    // failure the old file stays in use, so no line is lost, and false comes
    // back with a message.
    [[nodiscard]] bool reopen(QString* message);
    // Appends one line; false (and a message on the agent's log) when the
    // system did not take it.
    bool record(const AuditRecord& entry);
    // Whether the log can take the record of a change: room for the longest
    // line is set aside on its file system. False with the reason when it
    // cannot, and then nothing may be changed.
    [[nodiscard]] bool canRecord(QString* reason);

    // A field made safe for one column: cut to 300 characters, escaped, and
    // "-" when empty.
    static QString cleanField(const QString& text);

private:
    QString m_path;
    AppendFile m_file;
};
