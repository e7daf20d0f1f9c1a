// A password reset that knows the user's policy, written once and run against
// the directory backends a test executable names (the fake and the store in
// tst_passwordpolicy, a real slapd and a real Samba domain controller in
// tst_passwordpolicy_ldap and tst_passwordpolicy_ad): the rules an inquiry
// reports, the operator's must-change choice against the agent's setting (and
// what a login after the change is told), and refusals named for their reason.
#pragma once

#include "DirectoryBackend.h"

#include <QList>
#include <QObject>

#include <memory>

class PolicyTable : public QObject
{
    Q_OBJECT

public:
    explicit PolicyTable(QList<BackendMaker> backends, QObject* parent = nullptr);

private Q_SLOTS:
    void policyLines_data();
    void policyLines();
    // Every case on one copy of the directory, so a server is made once.
    void mustChange_data();
    void mustChange();
    void refusals_data();
    void refusals();

private:
    std::unique_ptr<DirectoryBackend> makeBackend(int index);

    QList<BackendMaker> m_backends;
};
