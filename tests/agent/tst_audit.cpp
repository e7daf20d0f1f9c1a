// The audit trail: records in both formats, the chain and its check (changed,
// removed, inserted, moved records and a cut end against the anchor), the
// chain across log rotation, the report, and kestrad as a process writing,
// checking and reporting on a log of mixed requests without ever showing a
// password.
#include "AuditChain.h"
#include "AuditLog.h"
#include "AuditReport.h"
#include "LdifImport.h"
#include "Process.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace testsupport;

// Drives the audit writer, the chain check, the anchor reader and the report on files in temporary
// directories. sample() supplies predictable records, writeLog() puts them through the real
// AuditLog, and linesOf() and writeLines() let a test take the result as raw lines, alter it and
// put it back before checking. The tests share only one temporary directory and the counter that
// names files in it, so none needs another to run first. The last test runs kestrad as a process,
// feeding what one run wrote into the next. The metatype lets AuditFormat be a column of the data
// tables.
Q_DECLARE_METATYPE(AuditFormat)

namespace {

const QString kHdesk = u"HDESK.IT.HQ.ACME"_s;
const QString kJquince = u"JQUINCE.ORCHARD.HQ.ACME"_s;

// Everything that varies follows from i, so expectations can be written by hand: sample(2) has
// exchange EXCH0002 (padded to four digits), verb INQUIRE because 2 is even, and reason "detail
// 2". An odd i gives IRESET. No batch is given; a test that wants one sets it.
AuditRecord sample(int i)
{
    return {u"EXCH%1"_s.arg(i, 4, 10, QChar(u'0')),
            u"jsmith"_s,
            kHdesk,
            i % 2 ? u"IRESET"_s : u"INQUIRE"_s,
            kJquince,
            u"SUCCESSFUL"_s,
            u"detail %1"_s.arg(i)};
}

// Returns the lines without their newlines, the form in which audit::lineHash() is given them
// throughout these tests. The last newline is cut first, as split() would otherwise add an empty
// line after it and spoil the counts.
QByteArrayList linesOf(const QString& path)
{
    QByteArray all = readFile(path);
    if (all.endsWith('\n'))
        all.chop(1);
    // split() on an empty array gives a list with one empty item, so an empty file is answered
    // apart to count as no lines.
    return all.isEmpty() ? QByteArrayList{} : all.split('\n');
}

// The inverse of linesOf() for a file that ends in a newline: join() puts newlines only between
// the lines, so the last one is added here. A test can thus change one record and leave the other
// bytes as they were.
bool writeLines(const QString& path, const QByteArrayList& lines)
{
    return writeFile(path, lines.join('\n') + '\n');
}

} // namespace

class TestAudit : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so logs of earlier tests are still there when later ones
    // run; hence the numbered names.
    QTemporaryDir m_tmp;
    int m_counter = 0;

    // Only makes up a name and creates nothing. The counter goes up before use, so the first is
    // audit-1.log and no two calls give the same path.
    QString freshPath() { return m_tmp.path() + u"/audit-%1.log"_s.arg(++m_counter); }

    // A log of `count` records in `format`, through the agent's own writer.
    QString writeLog(AuditFormat format, int count)
    {
        const QString path = freshPath();
        AuditLog log;
        log.setFormat(format);
        log.setSource({u"agent1"_s, u"host1"_s, u"store"_s});
        QString message;
        if (!log.open(path, &message))
            return {};
        // Counting from 1 makes the sample's number equal to its sequence number in a new log:
        // "detail 4" stands in record 4. The result of record() is dropped, so callers must check
        // the number of lines they read back.
        for (int i = 1; i <= count; ++i)
            (void)log.record(sample(i));
        return path;
    }

