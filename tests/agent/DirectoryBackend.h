// The directories the request handler's tests run against. Each holds the demo
// tree (data/demo.ldif in the form that directory takes) and answers a few
// questions the seam does not ask. Another kind of directory joins the tests
// with one more Backend class, one more entry in directoryBackends() and, when
// it needs a server, one more executable in CMakeLists.txt.
#pragma once

#include "AgentDirectory.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FakeDirectory;

class DirectoryBackend
{
public:
    virtual ~DirectoryBackend() = default;
    virtual AgentDirectory& directory() = 0;
    // Whether `password` is now the user's password.
    virtual bool hasPassword(const QString& dotted, const QString& password) = 0;
    // Whether a login with `password` is told to change it first; nothing where
    // the backend cannot tell (a directory without that notion).
    virtual std::optional<bool> toldToChange(const QString& dotted, const QString& password)
    {
        Q_UNUSED(dotted);
        Q_UNUSED(password);
        return std::nullopt;
    }
    // Sets one attribute of a password policy entry (LDAP: the policy's DN;
    // AD: "" for the domain's own, else the fine-grained policy's DN) as the
    // directory's administrator; false where the backend cannot.
    [[nodiscard]] virtual bool setPolicyValue(const QString& policy, const QString& attribute, const QString& value)
    {
        Q_UNUSED(policy);
        Q_UNUSED(attribute);
        Q_UNUSED(value);
        return false;
    }
    // Gives `user` helpdesk rights over `subtree` (both dotted names).
    [[nodiscard]] virtual bool grantHelpdeskRights(const QString& user, const QString& subtree) = 0;
    // Sets the user's values of one attribute (its LDAP name: mail,
    // employeeNumber, ...); false where the backend cannot.
    [[nodiscard]] virtual bool setValues(const QString& dotted, const QString& attribute, const QStringList& values)
    {
        Q_UNUSED(dotted);
        Q_UNUSED(attribute);
        Q_UNUSED(values);
        return false;
    }
};

struct BackendMaker
{
    const char* name;
    // A fresh directory holding the demo tree; nullptr with `why` when it cannot
    // be had (a test then fails with that reason, it is never skipped).
    std::unique_ptr<DirectoryBackend> (*make)(QString* why);
};

// Every backend the handler's tests run against: "fake" and "store" need no
// server, "ldap" starts a slapd and "ad" a Samba domain controller (when made).
QList<BackendMaker> directoryBackends();
// The backends of `names`, in that order; a name that is none stops the test.
QList<BackendMaker> directoryBackends(const QList<QByteArray>& names);

// The in-memory fake holding the demo tree, for tests of the handler's own
// decisions (faults injected, calls counted); nullptr with `why` on failure.
std::unique_ptr<FakeDirectory> demoFakeDirectory(QString* why);
