// A domain's answers, turned into the workstation's plain questions.
#include "AdWorkstationDirectory.h"

#include "AdDiagnostic.h"
#include "DirectoryNames.h"
#include "LdapConnection.h"
#include "LdapNames.h"
#include "LdapTransport.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace workstation {

namespace {

using ldapclient::Error;

// The entries that log in: user accounts (computers are users too, but have
// no password anyone types).
const QString kUserFilter = u"(&(objectCategory=person)(objectClass=user))"_s;

template<typename T>
DirectoryResult<T> fail(DirectoryOutcome code, const QString& error)
{
    return DirectoryResult<T>::fail(code, error);
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A domain takes a password over TLS only, whatever the address: every URI is
// ldaps://, or ldap:// protected by StartTLS.
QString transportProblem(const QString& uriList, bool startTls)
{
    // An empty result means the whole list may be used; otherwise it is the text for the operator.
    const ldapclient::UriList list = ldapclient::splitUris(uriList);
    if (!list.status.ok())
        return list.status.message;
    for (const QString& uri : list.uris) {
        const bool ldaps = uri.startsWith("ldaps://"_L1, Qt::CaseInsensitive);
        const bool plain = uri.startsWith("ldap://"_L1, Qt::CaseInsensitive);
        if (!ldaps && !(plain && startTls))
            return u"%1 would carry the password unprotected: a domain takes it over ldaps://, or over ldap:// "
                   "with StartTLS."_s.arg(uri);
    }
    return {};
}

// DC=acme,DC=test -> acme.test: the suffix of every account's implicit
// principal name. Empty for a base that is not a domain's.
QString dnsNameOf(const QString& base)
{
    const auto rdns = ldapclient::parseDn(base);
    if (!rdns || rdns->isEmpty())
        return {};
    QStringList labels;
    for (const ldapclient::Rdn& rdn : *rdns) {
        // One level that is not DC spoils the whole: OU=HQ,DC=acme,DC=test gives an empty name,
        // not acme.test.
        if (!sameName(rdn.type, u"DC") || rdn.value.isEmpty())
            return {};
        labels.append(rdn.value);
    }
    return labels.join(u'.');
}

// Answers from its settings where it can and goes to the domain to check a login. It keeps no
// connection between calls: bindAs opens one for itself, and the settings held here do not change
// after construction. dnOfName and dnOfTyped turn the program's names into a DN, and entryOf turns
// a DN back into those names.
class AdWorkstationDirectory final : public WorkstationDirectory
{
public:
    AdWorkstationDirectory(Connection connection, ldapclient::ConnectionOptions options, QString dnsName)
        : m_connection(std::move(connection))
        , m_options(std::move(options))
        , m_dnsName(std::move(dnsName))
    {}

    // The tree the domain's base names, as the server agent names it: DC=acme,DC=example is the tree ACME.
    QString treeName() const override
    {
        const auto rdns = ldapclient::parseDn(m_connection.base);
        return rdns && !rdns->isEmpty() ? rdns->constFirst().value.toUpper() : QString();
    }
    QString location() const override { return m_connection.address; }
    Connection connection() const override { return m_connection; }
    bool findsNamesBeforeLogin() const override { return false; }

    // By its form alone: the domain tells no one who is not logged in whether
    // the entry is there. A wrong name then shows at the login, as a wrong
    // password, which is all the domain says about an unknown account.
    DirectoryResult<DirectoryEntry> resolve(const QString& name) const override
    {
        const QString text = name.trimmed();
        if (text.isEmpty())
            return fail<DirectoryEntry>(DirectoryOutcome::BadName, u"No name was given."_s);
        if (text.contains(u'*'))
            return fail<DirectoryEntry>(DirectoryOutcome::BadName,
                                        u"\"%1\" is a pattern, not the name of one entry."_s.arg(text));
        const auto dn = dnOfName(text);
        if (!dn.ok())
            return fail<DirectoryEntry>(dn.outcome, dn.detail);
        // With no login there is no object to look at, so a CN leaf counts as a user and the
        // display name stays empty.
        return entryOf(dn.value);
    }

    // Takes typed names alone; checkLoginByName sorts out the other forms. The entry that bindAs
    // finds as well is dropped here.
    DirectoryResult<LoginCheck> checkLogin(const QString& typed, const QString& password) const override
    {
        const auto dn = dnOfTyped(typed);
        if (!dn.ok())
            return fail<LoginCheck>(dn.outcome, dn.detail);
        const auto login = bindAs(dn.value, password);
        if (!login.ok())
            return fail<LoginCheck>(login.outcome, login.detail);
        return DirectoryResult<LoginCheck>::done(login.value.check);
    }

    // Sorts the name by its form: a principal name binds as it stands, a typed, dotted or full
    // name becomes a DN first, and a short name gets the domain's suffix.
    DirectoryResult<NamedLogin> checkLoginByName(const QString& name, const QString& password) const override
    {
        using R = DirectoryResult<NamedLogin>;
        const QString text = name.trimmed();
        if (text.isEmpty())
            return R::fail(DirectoryOutcome::BadName, u"No name was given."_s);
        if (text.contains(u'*'))
            return R::fail(DirectoryOutcome::BadName, u"\"%1\" is a pattern, not the name of one user."_s.arg(text));
        if (text.contains(u'@'))
            return bindAs(text, password);
        const bool typedOrDotted = text.contains(u'=') || text.contains(u'.') || text.startsWith(u"DS:"_s);
        if (typedOrDotted) {
            const auto dn = dnOfName(text);
            if (!dn.ok())
                return R::fail(dn.outcome, dn.detail);
            return bindAs(dn.value, password);
        }
        if (m_dnsName.isEmpty())
            return R::fail(DirectoryOutcome::BadName,
                           u"The base %1 is no domain's, so %2 has no principal name; give the typed name."_s.arg(
                               m_connection.base, text));
        return bindAs(text + u'@' + m_dnsName, password);
    }

private:
    // The DN a typed, dotted or full name stands for.
    DirectoryResult<QString> dnOfName(const QString& text) const
    {
        // Full names come first, since the object inside one is read as a typed name, whose equals
        // signs and dots the tests below would catch.
        if (text.startsWith(u"DS:"_s, Qt::CaseInsensitive)) {
            const std::optional<directory::FullName> full = directory::parseFullName(text);
            if (!full || full->object.isEmpty())
                return fail<QString>(DirectoryOutcome::BadName,
                                     u"\"%1\" is not the full name of an entry."_s.arg(text));
            if (!sameName(full->tree, m_connection.tree))
                return fail<QString>(DirectoryOutcome::NotFound,
                                     u"%1 is not in the tree %2."_s.arg(text, m_connection.tree));
            return dnOfTyped(full->object);
        }
        // Tested before the dot: CN=JQUINCE.OU=ORCHARD.O=ACME holds both signs and is a typed
        // name.
        if (text.contains(u'='))
            return dnOfTyped(text);
        if (text.contains(u'.')) {
            QString why;
            const auto dn = ldapclient::treeDottedToDn(directory::withoutLeadingDot(text), m_connection.base,
                                                       m_connection.tree, u"CN", &why);
            if (!dn)
                return fail<QString>(DirectoryOutcome::NotFound,
                                     u"%1 is not a name in the tree %2: %3"_s.arg(text, m_connection.tree, why));
            return DirectoryResult<QString>::done(*dn);
        }
        return fail<QString>(DirectoryOutcome::BadName,
                             u"%1 is a short name: a domain finds it only when that user logs in. Give the typed "
                             "or dotted name."_s.arg(text));
    }

    // CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME -> CN=JQUINCE,OU=ORCHARD,OU=HQ,<base>.
    DirectoryResult<QString> dnOfTyped(const QString& typed) const
    {
        const std::optional<QList<directory::NamePart>> parts = directory::parseTyped(typed);
        // Text that is no typed name names no entry.
        if (!parts || parts->isEmpty())
            return fail<QString>(DirectoryOutcome::NotFound,
                                 u"\"%1\" names no entry: it is not a typed name."_s.arg(typed));
        // The last part must be O with this connection's tree as its value; it stands for the base
        // and is not a level of the DN.
        const directory::NamePart& top = parts->constLast();
        if (top.type != u"O"_s || !sameName(top.value, m_connection.tree))
            return fail<QString>(DirectoryOutcome::NotFound,
                                 u"%1 is not in the tree %2."_s.arg(typed, m_connection.tree));
        // Both forms run from the leaf upwards, so the parts keep their order; the loop stops
        // before the O part.
        QList<ldapclient::Rdn> rdns;
        for (qsizetype i = 0; i + 1 < parts->size(); ++i)
            rdns.append({parts->at(i).type, parts->at(i).value});
        // The name was O=ACME alone, which is the base itself; joining would leave a stray comma
        // in front of it.
        if (rdns.isEmpty())
            return DirectoryResult<QString>::done(m_connection.base);
        return DirectoryResult<QString>::done(ldapclient::dnFromRdns(rdns) + u',' + m_connection.base);
    }

    // The typed and dotted names of an entry below the base.
    DirectoryResult<DirectoryEntry> entryOf(const QString& dn, bool isUser = true, const QString& display = {}) const
    {
        const auto rdns = ldapclient::parseDn(dn);
        const auto baseRdns = ldapclient::parseDn(m_connection.base);
        QString why;
        const auto dotted = ldapclient::dnToTreeDotted(dn, m_connection.base, m_connection.tree, &why);
        if (!rdns || !baseRdns || !dotted)
            return fail<DirectoryEntry>(
                DirectoryOutcome::BadName,
                u"%1 has no name in this program's form: %2"_s.arg(dn, why.isEmpty() ? u"not a DN"_s : why));
        QList<directory::NamePart> parts;
        // Takes the levels in front of the base: CN=JQUINCE,OU=ORCHARD,DC=acme,DC=test with the
        // base DC=acme,DC=test has 4 - 2 = 2 of them, and becomes CN=JQUINCE.OU=ORCHARD.O=ACME
        // once the O part is added. For the base itself the loop does not run and O is the whole
        // name.
        for (qsizetype i = 0; i < rdns->size() - baseRdns->size(); ++i) {
            const QString type = rdns->at(i).type.toUpper();
            if (type != u"CN"_s && type != u"OU"_s)
                return fail<DirectoryEntry>(
                    DirectoryOutcome::BadName,
                    u"%1 has no name in this program's form: each level below the domain must be CN or OU."_s.arg(dn));
            parts.append({type, rdns->at(i).value});
        }
        parts.append({u"O"_s, m_connection.tree});
        // A leaf that is a unit is no user; a CN may be one.
        const bool user = isUser && parts.size() > 1 && parts.first().type == u"CN"_s;
        return DirectoryResult<DirectoryEntry>::done({directory::typedFromParts(parts), *dotted, user, display});
    }

    template<typename T>
    DirectoryResult<T> unreachable(const ldapclient::Status& status) const
    {
        return fail<T>(status.error == Error::InsecureTransport ? DirectoryOutcome::BadSettings
                                                                : DirectoryOutcome::Unavailable,
                       u"The domain controller %1 does not answer: %2"_s.arg(m_connection.address, status.message));
    }

    // One bind as `who` (a DN or a principal name) on a connection of its own,
    // and, when it goes through, the user's entry read on it.
    DirectoryResult<NamedLogin> bindAs(const QString& who, const QString& password) const
    {
        using R = DirectoryResult<NamedLogin>;
        // Filled in step by step and returned at several points; a refusal returns it with the
        // reason in `check` and, for a DN that has a name here, the entry already set.
        NamedLogin login;
        // A DN given names its entry even when the bind says nothing more.
        const bool byDn = who.contains(u'=');
        if (byDn) {
            if (const auto named = entryOf(who); named.ok())
                login.entry = named.value;
        }
        // An empty password would be refused as a wrong one; it is not sent at all.
        if (password.isEmpty())
            return R::done(login);

        // A new connection for each check, so no login runs under the identity an earlier one left
        // behind.
        ldapclient::Connection server;
        if (const ldapclient::Status opened = server.open(m_options); !opened.ok())
            return unreachable<NamedLogin>(opened);
        const ldapclient::BindResult bound = server.simpleBind(who, ldapclient::Secret(password.toUtf8()));
        // Faults of the connection are sorted out before refusals, so an outage is not reported to
        // the user as a wrong password.
        if (bound.status.unavailable())
            return unreachable<NamedLogin>(bound.status);
        if (bound.status.error == Error::InsecureTransport)
            return R::fail(DirectoryOutcome::BadSettings, ldapclient::printable(bound.status.message));
        if (!bound.status.ok()) {
            // WrongCredentials and AccountLocked are the domain's judgement of this login; any
            // other error says nothing about the password and counts as unavailable.
            if (bound.status.error != Error::WrongCredentials && bound.status.error != Error::AccountLocked)
                return unreachable<NamedLogin>(bound.status);
            // Active Directory refuses locked, disabled and expired accounts with the same result
            // code as a wrong password; the difference is in the text of its message, so that text
            // must arrive here unchanged.
            login.check.outcome = outcomeOf(ldapclient::adBindRefusal(bound.status.message));
            return R::done(login);
        }

        // Logged in: the domain now tells who that is.
        ldapclient::SearchRequest request;
        request.attributes = {u"displayName"_s, u"objectClass"_s};
        // By DN the one entry is read where it stands. The filter still applies, so a DN that
        // names a computer brings back no entry and is handled below as no user.
        if (byDn) {
            request.base = who;
            request.scope = ldapclient::Scope::Base;
            request.filter = kUserFilter;
        } else {
            request.base = m_connection.base;
            request.scope = ldapclient::Scope::Subtree;
            // Parentheses or a backslash in the name would otherwise be read as filter syntax and
            // change or break the search.
            const QString value = ldapclient::escapeFilterValue(who);
            const QString account = ldapclient::escapeFilterValue(who.section(u'@', 0, 0));
            const bool implicit = sameName(who.section(u'@', 1), m_dnsName);
            request.filter = implicit
                ? u"(&%1(|(userPrincipalName=%2)(sAMAccountName=%3)))"_s.arg(kUserFilter, value, account)
                : u"(&%1(userPrincipalName=%2))"_s.arg(kUserFilter, value);
        }
        const ldapclient::SearchResult found = server.search(request);
        server.close();
        if (found.status.unavailable())
            return unreachable<NamedLogin>(found.status);
        // NoSuchEntry is let through: it means there is nothing to read under that base, and it
        // ends in the branch for anything but one entry.
        if (found.status.error != Error::NoSuchEntry && !found.status.ok())
            return R::fail(
                DirectoryOutcome::Unavailable,
                u"The domain controller %1 cannot be read: %2"_s.arg(m_connection.address, found.status.message));
        // The account logged in but is no user of this tree (a computer, or
        // an account outside the base): it has no password to check here.
        if (found.entries.size() != 1) {
            login.entry.isUser = false;
            return R::done(login);
        }
        const ldapclient::Entry& entry = found.entries.first();
        const auto named = entryOf(entry.dn, true, entry.value(u"displayName"_s));
        if (!named.ok())
            return R::fail(named.outcome, named.detail);
        login.entry = named.value;
        // The one place that accepts a login, reached after the bind went through and a user entry
        // with a usable name was read.
        login.check.outcome = LoginOutcome::Accepted;
        return R::done(login);
    }

    static LoginOutcome outcomeOf(ldapclient::AdBindRefusal refusal)
    {
        using ldapclient::AdBindRefusal;
        switch (refusal) {
        case AdBindRefusal::LockedOut: return LoginOutcome::IntruderLocked;
        case AdBindRefusal::Disabled: return LoginOutcome::Disabled;
        case AdBindRefusal::PasswordExpired: return LoginOutcome::PasswordExpired;
        case AdBindRefusal::MustChange: return LoginOutcome::MustChange;
        case AdBindRefusal::AccountExpired: return LoginOutcome::AccountExpired;
        // A refusal that does not show the password was right counts as a wrong one.
        case AdBindRefusal::None:
        case AdBindRefusal::WrongPassword:
        case AdBindRefusal::Other: break;
        }
        return LoginOutcome::WrongPassword;
    }

    Connection m_connection;
    // Kept so that bindAs opens its connections with the same servers, StartTLS choice and CA file
    // that openAdDirectory tried.
    ldapclient::ConnectionOptions m_options;
    QString m_dnsName; // acme.test
};

} // namespace

// Checks the settings without the network first, then asks the server which domain it holds, and
// builds the directory when the two agree. No one logs in here, so an error tells about the
// settings or the server and not about a user.
DirectoryResult<std::unique_ptr<WorkstationDirectory>> openAdDirectory(const Connection& connection)
{
    using R = DirectoryResult<std::unique_ptr<WorkstationDirectory>>;
    if (const QString problem = transportProblem(connection.address, connection.startTls); !problem.isEmpty())
        return R::fail(DirectoryOutcome::BadSettings, problem);
    // Tested by itself, so the operator reads which file is at fault instead of a general message
    // about a failed connection.
    if (!connection.caFile.isEmpty() && !QFileInfo(connection.caFile).isReadable())
        return R::fail(DirectoryOutcome::BadSettings, u"The CA file %1 cannot be read."_s.arg(connection.caFile));
    // An empty base is allowed and filled in from the server below; a base given must consist of
    // DC levels alone.
    if (!connection.base.isEmpty() && dnsNameOf(connection.base).isEmpty())
        return R::fail(DirectoryOutcome::BadSettings,
                       u"The base \"%1\" is not a domain's DN (DC=acme,DC=example)."_s.arg(connection.base));

    ldapclient::ConnectionOptions options;
    options.uris = connection.address;
    options.startTls = connection.startTls;
    options.caFile = connection.caFile;
    ldapclient::Connection server;
    if (const ldapclient::Status opened = server.open(options); !opened.ok()) {
        if (opened.error == Error::InvalidInput)
            return R::fail(DirectoryOutcome::BadSettings, opened.message);
        return R::fail(DirectoryOutcome::Unavailable,
                       u"The domain controller %1 cannot be reached: %2. If it answers, check that its "
                       "certificate is signed by a CA in the CA file (or in the system's CA certificates when "
                       "none is given)."_s.arg(connection.address, opened.message));
    }

    // The server's own entry is the one thing a domain tells anyone: its
    // domain, and every naming context it holds.
    ldapclient::SearchRequest request;
    request.base = QString();
    request.scope = ldapclient::Scope::Base;
    request.attributes = {u"defaultNamingContext"_s, u"namingContexts"_s};
    const ldapclient::SearchResult found = server.search(request);
    server.close();
    if (!found.status.ok() || found.entries.isEmpty())
        return R::fail(DirectoryOutcome::Unavailable,
                       u"The domain controller %1 does not say which domain it holds: %2"_s.arg(connection.address,
                                                                                                found.status.message));
    const ldapclient::Entry& root = found.entries.first();
    Connection reached = connection;
    if (reached.base.isEmpty()) {
        reached.base = root.value(u"defaultNamingContext"_s);
        // The server's own answer passes the same test as a base typed in: it must consist of DC
        // levels, so O=ACME would end here.
        if (dnsNameOf(reached.base).isEmpty())
            return R::fail(
                DirectoryOutcome::NoDirectory,
                u"%1 names no domain of its own; give the domain's DN as the base."_s.arg(connection.address));
    } else {
        // The base must be one of the naming contexts itself, not a place below one. sameDn
        // compares them as DNs and not as plain text.
        const QStringList held = root.values(u"namingContexts"_s);
        if (std::none_of(held.begin(), held.end(),
                         [&](const QString& dn) { return ldapclient::sameDn(dn, connection.base); }))
            return R::fail(DirectoryOutcome::NoDirectory,
                           u"The domain controller %1 holds no domain %2."_s.arg(connection.address, connection.base));
    }
    // Worked out before the call below, because that moves `reached` away.
    QString dnsName = dnsNameOf(reached.base);
    return R::done(
        std::make_unique<AdWorkstationDirectory>(std::move(reached), std::move(options), std::move(dnsName)));
}

} // namespace workstation
