// The agent's lists of accounts ("LIST <kind>"), written once and run against
// the directory backends a test executable names (the fake and the store in
// tst_agentlists, a real slapd in tst_agentlists_ldap, a Samba domain in
// tst_listsfind_ad), each holding the demo tree: which accounts each kind
// lists, operators of different reach, the protection mark, the cut at the
// limit, bad requests and the audit record.
#pragma once

#include "DirectoryBackend.h"

#include <QList>
#include <QObject>

class ListTable : public QObject
{
    Q_OBJECT

public:
    explicit ListTable(QList<BackendMaker> backends, QObject* parent = nullptr);

private Q_SLOTS:
    void lists_data();
    void lists();

private:
    QList<BackendMaker> m_backends;
};
