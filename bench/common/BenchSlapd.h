// The generated tree on a throwaway slapd (tools/slapd-sandbox.sh), for the
// benchmarks that serve it over LDAP.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>

namespace bench {

// The top of the LDAP tree every benchmark shares: the organisation, its
// default password policy, the agent's own entry, the units and the helpdesk.
QString ldapTreeHead();

// The tree of BenchTree.h in LDAP form: the kestra auxiliary classes, a default
// password policy, the agent's own entry; the sandbox adds the passwords and memberOf.
bool writeLdapLdif(const QString& path, int users);

// A throwaway slapd in `dir`, stopped by its process id when this goes.
class SlapdSandbox
{
public:
    explicit SlapdSandbox(QString dir)
        : m_dir(std::move(dir))
    {}
    ~SlapdSandbox();
    SlapdSandbox(const SlapdSandbox&) = delete;
    SlapdSandbox& operator=(const SlapdSandbox&) = delete;

    // Starts the sandbox on `ldif`; its settings (sandbox.env) are then value()'s.
    bool start(const QString& ldif, QString* why);
    QString value(const QString& key) const { return m_values.value(key); }

private:
    bool run(const QStringList& arguments, QString* why = nullptr);

    QString m_dir;
    bool m_started = false;
    QMap<QString, QString> m_values;
};

} // namespace bench
