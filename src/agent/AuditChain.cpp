// The audit chain's check.
#include "AuditChain.h"

#include "AuditRecord.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Reads rotated audit logs as one run of lines and finds the first place where numbers and hashes
// stop linking up. readAuditAnchor builds a map from sequence number to hash out of a journal or
// collector's text, using recordIn to cut a record out of its line. verifyAuditChain takes such a
// map and the files, keeps a Line per line read, parses them, then compares neighbours and the
// map. Files must come oldest first, as a record is held against the one before it.
struct Line
{
    int file = 0;
    int number = 0;
    // Without the line feed, because the writer hashes a record without it too.
    QByteArray bytes;
    QByteArray hash;
    AuditEntry entry;
};

} // namespace

namespace {

// The record a collector's line carries as its message, and where it starts;
// an empty record when there is none.
QByteArray recordIn(const QByteArray& line, qsizetype* start)
{
    // A JSON record starts before any tab: the same text after one is within
    // a text record's field.
    const qsizetype json = line.indexOf("{\"seq\":");
    const qsizetype tab = line.contains('\t') ? line.indexOf('\t') : line.indexOf("#011");
    if (json >= 0 && (tab < 0 || json < tab)) {
        *start = json;
        return line.mid(json);
    }
    // A text record: its columns are separated by tabs, which a collector
    // that escapes control characters writes as "#011". Its first column, the
    // time, holds no space.
    if (tab < 0)
        return {};
    // Up to the first tab the line is the same either way.
    *start = line.lastIndexOf(' ', tab) + 1;
    // In a line with real tabs "#011" is part of a field; replacing it there would change the
    // record's bytes and so its hash.
    const QByteArray tabbed = line.contains('\t') ? line : QByteArray(line).replace("#011", "\t");
    return tabbed.mid(*start);
}

} // namespace

// May be called for several files with one anchor: the hashes add up. A line is tried as
// structured data, then as a record, then as the agent's log line; one that looks like a record
// but does not parse is not tried further.
void readAuditAnchor(const QByteArray& text, const QString& name, AuditAnchor* anchor)
{
    static const QRegularExpression journalLine(u"(?:^|\\s)audit record (\\d+) sha256 ([0-9a-f]{64})\\s*$"_s);
    static const QRegularExpression structured(u"\\[kestra@32473 seq=\"(\\d+)\" hash=\"([0-9a-f]{64})\""_s);
    // Covers this call alone, so a clash with a record from an earlier file is told without a line
    // number.
    QHash<qint64, int> lineOf;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        // A carriage return left on would become part of the record and change its hash.
        if (line.endsWith('\r'))
            line.chop(1);
        qint64 sequence = 0;
        QByteArray hash;
        // Stays at the line's end when recordIn finds nothing, so that the whole line is searched
        // for structured data.
        qsizetype start = line.size();
        const QByteArray record = recordIn(line, &start);
        // The structured data comes before the message; the same text within
        // a record is a request's words, not the agent's.
        const QString head = QString::fromUtf8(line.left(start));
        if (const QRegularExpressionMatch m = structured.match(head); m.hasMatch()) {
            sequence = m.captured(1).toLongLong();
            hash = m.captured(2).toLatin1();
        } else if (!record.isEmpty()) {
            AuditEntry entry;
            QString why;
            // A text record of eight columns parses but has no sequence number, so it can vouch
            // for nothing here.
            if (!audit::parseRecord(record, &entry, &why) || entry.sequence < 1) {
                ++anchor->passedOver;
                continue;
            }
            sequence = entry.sequence;
            hash = audit::lineHash(record);
        } else if (const QRegularExpressionMatch m = journalLine.match(QString::fromUtf8(line)); m.hasMatch()) {
            sequence = m.captured(1).toLongLong();
            hash = m.captured(2).toLatin1();
        } else {
            if (line.contains("kestra@32473"))
                ++anchor->passedOver;
            continue;
        }
        // The same hash again changes nothing. On a different one the first hash stays, and only
        // the first clash is worded; reading goes on.
        const auto known = anchor->hashes.constFind(sequence);
        if (known != anchor->hashes.cend() && known.value() != hash) {
            if (anchor->conflict.isEmpty())
                anchor->conflict = u"%1, line %2: record %3 has another hash than the one named before%4; an anchor "
                                   "holds the records of one agent only"_s.arg(name)
                                       .arg(number)
                                       .arg(sequence)
                                       .arg(lineOf.contains(sequence) ? u" on line %1"_s.arg(lineOf.value(sequence))
                                                                      : QString());
            continue;
        }
        anchor->hashes.insert(sequence, hash);
        lineOf.insert(sequence, number);
    }
}

