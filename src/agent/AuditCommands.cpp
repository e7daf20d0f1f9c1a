// --verify-audit and --audit-report.
#include "AuditCommands.h"

#include "AuditChain.h"
#include "AuditReport.h"
#include "LogText.h"

#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

// Runs the two audit log commands from the raw command line and turns their outcome into an exit
// status. runAuditCommand looks for a command name, parses the options, then takes one of two
// branches: reading anchors and checking the chain, or filling a filter and making the report.
// Results go to standard output, while complaints and a broken chain go through say to standard
// error. Status 1 is kept for a broken chain; 2 stands for wrong usage or a failure on the way.
const char* const kAuditCommandsHelp = "\n"
                                       "Audit logs (no configuration needed):\n"
                                       "  kestrad --verify-audit FILE... [--anchor ANCHOR]...\n"
                                       "      checks the chain of records across a rotated series, oldest first;\n"
                                       "      an ANCHOR holds the agent's log lines \"audit record N sha256 HASH\"\n"
                                       "      (the journal) or the records as a syslog collector wrote them.\n"
                                       "  kestrad --audit-report FILE... [--since DATE] [--until DATE]\n"
                                       "      [--operator NAME] [--target NAME] [--format csv|json]\n"
                                       "      the matching records and a summary per operator.\n";

namespace {

// Messages carry file names and words from the command line, so they are escaped before they reach
// a terminal.
void say(const QString& text)
{
    std::fprintf(stderr, "kestrad: %s\n", qUtf8Printable(escapeForLog(text)));
}

} // namespace

std::optional<int> runAuditCommand(const QStringList& arguments)
{
    // Looked for before the parser runs, because the parser knows the audit options alone and
    // would refuse any other.
    const bool verify = arguments.contains(u"--verify-audit"_s);
    const bool report = arguments.contains(u"--audit-report"_s);
    if (!verify && !report)
        return std::nullopt;
    if (verify && report) {
        say(u"--verify-audit and --audit-report are separate commands."_s);
        return 2;
    }

    QCommandLineParser parser;
    // Both commands are plain flags without a value, so the paths after them end up as positional
    // arguments.
    const QCommandLineOption verifyOption(u"verify-audit"_s, u"Check the audit chain."_s);
    const QCommandLineOption reportOption(u"audit-report"_s, u"Report on audit records."_s);
    const QCommandLineOption anchorOption(u"anchor"_s, u"The journal's anchor lines or a syslog collector's records."_s, u"file"_s);
    const QCommandLineOption sinceOption(u"since"_s, u"From this date or time."_s, u"date"_s);
    const QCommandLineOption untilOption(u"until"_s, u"Up to this date (inclusive) or time."_s, u"date"_s);
    const QCommandLineOption operatorOption(u"operator"_s, u"One operator's records."_s, u"name"_s);
    const QCommandLineOption targetOption(u"target"_s, u"Records about one user."_s, u"name"_s);
    // The default shows in value() but not in isSet(), so --verify-audit can refuse a --format
    // that was really given and ignore the default.
    const QCommandLineOption formatOption(u"format"_s, u"csv or json."_s, u"format"_s, u"csv"_s);
    parser.addOptions({verifyOption, reportOption, anchorOption, sinceOption, untilOption, operatorOption, targetOption,
                       formatOption});
    // parse() reports a mistake back instead of ending the process, which leaves the exit status
    // to this function.
    if (!parser.parse(arguments)) {
        say(parser.errorText());
        return 2;
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        say(u"name the audit log file(s), oldest first."_s);
        return 2;
    }

    if (verify) {
        if (parser.isSet(sinceOption) || parser.isSet(untilOption) || parser.isSet(operatorOption)
            || parser.isSet(targetOption) || parser.isSet(formatOption)) {
            say(u"--verify-audit takes files and --anchor only."_s);
            return 2;
        }
        AuditAnchor anchor;
        // Several anchors add up in one map, so a clash between two files is found as well as one
        // within a file.
        for (const QString& path : parser.values(anchorOption)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                say(u"cannot read the anchor %1: %2"_s.arg(path, file.errorString()));
                return 2;
            }
            const qsizetype before = anchor.hashes.size();
            readAuditAnchor(file.readAll(), path, &anchor);
            if (!anchor.conflict.isEmpty()) {
                say(anchor.conflict);
                return 2;
            }
            // A file that names nothing must stop the command: with an empty map verifyAuditChain
            // would check the chain as if no anchor had been asked for.
            if (anchor.hashes.size() == before) {
                say(u"the anchor %1 names no record: neither the agent's lines \"audit record N sha256 HASH\" nor "
                    "records as a syslog collector received them"_s.arg(path));
                return 2;
            }
        }
        // A notice only: the check goes on with the records that could be read.
        if (anchor.passedOver > 0)
            say(u"%1 line(s) of the anchor looked like records but could not be read; they were passed over"_s.arg(
                anchor.passedOver));
        const ChainCheck check = verifyAuditChain(files, anchor.hashes);
        switch (check.status) {
        case ChainCheck::Status::Whole:
            std::fprintf(stdout, "%s\n", qUtf8Printable(escapeForLog(check.message)));
            return 0;
        case ChainCheck::Status::Broken: say(check.message); return 1;
        case ChainCheck::Status::Unreadable: say(check.message); return 2;
        }
        return 2;
    }

    if (parser.isSet(anchorOption)) {
        say(u"--anchor belongs to --verify-audit."_s);
        return 2;
    }
    ReportFilter filter;
    // parseReportTime is told which end it reads, false for the start and true for the end, as
    // --until with a date includes that day.
    if (parser.isSet(sinceOption) && !parseReportTime(parser.value(sinceOption), false, &filter.since)) {
        say(u"--since: expected a date (YYYY-MM-DD) or an ISO 8601 time, not %1"_s.arg(parser.value(sinceOption)));
        return 2;
    }
    if (parser.isSet(untilOption) && !parseReportTime(parser.value(untilOption), true, &filter.until)) {
        say(u"--until: expected a date (YYYY-MM-DD) or an ISO 8601 time, not %1"_s.arg(parser.value(untilOption)));
        return 2;
    }
    filter.operatorName = parser.value(operatorOption);
    filter.target = parser.value(targetOption);
    // Lower-cased first, so JSON and Json are taken too.
    const QString format = parser.value(formatOption).toLower();
    if (format != "csv"_L1 && format != "json"_L1) {
        say(u"--format is csv or json, not %1"_s.arg(format));
        return 2;
    }
    const ReportResult made = auditReport(files, filter, format == "json"_L1 ? ReportFormat::Json : ReportFormat::Csv);
    if (!made.ok) {
        say(made.message);
        return 2;
    }
    std::fwrite(made.output.constData(), 1, static_cast<size_t>(made.output.size()), stdout);
    // Buffered output may fail only when it is flushed, for example on a full disk, so the flush
    // decides the status.
    return std::fflush(stdout) == 0 ? 0 : 2;
}
