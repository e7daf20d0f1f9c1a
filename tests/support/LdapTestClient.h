// A small LDAP client for tests that look at a directory server directly: one
// connection over libldap, checked against a given CA, with simple binds,
// searches and modifies that hand back the server's result code and text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

using LDAP = struct ldap; // as <ldap.h> names it

class LdapTestClient
{
public:
    struct Result
    {
        int code = -1; // LDAP result code; -1 when no request was made
        QString text;  // the server's diagnostic message, or libldap's words
        bool ok() const { return code == 0; }
        // What AD's bind errors carry after "data ": 52e, 775, 533, 773, ...
        QString adData() const;
    };

    struct Entry
    {
        QString dn;
        QMap<QString, QList<QByteArray>> values; // attribute names in lower case
        QByteArray value(const QString& attribute) const;
        QStringList strings(const QString& attribute) const;
        bool has(const QString& attribute) const { return values.contains(attribute.toLower()); }
    };

    struct Change
    {
        enum Op { Add, Delete, Replace };
        Op op = Replace;
        QString attribute;
        QList<QByteArray> values;
    };

    enum class Scope { Base, OneLevel, Subtree };

    // Connects lazily on the first request. `caFile` is the only CA trusted.
    LdapTestClient(const QString& uri, const QString& caFile);
    ~LdapTestClient();
    LdapTestClient(const LdapTestClient&) = delete;
    LdapTestClient& operator=(const LdapTestClient&) = delete;

    Result startTls();
    Result bind(const QString& who, const QString& password);
    QList<Entry> search(const QString& base, Scope scope, const QString& filter, const QStringList& attributes,
                        Result* result = nullptr);
    // The one entry at `dn`, or an entry with an empty dn.
    Entry read(const QString& dn, const QStringList& attributes, Result* result = nullptr);
    Result modify(const QString& dn, const QList<Change>& changes);

    // A unicodePwd value: the password in double quotes, UTF-16LE.
    static QByteArray unicodePwd(const QString& password);

private:
    Result open();
    Result lastError(int code) const;

    QString m_uri;
    QString m_caFile;
    LDAP* m_ld = nullptr;
};

// One bind on a fresh connection, as a login does it.
LdapTestClient::Result bindOnce(const QString& uri, const QString& caFile, const QString& who, const QString& password);