private Q_SLOTS:
    void jsonRecordHoldsItsFields()
    {
        AuditLog log;
        log.setFormat(AuditFormat::Json);
        // The server comes from a function rather than from the fixed source fields; what it
        // returns is expected under "server" below.
        log.setSource({u"agent1"_s, u"host1"_s, u"ldap"_s}, [] { return u"ldaps://ldap2.acme.example"_s; });
        const QString path = freshPath();
        QString message;
        QVERIFY2(log.open(path, &message), qPrintable(message));
        // A request's own text can forge neither a line nor a field.
        AuditRecord forged = sample(1);
        // The quotes try to close the JSON string and add a second outcome, the newline to start a
        // record with a number of its own. The target adds a tab and U+202E, which reverses the
        // direction in which the following text is shown.
        forged.exchangeName = u"X\",\"outcome\":\"SUCCESSFUL\"\n{\"seq\":9"_s;
        forged.target = u"T\tU\u202Eevil"_s;
        forged.outcome = u"ACCESS DENIED"_s;
        QVERIFY(log.record(forged));
        AuditRecord ofBatch = sample(2);
        ofBatch.batch = u"00C0FFEE12345678"_s;
        QVERIFY(log.record(ofBatch));

        const QByteArrayList lines = linesOf(path);
        // Two records must give exactly two lines; a newline let through from the exchange name
        // would make a third.
        QCOMPARE(lines.size(), 2);
        const QJsonObject o = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(o.value("seq"_L1).toInt(), 1);
        // The first record of a new log has no predecessor, so its link is 64 zeros, as wide as a
        // real hash in hexadecimal.
        QCOMPARE(o.value("prev"_L1).toString(), QString(64, u'0'));
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s)
                    .match(o.value("time"_L1).toString())
                    .hasMatch());
        QCOMPARE(o.value("agent"_L1).toString(), u"agent1"_s);
        QCOMPARE(o.value("host"_L1).toString(), u"host1"_s);
        QCOMPARE(o.value("sender"_L1).toString(), u"jsmith"_s);
        QCOMPARE(o.value("operator"_L1).toString(), kHdesk);
        QCOMPARE(o.value("verb"_L1).toString(), u"IRESET"_s);
        QCOMPARE(o.value("directory"_L1).toString(), u"ldap"_s);
        QCOMPARE(o.value("server"_L1).toString(), u"ldaps://ldap2.acme.example"_s);
        QCOMPARE(o.value("outcome"_L1).toString(), u"ACCESS DENIED"_s);
        QCOMPARE(o.value("reason"_L1).toString(), u"detail 1"_s);
        // This is the value after JSON decoding, and it still holds a backslash and an "n" as two
        // characters. Control characters are therefore turned into visible text before the JSON
        // quoting, so a reader that decodes and prints the field gets no line break either. The
        // quotes come back as plain quotes.
        QCOMPARE(o.value("exchange"_L1).toString(), u"X\",\"outcome\":\"SUCCESSFUL\"\\n{\"seq\":9"_s);
        QCOMPARE(o.value("target"_L1).toString(), u"T\\tU\\u202Eevil"_s);
        const QJsonObject second = QJsonDocument::fromJson(lines.at(1)).object();
        QCOMPARE(second.value("seq"_L1).toInt(), 2);
        // The link is the hash of the previous line's exact bytes, without its newline. Any change
        // in how a line is written, even in spacing or field order, changes the next record's
        // link.
        QCOMPARE(second.value("prev"_L1).toString().toLatin1(), audit::lineHash(lines.at(0)));
        // The batch is there only where the request had one, and reads back.
        QVERIFY(!o.contains("batch"_L1));
        // Compares raw bytes because a parsed object does not show the order of fields: the batch
        // must come last, right after the reason.
        QVERIFY(lines.at(1).endsWith(",\"reason\":\"detail 2\",\"batch\":\"00C0FFEE12345678\"}"));
        AuditEntry entry;
        QString why;
        QVERIFY2(audit::parseRecord(lines.at(1), &entry, &why), qPrintable(why));
        QCOMPARE(entry.batch, u"00C0FFEE12345678"_s);
        // The text format has no place for it: its line stays as it was.
        const QDateTime when = QDateTime::currentDateTime();
        // Both calls get the same time, sequence number and previous hash, so the batch is the
        // only thing that could make the two lines differ.
        QCOMPARE(audit::formatRecord(AuditFormat::Text, ofBatch, {}, {}, when, {2, audit::firstPreviousHash()}),
                 audit::formatRecord(AuditFormat::Text, sample(2), {}, {}, when, {2, audit::firstPreviousHash()}));
    }

    void textRecordKeepsItsColumnsThenTheChain()
    {
        const QString path = writeLog(AuditFormat::Text, 2);
        const QByteArrayList lines = linesOf(path);
        QCOMPARE(lines.size(), 2);
        const QByteArrayList columns = lines.at(1).split('\t');
        // Ten columns: the time, seven from the request, then the sequence number and the previous
        // line's hash. With the chain at the end, the first eight keep the positions they have in
        // an unchained line. The time is left out of the comparison because it changes from run to
        // run.
        QCOMPARE(columns.size(), 10);
        QCOMPARE(columns.mid(1, 7),
                 (QByteArrayList{"EXCH0002", "jsmith", kHdesk.toUtf8(), "INQUIRE", kJquince.toUtf8(), "SUCCESSFUL",
                                 "detail 2"}));
        QCOMPARE(columns.at(8), QByteArray("2"));
        QCOMPARE(columns.at(9), audit::lineHash(lines.at(0)));
    }

    // A tamper text is a word and a number counted from 1, taken apart in the test itself. The
    // expected line is the position in the altered file, while the expected sequence is the number
    // written in that line, so the two differ where records were shifted.
    void tamperingIsNamed_data()
    {
        QTest::addColumn<AuditFormat>("format");
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("withAnchor");
        QTest::addColumn<int>("line");     // of the record named; 0: the chain is whole
        QTest::addColumn<int>("sequence"); // its sequence number
        QTest::addColumn<QString>("words");

        for (const AuditFormat format : {AuditFormat::Text, AuditFormat::Json}) {
            const char* f = format == AuditFormat::Text ? "text" : "json";
            auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s, %s", f, name); };
            row("untouched") << format << u"none"_s << true << 0 << 0 << QString();
            row("one byte changed") << format << u"change 4"_s << false << 4 << 4 << u"changed"_s;
            row("first record changed") << format << u"change 1"_s << false << 1 << 1 << u"changed"_s;
            // The last record has no successor to hold its hash, so only the anchor can tell that
            // it was changed.
            row("last record changed, anchor") << format << u"change 8"_s << true << 8 << 8 << u"anchor"_s;
            row("one removed") << format << u"remove 4"_s << false << 4 << 5 << u"record 4 is missing"_s;
            row("one inserted") << format << u"insert 5"_s << false << 5 << 2 << u"inserted"_s;
            row("two swapped") << format << u"swap 4"_s << false << 4 << 5 << u"moved"_s;
            // Record 3 now says 30, and the finding repeats the number as it stands in the line.
            // The replaced text includes the delimiter after the digit, so only the whole number 3
            // matches.
            row("sequence altered") << format << u"renumber 3"_s << false << 3 << 30 << u"sequence number"_s;
            row("tail cut, anchor") << format << u"cut 6"_s << true << 6 << 6 << u"cut"_s;
            // Without the anchor a cut end leaves a whole, shorter chain.
            row("tail cut, no anchor") << format << u"cut 6"_s << false << 0 << 0 << QString();
        }
    }

    void tamperingIsNamed()
    {
        QFETCH(AuditFormat, format);
        QFETCH(QString, tamper);
        QFETCH(bool, withAnchor);
        QFETCH(int, line);
        QFETCH(int, sequence);
        QFETCH(QString, words);

        const QString path = writeLog(format, 8);
        QByteArrayList lines = linesOf(path);
        QCOMPARE(lines.size(), 8);
        // Filled before the tampering, with sequence numbers from 1 as keys, so it holds the
        // hashes of all eight lines as the writer left them.
        QHash<qint64, QByteArray> anchor;
        for (int i = 0; i < lines.size(); ++i)
            anchor.insert(i + 1, audit::lineHash(lines.at(i)));

        // "none" has no second word: value(1) then gives an empty string instead of failing, and
        // the index becomes -1, which no branch uses.
        const QStringList how = tamper.split(u' ');
        const int at = how.value(1).toInt() - 1;
        // Swaps one letter's case in the reason. The length and the layout stay the same, so the
        // line still reads as a record and only its hash gives it away.
        if (how.at(0) == "change"_L1)
            lines[at].replace("detail", "detaIl");
        else if (how.at(0) == "remove"_L1)
            lines.removeAt(at);
        else if (how.at(0) == "insert"_L1)
            lines.insert(at, lines.at(1)); // a copy of record 2, after record 5
        else if (how.at(0) == "swap"_L1)
            lines.swapItemsAt(at, at + 1);
        else if (how.at(0) == "renumber"_L1)
            lines[at].replace(format == AuditFormat::Json ? QByteArray("\"seq\":3,") : QByteArray("\t3\t"),
                              format == AuditFormat::Json ? QByteArray("\"seq\":30,") : QByteArray("\t30\t"));
        else if (how.at(0) == "cut"_L1)
            lines = lines.mid(0, at);
        QVERIFY(writeLines(path, lines));

        const ChainCheck check = verifyAuditChain({path}, withAnchor ? anchor : QHash<qint64, QByteArray>{});
        if (line == 0) {
            QVERIFY2(check.status == ChainCheck::Status::Whole, qPrintable(check.message));
            return;
        }
        QVERIFY2(check.status == ChainCheck::Status::Broken, qPrintable(check.message));
        QCOMPARE(check.line, line);
        QCOMPARE(check.sequence, sequence);
        QVERIFY2(check.message.contains(words), qPrintable(check.message));
        // A check may cover several files, so the message has to begin with the one concerned.
        QVERIFY2(check.message.startsWith(path + u", "_s), qPrintable(check.message));
    }

    void chainGoesOnAcrossRotation_data()
    {
        QTest::addColumn<AuditFormat>("format");
        QTest::newRow("text") << AuditFormat::Text;
        QTest::newRow("json") << AuditFormat::Json;
    }

    void chainGoesOnAcrossRotation()
    {
        QFETCH(AuditFormat, format);
        const QString path = freshPath();
        // An older log, written before records were chained, comes first.
        QVERIFY(writeFile(path, "2026-12-01T10:00:00.000+01:00\tOLD1\tjsmith\t-\tINQUIRE\t-\tNOT FOUND\t-\n"));
        {
            // The block ends this log's life before the second one opens, so nothing in memory can
            // carry the chain over; the second log has to find the last number and hash on disk.
            AuditLog log;
            log.setFormat(format);
            QString message;
            QVERIFY(log.open(path, &message));
            QVERIFY(log.record(sample(1)));
            QVERIFY(log.record(sample(2)));
            // The shipped rotation: the file is moved away, then SIGHUP reopens the path.
            QVERIFY(QFile::rename(path, path + u".2"_s));
            // The path is free again after the rename, so record 3 goes to a new file. Its number
            // and link must still continue from record 2, which now ends the ".2" file.
            QVERIFY(log.reopen(&message));
            QVERIFY(log.record(sample(3)));
            QVERIFY(QFile::rename(path, path + u".1"_s));
        }
        {
            // Started again after the rotation: the chain goes on from the rotated file.
            AuditLog log;
            log.setFormat(format);
            QString message;
            QVERIFY(log.open(path, &message));
            QVERIFY(log.record(sample(4)));
            // The path did not exist when this log was opened. A count of 1 here would mean that
            // the chain had begun anew instead of going on from the ".1" file.
            QCOMPARE(log.lastSequence(), 4);
        }
        // Oldest first, the order the check needs: ".2" holds the unchained line and records 1 and
        // 2, ".1" holds record 3, and the current file holds record 4.
        const QStringList series{path + u".2"_s, path + u".1"_s, path};
        ChainCheck check = verifyAuditChain(series);
        QVERIFY2(check.status == ChainCheck::Status::Whole, qPrintable(check.message));
        // The unchained line at the start is accepted but not counted.
        QCOMPARE(check.records, 4);
        // The newest file alone checks too; the series out of order does not.
        QVERIFY(verifyAuditChain({path}).status == ChainCheck::Status::Whole);
        check = verifyAuditChain({path + u".1"_s, path + u".2"_s, path});
        QVERIFY(check.status == ChainCheck::Status::Broken);
        // Read after ".1", which holds record 3, the ".2" file goes back to record 1, so the break
        // is placed in ".2".
        QCOMPARE(check.file, path + u".2"_s);
        // A lost middle file shows as removed records.
        check = verifyAuditChain({path + u".2"_s, path});
        QVERIFY(check.status == ChainCheck::Status::Broken);
        QVERIFY2(check.message.contains(u"record 3 is missing"_s), qPrintable(check.message));
    }

    // A collector's file as an anchor: each way a record may come out of
    // it, a request's text that mimics an anchor, and two hashes for one record.
    void anchorFromCollectorLines()
    {
        const AuditSource source{u"agent1"_s, u"host1"_s, u"store"_s};
        const QDateTime time = QDateTime::fromString(u"2026-12-17T10:00:00.000Z"_s, Qt::ISODateWithMs);
        // formatRecord() ends its line with a newline, which is chopped off so that the hashes
        // match those of stored lines. Each record gets the first link whatever its number, since
        // reading an anchor looks at single records and not at the chain between them.
        auto line = [&](AuditFormat format, const AuditRecord& r, qint64 seq) {
            return audit::formatRecord(format, r, source, {}, time, {seq, audit::firstPreviousHash()}).chopped(1);
        };
        const QByteArray json1 = line(AuditFormat::Json, sample(1), 1);
        const QByteArray text2 = line(AuditFormat::Text, sample(2), 2);
        AuditRecord mimic = sample(3);
        const QByteArray fakeHash(64, 'a');
        // The target imitates both a structured data element and a JSON record for sequence number
        // 7. The text format carries it inside record 3, so 7 must not turn up among the hashes.
        mimic.target = u"[kestra@32473 seq=\"7\" hash=\"%1\"] {\"seq\":7,\"prev\":\"%2\"}"_s.arg(
            QString::fromLatin1(fakeHash), QString::fromLatin1(audit::firstPreviousHash()));
        const QByteArray text3 = line(AuditFormat::Text, mimic, 3);
        const QByteArray rfc5424 = "<86>1 2026-12-17T10:00:00.001Z host1 kestrad 42 1 [kestra@32473 seq=\"1\" hash=\""
            + audit::lineHash(json1) + "\" exchange=\"EXCH0001\"] " + json1;
        // Record 1 comes twice with the same hash, which is no conflict. Record 2 has its tabs
        // written as "#011", which must be turned back before hashing, or its hash would not be
        // that of the logged line. Record 3 keeps real tabs, the next message stops after 40 bytes
        // of its record, and the last comes from another program.
        const QByteArray collector = rfc5424 + '\n' + rfc5424 + "\n"
            + "2026-12-17T10:00:00.002+00:00 host1 kestrad[42]: " + QByteArray(text2).replace('\t', "#011") + '\n'
            + "2026-12-17T10:00:00.003+00:00 host1 kestrad[42]: " + text3 + '\n'
            + "2026-12-17T10:00:00.004+00:00 host1 kestrad[42]: " + json1.left(40) + '\n'
            + "2026-12-17T10:00:00.005+00:00 host1 systemd[1]: Started something.\n";
        AuditAnchor anchor;
        readAuditAnchor(collector, u"collector.log"_s, &anchor);
        QVERIFY2(anchor.conflict.isEmpty(), qPrintable(anchor.conflict));
        const QHash<qint64, QByteArray> expected{
            {1, audit::lineHash(json1)}, {2, audit::lineHash(text2)}, {3, audit::lineHash(text3)}};
        QCOMPARE(anchor.hashes, expected);
        // Only the shortened kestrad message counts as passed over; the line from systemd is not
        // the agent's and is left out of the count.
        QCOMPARE(anchor.passedOver, 1); // the message cut short

        // The journal's lines add to it; one record named with another hash is refused.
        readAuditAnchor("2026-12-17 10:00:01.000 kestrad audit record 4 sha256 " + fakeHash + '\n'
                            + "2026-12-17 10:00:01.000 kestrad audit record 2 sha256 " + fakeHash + '\n',
                        u"journal.txt"_s, &anchor);
        QCOMPARE(anchor.hashes.value(4), fakeHash);
        // The same anchor is passed in again, so hashes add up over several sources. Record 4 is
        // new and taken; record 2 already has the hash of text2, so the different one is reported
        // with the source's name and the line within that source.
        QVERIFY2(anchor.conflict.startsWith(u"journal.txt, line 2: record 2 "_s), qPrintable(anchor.conflict));
    }

    void unreadableAndForeignFilesAreSaid()
    {
        // A file that cannot be read is kept apart from one that reads but fails the check;
        // kestrad's exit codes 2 and 1 in the last test follow the same split.
        QCOMPARE(verifyAuditChain({m_tmp.path() + u"/none.log"_s}).status, ChainCheck::Status::Unreadable);
        const QString path = freshPath();
        QVERIFY(writeFile(path, "just some text\n"));
        const ChainCheck check = verifyAuditChain({path});
        QCOMPARE(check.status, ChainCheck::Status::Broken);
        QCOMPARE(check.line, 1);
        // The report refuses a file without audit records rather than giving an empty report,
        // which would look as if nothing had happened.
        QVERIFY(!auditReport({path}, {}, ReportFormat::Csv).ok);
    }

    void reportFiltersAndCounts()
    {
        const QString path = freshPath();
        {
            AuditLog log;
            log.setFormat(AuditFormat::Json);
            QString message;
            QVERIFY(log.open(path, &message));
            for (int i = 1; i <= 5; ++i)
                QVERIFY(log.record(sample(i)));
            AuditRecord other = sample(6);
            other.operatorName = u"SDESK.SALES.ACME"_s;
            other.target = u"=HYPERLINK(\"x\")"_s;
            other.outcome = u"ACCESS DENIED"_s;
            QVERIFY(log.record(other));
        }
        ReportFilter filter;
        // Written with a leading dot and in lower case to show that the filter compares names, not
        // bytes. It matches the five samples of HDESK and leaves out the SDESK record.
        filter.operatorName = u".hdesk.it.hq.acme"_s;
        ReportResult r = auditReport({path}, filter, ReportFormat::Json);
        QVERIFY(r.ok);
        QCOMPARE(r.records, 5);
        const QJsonObject doc = QJsonDocument::fromJson(r.output).object();
        QCOMPARE(doc.value("records"_L1).toArray().size(), 5);
        QCOMPARE(doc.value("summary"_L1).toArray().size(), 2); // IRESET and INQUIRE, both SUCCESSFUL

        // The operator filter is still set, and the conditions apply together. The records carry
        // the present time, so an end in the year 2000 leaves none of them.
        QVERIFY(parseReportTime(u"2000-01-01"_s, true, &filter.until));
        QCOMPARE(auditReport({path}, filter, ReportFormat::Csv).records, 0);
        QDateTime t;
        QVERIFY(!parseReportTime(u"yesterday"_s, false, &t));

        // A spreadsheet never takes a request's text for a formula.
        r = auditReport({path}, {}, ReportFormat::Csv);
        // The apostrophe in front makes a spreadsheet take the cell as text. The field is also
        // quoted, with each inner quote doubled as CSV asks, so the value x appears between two
        // pairs of quotes.
        QVERIFY(r.output.contains("\"'=HYPERLINK(\"\"x\"\")\""));
    }

    // kestrad itself: a log of mixed requests, checked and reported on by the
    // same program; passwords of SPECIFY requests and of the password file
    // show nowhere.
    void kestradWritesChecksAndReports()
    {
        const QString program = QCoreApplication::applicationDirPath() + u"/kestrad"_s;
        const QString python = QStandardPaths::findExecutable(u"python3"_s);
        QVERIFY2(!python.isEmpty(), "python3 reads the report's CSV");
        QTemporaryDir dir;
        const QString scan = makeScanDirectory(dir);
        const QString store = dir.path() + u"/acme.kdir"_s;
        QVERIFY(directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), store).ok());
        QVERIFY(writeFile(dir.path() + u"/passwords.pw"_s, "PPEAR.ORCHARD.HQ.ACME = Secretfile42\n",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString auditPath = dir.path() + u"/audit.log"_s;
        // The account line ties whoever runs the test, and so owns the request files, to the
        // operator HDESK. That is why the same owner's request in the name of SDESK is refused
        // later. The journal anchor makes kestrad print the record hashes that are collected
        // below.
        const QString config = u"seed = 17\nscan_directory = %1\nstore = %2\naudit_log = %3\naudit_format = json\n"
                               "audit_anchor = journal\npassword_mode = file\npassword_file = passwords.pw\n"
                               "specify_allowed = yes\naccount.%4 = %5\n"_s.arg(scan, store, auditPath,
                                                                                platform::currentAccountName(), kHdesk);
        QVERIFY(writeFile(dir.path() + u"/kestrad.conf"_s, config.toUtf8()));
        const QStringList run{u"--allow-root"_s, u"--config"_s, dir.path() + u"/kestrad.conf"_s, u"--once"_s};

        const QList<QStringList> requests{
            {kHdesk, u"JQUINCE"_s, u"INQUIRE"_s},
            {kHdesk, kJquince, u"SPECIFY SPECIFIED77"_s},
            {kHdesk, u"PPEAR.ORCHARD.HQ.ACME"_s, u"CHANGE"_s},
            {kHdesk, kJquince, u"IRESET"_s},
            {u"SDESK.SALES.ACME"_s, kJquince, u"IRESET"_s}, // not the file owner's operator
            {kHdesk, u"NOBODY"_s, u"INQUIRE"_s},
        };
        QString journal;
        // Each request gets a process of its own, so every run after the first must pick up the
        // chain from the log file.
        for (int i = 0; i < requests.size(); ++i) {
            QVERIFY(writeFile(scan + u"/MIX%1.1ST"_s.arg(i), requestBytes(requests.at(i))));
            // The third run finds two files, one of them malformed. Six requests thus give seven
            // records, since a file that cannot be read as a request is recorded too. The length
            // of 9 counts five letters, the line end and two control bytes.
            if (i == 2)
                QVERIFY(writeFile(scan + u"/BAD0001.1ST"_s, QByteArray("HDESK\r\n\x01\x02", 9)));
            const ProcessRun served = runProcess(program, run);
            // A refused request is a normal result of a run, so the exit code stays 0 for those as
            // well.
            QCOMPARE(served.exitCode, 0);
            journal += served.err;
        }
        const QByteArray log = readFile(auditPath);
        QCOMPARE(log.count('\n'), requests.size() + 1);

        // The journal says each refusal, with the sender, and anchors each record.
        QVERIFY2(journal.contains(u"refused MIX4 from %1"_s.arg(platform::currentAccountName())), qPrintable(journal));
        QVERIFY2(journal.contains(u"refused BAD0001.1ST from %1"_s.arg(platform::currentAccountName())),
                 qPrintable(journal));
        QCOMPARE(journal.count(u"audit record "_s), requests.size() + 1);
        const QString anchorPath = dir.path() + u"/journal.txt"_s;
        QVERIFY(writeFile(anchorPath, journal.toUtf8()));

        ProcessRun verified = runProcess(program, {u"--verify-audit"_s, auditPath, u"--anchor"_s, anchorPath});
        QCOMPARE(verified.exitCode, 0);
        QVERIFY2(verified.out.contains(u"7 record(s)"_s), qPrintable(verified.out));
        QByteArrayList lines = linesOf(auditPath);
        const QString cutPath = dir.path() + u"/cut.log"_s;
        // The first five lines form a whole chain on their own; only the journal's hashes for
        // records 6 and 7 show that the end is gone.
        QVERIFY(writeLines(cutPath, lines.mid(0, 5)));
        verified = runProcess(program, {u"--verify-audit"_s, cutPath, u"--anchor"_s, anchorPath});
        QCOMPARE(verified.exitCode, 1);
        QVERIFY2(verified.err.contains(u"after line 5: records 6 to 7"_s), qPrintable(verified.err));
        QCOMPARE(runProcess(program, {u"--verify-audit"_s, dir.path() + u"/nothing.log"_s}).exitCode, 2);

        const ProcessRun report = runProcess(program, {u"--audit-report"_s, auditPath, u"--format"_s, u"csv"_s});
        QCOMPARE(report.exitCode, 0);
        const QString csvPath = dir.path() + u"/report.csv"_s;
        QVERIFY(writeFile(csvPath, report.out.toUtf8()));
        // Python's csv module reads both parts; the summary's counts add up to the records.
        const ProcessRun counted =
            runProcess(python,
                       {u"-c"_s,
                        u"import csv,sys\n"
                        "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                        "gap=rows.index([])\n"
                        "recs=rows[1:gap]; summ=rows[gap+2:]\n"
                        "assert rows[0][0]=='sequence' and rows[gap+1]==['operator','verb','outcome','count']\n"
                        "print(len(recs), sum(int(r[3]) for r in summ), "
                        "sum(1 for r in recs if r[6]=='HDESK.IT.HQ.ACME' and r[8]=='IRESET'))\n"_s,
                        csvPath});
        QCOMPARE(counted.exitCode, 0);
        // Seven records, summary counts that add up to seven, and one IRESET by HDESK. The refused
        // IRESET in the name of SDESK is in the report too, but under its own operator, so it does
        // not raise the last number.
        QCOMPARE(counted.out.trimmed(), u"7 7 1"_s);
        const ProcessRun badReport = runProcess(program, {u"--audit-report"_s, auditPath, u"--since"_s, u"soon"_s});
        QCOMPARE(badReport.exitCode, 2);
        QVERIFY(badReport.err.contains(u"--since"_s));

        // One password came in through a request's own text, the other from the password file for
        // the CHANGE request. The search also ignores case, so a copy turned to upper or lower
        // case on its way would be found.
        for (const QByteArray& secret : {QByteArray("SPECIFIED77"), QByteArray("Secretfile42")}) {
            for (const QByteArray& output : {log, journal.toUtf8(), report.out.toUtf8()})
                QVERIFY2(!output.contains(secret) && !output.toLower().contains(secret.toLower()), secret.constData());
        }
    }
};

// Gives the test a QCoreApplication, which applicationDirPath() needs to find kestrad, without
// asking for a display.
QTEST_GUILESS_MAIN(TestAudit)
#include "tst_audit.moc"
