// Builds the audit report.
#include "AuditReport.h"

#include "AuditRecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Takes off a single leading dot, so ".alice" gives "alice" but "..alice" gives ".alice".
QString stripDot(const QString& name)
{
    return name.startsWith(u'.') ? name.mid(1) : name;
}

// The dot is ignored on both sides and case does not count, so a filter of "Alice" finds ".alice".
// It is a whole-name comparison, not a search within the name.
bool sameName(const QString& a, const QString& b)
{
    return stripDot(a).compare(stripDot(b), Qt::CaseInsensitive) == 0;
}

// A CSV field: quoted when it holds a separator or a quote. A field that a
// spreadsheet would take for a formula is given a leading apostrophe, since
// a request's own text (its exchange name, its target) reaches the report.
QByteArray csvField(const QString& value)
{
    QString v = value;
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1".
    if (!v.isEmpty() && (v.front() == u'=' || v.front() == u'+' || v.front() == u'-' || v.front() == u'@'))
        v.prepend(u'\'');
    QByteArray out = v.toUtf8();
    // Inner quotes are doubled before the outer pair is added; the other way round the outer pair
    // would be doubled too. Line breaks also force quoting, or one record would spread over
    // several rows.
    if (out.contains(',') || out.contains('"') || out.contains('\n') || out.contains('\r')) {
        out.replace("\"", "\"\"");
        out = '"' + out + '"';
    }
    return out;
}

// An invalid time gives an empty string: an empty cell in CSV, and no "time" key in JSON.
QString timeText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// The order here must be that of kColumns, since both formats match a value to its name by
// position alone. A record without a sequence (-1) gets an empty first field.
QStringList fieldsOf(const AuditEntry& e)
{
    return {e.sequence > 0 ? QString::number(e.sequence) : QString(),
            timeText(e.time),
            e.agentName,
            e.host,
            e.exchangeName,
            e.sender,
            e.operatorName,
            e.target,
            e.verb,
            e.directoryKind,
            e.server,
            e.outcome,
            e.reason,
            e.batch};
}

// Serves as the CSV header and as the JSON keys. A column added here needs its value at the same
// place in fieldsOf(), or the JSON loop reads past the end of the fields.
const QStringList kColumns{u"sequence"_s, u"time"_s,     u"agent"_s,  u"host"_s, u"exchange"_s,
                           u"sender"_s,   u"operator"_s, u"target"_s, u"verb"_s, u"directory"_s,
                           u"server"_s,   u"outcome"_s,  u"reason"_s, u"batch"_s};

} // namespace

// With `until`, a bare date becomes the next local midnight, because auditReport() leaves out
// records at or after the bound: 2026-03-05 gives 2026-03-06 00:00, so a record late on the 5th
// still counts. A full time is taken as it stands.
bool parseReportTime(const QString& text, bool until, QDateTime* out)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length check keeps a text that goes on with a time of day from being cut down to its
    // date.
    if (day.isValid() && text.size() == 10) {
        *out = QDateTime(until ? day.addDays(1) : day, QTime(0, 0));
        return true;
    }
    *out = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!out->isValid())
        *out = QDateTime::fromString(text, Qt::ISODate);
    return out->isValid();
}

// Reads the files in the order given and keeps matching records in memory in that order, without
// sorting by time. One unreadable file or malformed line ends the whole report, with `ok` still
// false and no output.
ReportResult auditReport(const QStringList& files, const ReportFilter& filter, ReportFormat format)
{
    ReportResult result;
    QList<AuditEntry> entries;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.message = u"cannot read %1: %2"_s.arg(path, file.errorString());
            return result;
        }
        int number = 0;
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            // Counted before empty lines are skipped, so the number in an error message is the
            // line's real place in the file.
            ++number;
            if (line.endsWith('\n'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            AuditEntry e;
            QString why;
            if (!audit::parseRecord(line, &e, &why)) {
                result.message = u"%1, line %2 is not an audit record: %3"_s.arg(path).arg(number).arg(why);
                return result;
            }
            // Once either bound is set, a record whose time did not parse is left out; without
            // bounds it is reported.
            if (filter.since.isValid() && (!e.time.isValid() || e.time < filter.since))
                continue;
            if (filter.until.isValid() && (!e.time.isValid() || e.time >= filter.until))
                continue;
            if (!filter.operatorName.isEmpty() && !sameName(e.operatorName, filter.operatorName))
                continue;
            if (!filter.target.isEmpty() && !sameName(e.target, filter.target))
                continue;
            entries.append(std::move(e));
        }
    }

    // operator -> (verb, outcome) -> count, in name order.
    QMap<QString, QMap<std::tuple<QString, QString>, qint64>> summary;
    // A missing count starts at 0. Operators are grouped by their exact text, so ".alice" and
    // "alice" get separate counts even though the filter treats them as one.
    for (const AuditEntry& e : std::as_const(entries))
        ++summary[e.operatorName][{e.verb, e.outcome}];

    if (format == ReportFormat::Csv) {
        auto row = [&](const QStringList& fields) {
            QByteArrayList cells;
            for (const QString& f : fields)
                cells.append(csvField(f));
            result.output += cells.join(',') + "\r\n";
        };
        row(kColumns);
        for (const AuditEntry& e : std::as_const(entries))
            row(fieldsOf(e));
        // The summary follows after an empty line, with a header of its own.
        result.output += "\r\n";
        row({u"operator"_s, u"verb"_s, u"outcome"_s, u"count"_s});
        for (auto op = summary.cbegin(); op != summary.cend(); ++op) {
            for (auto c = op.value().cbegin(); c != op.value().cend(); ++c)
                row({op.key(), std::get<0>(c.key()), std::get<1>(c.key()), QString::number(c.value())});
        }
    } else {
        QJsonArray records;
        for (const AuditEntry& e : std::as_const(entries)) {
            const QStringList fields = fieldsOf(e);
            QJsonObject o;
            for (qsizetype i = 0; i < kColumns.size(); ++i) {
                // The sequence goes in as a JSON number, the other columns as strings. A record
                // without one falls through to the next test, where its empty field leaves the key
                // out.
                if (i == 0 && e.sequence > 0)
                    o.insert(kColumns.at(i), e.sequence);
                else if (!fields.at(i).isEmpty())
                    o.insert(kColumns.at(i), fields.at(i));
            }
            records.append(o);
        }
        QJsonArray counts;
        for (auto op = summary.cbegin(); op != summary.cend(); ++op) {
            for (auto c = op.value().cbegin(); c != op.value().cend(); ++c) {
                counts.append(QJsonObject{{u"operator"_s, op.key()},
                                          {u"verb"_s, std::get<0>(c.key())},
                                          {u"outcome"_s, std::get<1>(c.key())},
                                          {u"count"_s, c.value()}});
            }
        }
        result.output = QJsonDocument(QJsonObject{{u"records"_s, records}, {u"summary"_s, counts}}).toJson();
    }
    // Counts the records that passed the filters, not the summary rows; zero matches is still a
    // successful report.
    result.records = entries.size();
    result.ok = true;
    return result;
}