// Works in passes: read the files, parse the lines, then walk the links. A line that does not
// parse is therefore reported even when an earlier link is broken.
ChainCheck verifyAuditChain(const QStringList& files, const QHash<qint64, QByteArray>& anchor)
{
    ChainCheck result;
    QList<Line> lines;
    for (int f = 0; f < files.size(); ++f) {
        QFile file(files.at(f));
        if (!file.open(QIODevice::ReadOnly)) {
            result.status = ChainCheck::Status::Unreadable;
            result.file = files.at(f);
            result.message = u"cannot read %1: %2"_s.arg(files.at(f), file.errorString());
            return result;
        }
        int number = 0;
        while (!file.atEnd()) {
            QByteArray bytes = file.readLine();
            ++number;
            if (bytes.endsWith('\n'))
                bytes.chop(1);
            Line line{f, number, bytes, audit::lineHash(bytes), {}};
            lines.append(std::move(line));
        }
    }

    // Fills result for line i of the current list. File and line number come from the Line itself,
    // so they hold after the unchained start is removed.
    auto broken = [&](qsizetype i, const QString& what) {
        const Line& l = lines.at(i);
        result.status = ChainCheck::Status::Broken;
        result.file = files.at(l.file);
        result.line = l.number;
        result.sequence = l.entry.sequence;
        result.message = result.sequence > 0
            ? u"%1, line %2 (sequence %3): %4"_s.arg(result.file).arg(l.number).arg(result.sequence).arg(what)
            : u"%1, line %2: %3"_s.arg(result.file).arg(l.number).arg(what);
        return result;
    };

    // A log written before records were chained starts with text lines
    // without a sequence number; the first chained record names the last of
    // them.
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString why;
        if (!audit::parseRecord(lines.at(i).bytes, &lines[i].entry, &why))
            return broken(i, u"not a record (%1): changed or inserted"_s.arg(why));
        if (lines.at(i).entry.sequence > 0 && start < 0)
            start = i;
        if (lines.at(i).entry.sequence < 1 && start >= 0)
            return broken(i, u"a record without a sequence number within the chain: changed or inserted"_s);
    }
    if (start < 0) {
        result.records = lines.size();
        if (!lines.isEmpty()) {
            result.status = ChainCheck::Status::Broken;
            result.message = u"%1 line(s), none of them chained: they cannot be checked"_s.arg(lines.size());
        } else {
            result.message = u"no records"_s;
        }
        return result;
    }
    // With start at 0 the first record's previous hash has nothing to be compared with: the series
    // may begin in mid-chain when older files are gone.
    if (start > 0 && lines.at(start).entry.previousHash != lines.at(start - 1).hash)
        return broken(start, u"the chain's first record does not name the line before it"_s);
    lines.remove(0, start);

    // Whether line `i` carries on the chain right after line `before`.
    auto follows = [&](qsizetype i, qsizetype before) {
        const AuditEntry& e = lines.at(i).entry;
        return e.sequence == lines.at(before).entry.sequence + 1 && e.previousHash == lines.at(before).hash;
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& l = lines.at(i);
        // Tested before the links, so a changed record is named itself. Without an anchor a change
        // to record 5 shows only when record 6 carries another hash.
        if (const auto a = anchor.constFind(l.entry.sequence); a != anchor.cend() && a.value() != l.hash)
            return broken(i, u"changed (its hash is not the one the anchor names)"_s);
        if (i == 0 || follows(i, i - 1))
            continue;
        const qint64 expected = lines.at(i - 1).entry.sequence + 1;
        const bool hashFits = l.entry.previousHash == lines.at(i - 1).hash;
        // With sequences 4, 9, 5 the walk stops at 9; record 5 links straight to 4, so 9 is the
        // stray one.
        const bool nextFitsBefore = i + 1 < lines.size() && follows(i + 1, i - 1);
        if (nextFitsBefore)
            return broken(i, u"does not belong here (inserted or moved)"_s);
        // Right number, wrong hash. On the last line there is no next record to ask, and the line
        // before is blamed.
        if (l.entry.sequence == expected) {
            // The hash of the line before does not fit: that line was changed,
            // unless this one was (then the next one does not fit it either).
            if (i + 1 < lines.size() && lines.at(i + 1).entry.previousHash != l.hash)
                return broken(i, u"changed (the hash of the record before it was altered)"_s);
            return broken(i - 1, u"changed (the next record's hash of it does not match)"_s);
        }
        if (hashFits)
            return broken(i, u"changed (its sequence number was altered)"_s);
        // After record 7, finding 10 gives expected 8 and reports 8 to 9 as missing; finding 9
        // reports 8 alone.
        if (l.entry.sequence > expected) {
            const QString missing = l.entry.sequence == expected + 1
                ? u"record %1 is missing before it (removed)"_s.arg(expected)
                : u"records %1 to %2 are missing before it (removed)"_s.arg(expected).arg(l.entry.sequence - 1);
            return broken(i, missing);
        }
        // Left are numbers below the expected one, as when the newer of two files is given first:
        // after 5 to 8 comes 1 where 9 was expected.
        return broken(i, u"out of order: sequence %1 was expected (inserted or moved)"_s.arg(expected));
    }

    if (!lines.isEmpty() && !anchor.isEmpty()) {
        qint64 anchored = 0;
        for (auto a = anchor.cbegin(); a != anchor.cend(); ++a)
            anchored = std::max(anchored, a.key());
        const Line& last = lines.constLast();
        // The links cannot show a cut end, so the highest anchored number is held against the last
        // record: with 120 anchored and 117 last, 118 to 120 are missing.
        if (anchored > last.entry.sequence) {
            result.status = ChainCheck::Status::Broken;
            result.file = files.at(last.file);
            result.line = last.number + 1;
            result.sequence = last.entry.sequence + 1;
            result.message = u"%1, after line %2: records %3 to %4, which the anchor names, are missing (the end was "
                             "cut)"_s.arg(result.file)
                                 .arg(last.number)
                                 .arg(result.sequence)
                                 .arg(anchored);
            return result;
        }
    }
    result.records = lines.size();
    result.message = lines.isEmpty() ? u"no records"_s
                                     : u"%1 record(s), sequence %2 to %3, whole%4"_s.arg(lines.size())
                                           .arg(lines.constFirst().entry.sequence)
                                           .arg(lines.constLast().entry.sequence)
                                           .arg(anchor.isEmpty() ? u" (no anchor given: a cut end cannot be seen)"_s
                                                                 : u" and matching the anchor"_s);
    return result;
}
