// The audit report: `kestrad --audit-report FILE... [--since DATE]
// [--until DATE] [--operator NAME] [--target NAME] [--format csv|json]`. The
// records of text or JSON logs that match, then a summary per operator (how
// many records per verb and outcome), as CSV for a spreadsheet or JSON for a
// security team's collector.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

enum class ReportFormat { Csv, Json };

struct ReportFilter
{
    QDateTime since; // invalid: no bound
    QDateTime until; // records before this instant
    QString operatorName;
    QString target;
};

struct ReportResult
{
    bool ok = false;
    QString message; // why there is no report
    QByteArray output;
    qint64 records = 0; // records reported
};

// A date as --since or --until take it: YYYY-MM-DD (the start of that day in
// local time; for --until, the end of it) or a full ISO 8601 time.
[[nodiscard]] bool parseReportTime(const QString& text, bool until, QDateTime* out);

[[nodiscard]] ReportResult auditReport(const QStringList& files, const ReportFilter& filter, ReportFormat format);
