// libldap in the few calls the tests need; every result keeps the server's text.
#include "LdapTestClient.h"

#include <QRegularExpression>

#include <ldap.h>

#include <sys/time.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSeconds = 10;

timeval timeout()
{
    timeval tv{};
    tv.tv_sec = kSeconds;
    return tv;
}

} // namespace

// Picks the hexadecimal code out of the text, so "data 52E, v1" gives "52e". Text without such a
// part gives an empty string.
QString LdapTestClient::Result::adData() const
{
    static const QRegularExpression data(u"\\bdata ([0-9a-fA-F]+)"_s);
    const QRegularExpressionMatch m = data.match(text);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Returns the first value only, and an empty array both for a missing attribute and for an empty
// first value; has() tells these apart.
QByteArray LdapTestClient::Entry::value(const QString& attribute) const
{
    const QList<QByteArray> v = values.value(attribute.toLower());
    return v.isEmpty() ? QByteArray() : v.first();
}

QStringList LdapTestClient::Entry::strings(const QString& attribute) const
{
    QStringList out;
    for (const QByteArray& v : values.value(attribute.toLower()))
        out.append(QString::fromUtf8(v));
    return out;
}

LdapTestClient::LdapTestClient(const QString& uri, const QString& caFile)
    : m_uri(uri)
    , m_caFile(caFile)
{}

// Unbinding also frees the handle. It is null if no request ever called for one.
LdapTestClient::~LdapTestClient()
{
    if (m_ld)
        ldap_unbind_ext_s(m_ld, nullptr, nullptr);
}

// The diagnostic belongs to the handle's latest operation, so call this straight after the failing
// call. When the server sent no text, libldap's standard wording for the code fills in.
LdapTestClient::Result LdapTestClient::lastError(int code) const
{
    Result r;
    r.code = code;
    char* message = nullptr;
    if (m_ld && ldap_get_option(m_ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) == LDAP_OPT_SUCCESS && message) {
        r.text = QString::fromUtf8(message);
        // libldap allocated this string; the QString above already holds its own copy.
        ldap_memfree(message);
    }
    if (r.text.isEmpty())
        r.text = QString::fromUtf8(ldap_err2string(code));
    return r;
}

// ldap_initialize only prepares a handle, and the network connection comes with the first
// operation. The options below therefore still take effect before any traffic.
LdapTestClient::Result LdapTestClient::open()
{
    if (m_ld)
        return Result{0, {}};
    int rc = ldap_initialize(&m_ld, m_uri.toUtf8().constData());
    if (rc != LDAP_SUCCESS) {
        m_ld = nullptr;
        return Result{rc, u"cannot use %1: %2"_s.arg(m_uri, QString::fromUtf8(ldap_err2string(rc)))};
    }
    const int version = LDAP_VERSION3;
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    const int newContext = 0;
    const timeval tv = timeout();
    ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Referrals are not followed, so requests stay on the server named by the URI.
    ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &tv);
    // This connection's own TLS settings: only the given CA, always checked.
    ldap_set_option(m_ld, LDAP_OPT_X_TLS_CACERTFILE, m_caFile.toUtf8().constData());
    ldap_set_option(m_ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    // Builds a fresh TLS context from the options set so far, so it has to come after the CA file
    // and the certificate check. Zero asks for a client context.
    rc = ldap_set_option(m_ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);
    if (rc != LDAP_OPT_SUCCESS)
        return Result{rc, u"cannot set up TLS with %1"_s.arg(m_caFile)};
    return Result{0, {}};
}

LdapTestClient::Result LdapTestClient::startTls()
{
    if (Result r = open(); !r.ok())
        return r;
    const int rc = ldap_start_tls_s(m_ld, nullptr, nullptr);
    return rc == LDAP_SUCCESS ? Result{0, {}} : lastError(rc);
}

LdapTestClient::Result LdapTestClient::bind(const QString& who, const QString& password)
{
    if (Result r = open(); !r.ok())
        return r;
    // A separate UTF-8 copy, because berval needs a writable pointer and the bytes are overwritten
    // after the call.
    QByteArray secret = password.toUtf8();
    berval cred{};
    cred.bv_val = secret.data();
    cred.bv_len = ber_len_t(secret.size());
    const int rc = ldap_sasl_bind_s(m_ld, who.toUtf8().constData(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    secret.fill('\0');
    return rc == LDAP_SUCCESS ? Result{0, {}} : lastError(rc);
}

// A failing code does not discard entries: those that arrived before, say, a size limit are
// returned, with the code in `result`. Pass `result` to tell a failed search from one that found
// nothing.
QList<LdapTestClient::Entry> LdapTestClient::search(const QString& base, Scope scope, const QString& filter,
                                                    const QStringList& attributes, Result* result)
{
    QList<Entry> entries;
    Result outcome = open();
    if (!outcome.ok()) {
        if (result)
            *result = outcome;
        return entries;
    }
    std::vector<QByteArray> names;
    names.reserve(size_t(attributes.size()));
    for (const QString& a : attributes)
        names.push_back(a.toUtf8());
    // libldap wants a null-terminated array of char pointers. These point into `names`, which is
    // complete by now and must outlive the search.
    std::vector<char*> attrs;
    attrs.reserve(names.size() + 1);
    for (QByteArray& n : names)
        attrs.push_back(n.data());
    attrs.push_back(nullptr);
    const int ldapScope = scope == Scope::Base ? LDAP_SCOPE_BASE
        : scope == Scope::OneLevel             ? LDAP_SCOPE_ONELEVEL
                                               : LDAP_SCOPE_SUBTREE;
    timeval tv = timeout();
    LDAPMessage* res = nullptr;
    const int rc = ldap_search_ext_s(m_ld, base.toUtf8().constData(), ldapScope, filter.toUtf8().constData(),
                                     attributes.isEmpty() ? nullptr : attrs.data(), 0, nullptr, nullptr, &tv, 0, &res);
    // Frees the whole result chain on return. The entries walked below are part of that chain, so
    // they are not freed one by one.
    std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owned(res, ldap_msgfree);
    outcome = rc == LDAP_SUCCESS ? Result{0, {}} : lastError(rc);
    for (LDAPMessage* e = ldap_first_entry(m_ld, res); e; e = ldap_next_entry(m_ld, e)) {
        Entry entry;
        if (char* dn = ldap_get_dn(m_ld, e)) {
            entry.dn = QString::fromUtf8(dn);
            ldap_memfree(dn);
        }
        BerElement* ber = nullptr;
        for (char* a = ldap_first_attribute(m_ld, e, &ber); a; a = ldap_next_attribute(m_ld, e, ber)) {
            // The key is created before the values are read, so has() is true even for an
            // attribute that came back without values.
            QList<QByteArray>& out = entry.values[QString::fromUtf8(a).toLower()];
            if (berval** vals = ldap_get_values_len(m_ld, e, a)) {
                // Lengths come from the berval, not from a terminator, since binary values such as
                // objectSid may contain zero bytes.
                for (berval** v = vals; *v; ++v)
                    out.append(QByteArray((*v)->bv_val, qsizetype((*v)->bv_len)));
                ldap_value_free_len(vals);
            }
            ldap_memfree(a);
        }
        // The cursor is ours to free, but its buffer belongs to the message, hence the 0.
        if (ber)
            ber_free(ber, 0);
        entries.append(entry);
    }
    if (result)
        *result = outcome;
    return entries;
}

// Base scope looks at `dn` alone and the filter matches any entry, so at most one comes back.
LdapTestClient::Entry LdapTestClient::read(const QString& dn, const QStringList& attributes, Result* result)
{
    const QList<Entry> found = search(dn, Scope::Base, u"(objectClass=*)"_s, attributes, result);
    return found.isEmpty() ? Entry{} : found.first();
}

// Sends all changes in one request, which LDAP applies in order and as a whole: if one fails, none
// takes effect.
LdapTestClient::Result LdapTestClient::modify(const QString& dn, const QList<Change>& changes)
{
    if (Result r = open(); !r.ok())
        return r;
    // Storage that outlives the call: values, their berval views and the mods.
    std::vector<QByteArray> names;
    std::vector<std::vector<QByteArray>> data;
    std::vector<std::vector<berval>> views;
    std::vector<std::vector<berval*>> lists;
    // Sized up front because modList keeps the addresses of its elements, which growth would move.
    std::vector<LDAPMod> mods(size_t(changes.size()));
    names.reserve(size_t(changes.size()));
    data.reserve(size_t(changes.size()));
    views.reserve(size_t(changes.size()));
    lists.reserve(size_t(changes.size()));
    std::vector<LDAPMod*> modList;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Change& c = changes.at(i);
        names.push_back(c.attribute.toUtf8());
        data.emplace_back(c.values.begin(), c.values.end());
        views.emplace_back();
        lists.emplace_back();
        // The non-const data() call detaches each copy from the caller's array, so the later wipe
        // leaves the caller's values intact.
        for (QByteArray& v : data.back()) {
            berval b{};
            b.bv_val = v.data();
            b.bv_len = ber_len_t(v.size());
            views.back().push_back(b);
        }
        // A second pass, because adding to the views can move them; their addresses hold only once
        // the list is complete.
        for (berval& b : views.back())
            lists.back().push_back(&b);
        // With no values, the list is just this null: Delete and Replace then remove the whole
        // attribute.
        lists.back().push_back(nullptr);
        LDAPMod& m = mods[size_t(i)];
        // LDAP_MOD_BVALUES tells libldap to read mod_bvalues, with explicit lengths, instead of
        // plain C strings.
        m.mod_op = LDAP_MOD_BVALUES
            | (c.op == Change::Add          ? LDAP_MOD_ADD
                   : c.op == Change::Delete ? LDAP_MOD_DELETE
                                            : LDAP_MOD_REPLACE);
        m.mod_type = names.back().data();
        m.mod_bvalues = lists.back().data();
        modList.push_back(&m);
    }
    modList.push_back(nullptr);
    const int rc = ldap_modify_ext_s(m_ld, dn.toUtf8().constData(), modList.data(), nullptr, nullptr);
    // The values may be passwords, as from unicodePwd(), so the copies are overwritten before
    // their memory is released.
    for (auto& values : data)
        for (QByteArray& v : values)
            v.fill('\0');
    return rc == LDAP_SUCCESS ? Result{0, {}} : lastError(rc);
}

// Writes each UTF-16 unit low byte first: the password a becomes 22 00 61 00 22 00. Characters
// outside the basic plane are two units and so take four bytes.
QByteArray LdapTestClient::unicodePwd(const QString& password)
{
    const QString quoted = u'"' + password + u'"';
    QByteArray out;
    out.reserve(quoted.size() * 2);
    for (const QChar c : quoted) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// The client is local, so its connection closes on return and no bind state carries over to the
// next call.
LdapTestClient::Result bindOnce(const QString& uri, const QString& caFile, const QString& who, const QString& password)
{
    LdapTestClient client(uri, caFile);
    return client.bind(who, password);
}
