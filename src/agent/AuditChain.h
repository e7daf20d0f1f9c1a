// Checks the audit log's chain: `kestrad --verify-audit FILE... [--anchor FILE]`.
// Every record must carry the sequence number after the one before it and the
// SHA-256 of the line before it, across the files of a rotated series given
// oldest first. The first record that breaks the chain is named by file, line
// and sequence number.
//
// What a chain proves: no record was changed, removed, inserted or moved
// between the first record checked and the last. What it cannot: someone who
// may rewrite the whole file can write a new chain, and a cut tail leaves a
// shorter chain that is whole. The anchor (the sequence numbers and hashes the
// agent said on its log, read from the system journal) catches both, up to
// the last record it names.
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

// Sequence number -> hex SHA-256, from the anchor lines ("audit record N
// sha256 HEX") of a journal export; other lines are passed over.
QHash<qint64, QByteArray> readAuditAnchor(const QByteArray& journal);

// Checks the files in the order given, and against `anchor` when it is not empty.
ChainCheck verifyAuditChain(const QStringList& files, const QHash<qint64, QByteArray>& anchor = {});
