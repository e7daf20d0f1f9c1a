// Checks the audit log's chain: `kestrad --verify-audit FILE... [--anchor FILE]`.
// Every record must carry the sequence number after the one before it and the
// SHA-256 of the line before it, across the files of a rotated series given
// oldest first. The first record that breaks the chain is named by file, line
// and sequence number.
//
// What a chain proves: no record was changed, removed, inserted or moved
// between the first record checked and the last. What it cannot: someone who
// may rewrite the whole file can write a new chain, and a cut tail leaves a
// shorter chain that is whole. The anchor catches both, up to the last record
// it names: the sequence numbers and hashes the agent said on its log (read
// from the system journal), or the records as a syslog collector received
// them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

struct ChainCheck
{
    enum class Status { Whole, Broken, Unreadable };
    Status status = Status::Whole;
    QString message; // what is wrong and where, or what was checked
    QString file;    // where the first bad record is
    int line = 0;    // its line number (1 for the first line)
    qint64 sequence = -1;
    qint64 records = 0; // records checked
};

// What an anchor names: sequence number -> hex SHA-256 of that record's line.
struct AuditAnchor
{
    QHash<qint64, QByteArray> hashes;
    qint64 passedOver = 0; // lines that looked like the agent's records but could not be read as one
    QString conflict;      // set when one sequence number is named with two different hashes
};

// Adds what one anchor file names to `anchor`. It reads, line by line:
//  - the agent's log lines "audit record N sha256 HEX" (a journal export);
//  - syslog messages as a collector wrote them: the structured data
//    `[kestra@32473 seq="N" hash="HEX" ...]` when the collector kept it, else
//    the record itself, which is the message (a JSON record, or a text
//    record whose tabs the collector may have written as "#011").
// Other lines are passed over. A record sent twice names the same hash twice;
// two different hashes for one sequence number (the records of two agents in
// one file, or a forgery) leave `conflict` set, and the anchor must not be
// used. `name` is the file's name for that message.
void readAuditAnchor(const QByteArray& text, const QString& name, AuditAnchor* anchor);

// Checks the files in the order given, and against `anchor` when it is not empty.
ChainCheck verifyAuditChain(const QStringList& files, const QHash<qint64, QByteArray>& anchor = {});
