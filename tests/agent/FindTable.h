// Finding a caller by telephone number, mail address, full name or employee
// number, written once and run against the directory backends a test
// executable names (the store in tst_findhandler, a real slapd in
// tst_findhandler_ldap): each key, several matches as the chooser reads them,
// the operator's reach, and the answer being an inquiry's to the byte.
#pragma once

#include "DirectoryBackend.h"

#include <QList>
#include <QObject>

#include <memory>

class FindTable : public QObject
{
    Q_OBJECT

public:
    explicit FindTable(QList<BackendMaker> backends, QObject* parent = nullptr);

private Q_SLOTS:
    void finds_data();
    void finds();
    // A user found by any key is answered with the very lines an inquiry by name gives.
    void answerIsAnInquirys_data();
    void answerIsAnInquirys();

private:
    std::unique_ptr<DirectoryBackend> makeBackend(int index);

    QList<BackendMaker> m_backends;
};
