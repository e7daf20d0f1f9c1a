// The server's answers, turned into the workstation's plain questions.
//
// Names: the entry cn=HDESK,ou=IT,ou=HQ,o=ACME is the typed name
// CN=HDESK.OU=IT.OU=HQ.O=ACME and the dotted name HDESK.IT.HQ.ACME, as the
// server agent names it. A DN level whose type is not cn, ou or o, or whose
// value holds a ".", has no name in those forms.
#include "LdapWorkstationDirectory.h"

#include "DirectoryNames.h"
#include "LdapConnection.h"
#include "LdapNames.h"
#include "LdapTransport.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace workstation {

namespace {

using ldapclient::Error;

// The object class of the entries that log in, as the server agent has it.
const QString kUserClass = u"inetOrgPerson"_s;
// The value of pwdAccountLockedTime with which an administrator disables an
// account (the password policy's "locked until an administrator unlocks it").
const QString kDisabledValue = u"000001010000Z"_s;

template<typename T>
DirectoryResult<T> fail(DirectoryOutcome code, const QString& error)
{
    return DirectoryResult<T>::fail(code, error);
}

// The error for a server that did not answer a question, or answered with a failure.
DirectoryOutcome errorOf(const ldapclient::Status& status)
{
    switch (status.error) {
    case Error::NoSuchEntry: return DirectoryOutcome::NotFound;
    case Error::InsecureTransport: return DirectoryOutcome::BadSettings;
    case Error::InvalidInput: return DirectoryOutcome::BadName;
    default: return DirectoryOutcome::Unavailable;
    }
}

bool hasClass(const ldapclient::Entry& entry, const QString& objectClass)
{
    const QStringList classes = entry.values(u"objectClass"_s);
    return std::any_of(classes.begin(), classes.end(),
                       [&](const QString& c) { return c.compare(objectClass, Qt::CaseInsensitive) == 0; });
}

class LdapWorkstationDirectory final : public WorkstationDirectory
{
public:
    LdapWorkstationDirectory(Connection connection, ldapclient::ConnectionOptions options,
                             ldapclient::Connection server)
        : m_connection(std::move(connection))
        , m_options(std::move(options))
        , m_server(std::move(server))
    {}

    // The tree the base names, as the server agent names it: o=ACME is the tree ACME.
    QString treeName() const override
    {
        const auto rdns = ldapclient::parseDn(m_connection.base);
        return rdns && !rdns->isEmpty() ? rdns->constLast().value : QString();
    }
    QString location() const override { return m_connection.address; }
    Connection connection() const override { return m_connection; }

    DirectoryResult<DirectoryEntry> resolve(const QString& name) const override
    {
        const QString text = name.trimmed();
        if (text.isEmpty())
            return fail<DirectoryEntry>(DirectoryOutcome::BadName, u"No name was given."_s);
        if (text.contains(u'*'))
            return fail<DirectoryEntry>(DirectoryOutcome::BadName,
                                        u"\"%1\" is a pattern, not the name of one entry."_s.arg(text));

        if (text.startsWith(u"DS:"_s, Qt::CaseInsensitive)) {
            const std::optional<directory::FullName> full = directory::parseFullName(text);
            if (!full || full->object.isEmpty())
                return fail<DirectoryEntry>(DirectoryOutcome::BadName,
                                            u"\"%1\" is not the full name of an entry."_s.arg(text));
            if (full->tree.compare(m_connection.tree, Qt::CaseInsensitive) != 0)
                return fail<DirectoryEntry>(DirectoryOutcome::NotFound,
                                            u"%1 is not in the tree %2."_s.arg(text, m_connection.tree));
            return byTyped(full->object);
        }
        if (text.contains(u'='))
            return byTyped(text);
        if (text.contains(u'.'))
            return byDotted(directory::withoutLeadingDot(text));
        return byShortName(text);
    }

    DirectoryResult<LoginCheck> checkLogin(const QString& typed, const QString& password) const override
    {
        const auto dn = dnOfTyped(typed);
        if (!dn.ok())
            return fail<LoginCheck>(dn.outcome, dn.detail);
        const auto entry = readEntry(dn.value);
        if (!entry.ok())
            return fail<LoginCheck>(entry.outcome, entry.detail);
        // Only users log in; anything else has no password to check.
        if (!hasClass(entry.value, kUserClass))
            return DirectoryResult<LoginCheck>::done({LoginOutcome::WrongPassword});

        // A connection of its own: the bind makes it the user's, and a failed
        // one must not leave the lookups' connection bound to anyone.
        ldapclient::Connection login;
        if (const ldapclient::Status opened = login.open(m_options); !opened.ok())
            return unreachable<LoginCheck>(opened);
        const ldapclient::BindResult bound =
            login.simpleBind(dn.value, ldapclient::Secret(password.toUtf8()), /*askPolicy=*/true);
        login.close();
        LoginCheck check;
        switch (bound.status.error) {
        case Error::None:
            check.outcome = LoginOutcome::Accepted;
            check.mustChange = bound.policy.mustChange;
            check.graceLoginsLeft = bound.policy.graceLoginsLeft;
            return DirectoryResult<LoginCheck>::done(check);
        case Error::WrongCredentials: {
            if (bound.policy.expired) {
                check.outcome = LoginOutcome::PasswordExpired;
                return DirectoryResult<LoginCheck>::done(check);
            }
            // A server whose policy does not report lockouts (olcPPolicyUseLockout
            // off) refuses a locked account as if the password were wrong: the
            // account's lock state, which anyone may search for, tells them apart.
            const auto locked = isLocked(dn.value);
            if (!locked.ok())
                return fail<LoginCheck>(locked.outcome, locked.detail);
            if (!locked.value)
                return DirectoryResult<LoginCheck>::done(check);
            [[fallthrough]];
        }
        case Error::AccountLocked: {
            // The server says "locked" for a disabled account too; the one
            // question its access rules let anyone ask tells them apart.
            const auto disabled = isDisabled(dn.value);
            if (!disabled.ok())
                return fail<LoginCheck>(disabled.outcome, disabled.detail);
            check.outcome = disabled.value ? LoginOutcome::Disabled : LoginOutcome::IntruderLocked;
            return DirectoryResult<LoginCheck>::done(check);
        }
        case Error::InsecureTransport:
            return fail<LoginCheck>(DirectoryOutcome::BadSettings, ldapclient::printable(bound.status.message));
        default: return unreachable<LoginCheck>(bound.status);
        }
    }

private:
    template<typename T>
    DirectoryResult<T> unreachable(const ldapclient::Status& status) const
    {
        return fail<T>(status.error == Error::InsecureTransport ? DirectoryOutcome::BadSettings
                                                                : DirectoryOutcome::Unavailable,
                       u"The directory server %1 does not answer: %2"_s.arg(m_connection.address, status.message));
    }

    // A lookup on the kept anonymous connection; when the server went away
    // since, once more on a new one.
    ldapclient::SearchResult search(const ldapclient::SearchRequest& request) const
    {
        ldapclient::SearchResult result = m_server.search(request);
        if (result.status.serverGone() && m_server.open(m_options).ok())
            result = m_server.search(request);
        return result;
    }

    DirectoryResult<QString> dnOfTyped(const QString& typed) const
    {
        const std::optional<QList<directory::NamePart>> parts = directory::parseTyped(typed);
        // Text that is no typed name names no entry.
        if (!parts || parts->isEmpty())
            return fail<QString>(DirectoryOutcome::NotFound,
                                 u"\"%1\" names no entry: it is not a typed name."_s.arg(typed));
        QList<ldapclient::Rdn> rdns;
        for (const directory::NamePart& part : *parts)
            rdns.append({part.type.toLower(), part.value});
        const QString dn = ldapclient::dnFromRdns(rdns);
        if (ldapclient::isWithin(dn, m_connection.base) != true)
            return fail<QString>(DirectoryOutcome::NotFound,
                                 u"%1 is not within the tree's base %2."_s.arg(typed, m_connection.base));
        return DirectoryResult<QString>::done(dn);
    }

    // The entry at `dn` with its object classes: NotFound when there is none.
    DirectoryResult<ldapclient::Entry> readEntry(const QString& dn) const
    {
        ldapclient::SearchRequest request;
        request.base = dn;
        request.scope = ldapclient::Scope::Base;
        request.attributes = {u"objectClass"_s};
        const ldapclient::SearchResult found = search(request);
        if (found.status.error == Error::NoSuchEntry || (found.status.ok() && found.entries.isEmpty()))
            return fail<ldapclient::Entry>(DirectoryOutcome::NotFound,
                                           u"There is no entry %1 in the tree %2."_s.arg(dn, m_connection.tree));
        if (found.status.unavailable())
            return unreachable<ldapclient::Entry>(found.status);
        if (!found.status.ok())
            return fail<ldapclient::Entry>(errorOf(found.status), found.status.message);
        return DirectoryResult<ldapclient::Entry>::done(found.entries.first());
    }

    DirectoryResult<DirectoryEntry> entryOf(const ldapclient::Entry& entry) const
    {
        QString why;
        const std::optional<QList<ldapclient::Rdn>> rdns = ldapclient::parseDn(entry.dn, &why);
        if (!rdns)
            return fail<DirectoryEntry>(DirectoryOutcome::BadName,
                                        u"The server named an entry %1, which is no DN: %2"_s.arg(entry.dn, why));
        QList<directory::NamePart> parts;
        for (const ldapclient::Rdn& rdn : *rdns) {
            const QString type = rdn.type.toUpper();
            if ((type != u"CN"_s && type != u"OU"_s && type != u"O"_s) || rdn.value.contains(u'.')
                || rdn.value.isEmpty())
                return fail<DirectoryEntry>(
                    DirectoryOutcome::BadName,
                    u"The entry %1 has no name in this program's form: each level must be cn, ou or o, "
                    "and hold no \".\"."_s.arg(entry.dn));
            parts.append({type, rdn.value});
        }
        return DirectoryResult<DirectoryEntry>::done(
            {directory::typedFromParts(parts), directory::dottedFromParts(parts), hasClass(entry, kUserClass)});
    }

    DirectoryResult<DirectoryEntry> byTyped(const QString& typed) const
    {
        const auto dn = dnOfTyped(typed);
        if (!dn.ok())
            return fail<DirectoryEntry>(dn.outcome, dn.detail);
        const auto entry = readEntry(dn.value);
        if (!entry.ok())
            return fail<DirectoryEntry>(entry.outcome, entry.detail);
        return entryOf(entry.value);
    }

    // A user or group (its last level cn), else a unit (ou).
    DirectoryResult<DirectoryEntry> byDotted(const QString& dotted) const
    {
        DirectoryResult<DirectoryEntry> last =
            fail<DirectoryEntry>(DirectoryOutcome::NotFound, u"There is no entry %1."_s.arg(dotted));
        for (const QStringView leaf : {u"cn", u"ou"}) {
            QString why;
            const std::optional<QString> dn = ldapclient::dottedToDn(dotted, m_connection.base, leaf, &why);
            if (!dn)
                return fail<DirectoryEntry>(
                    DirectoryOutcome::NotFound,
                    u"%1 is not a name in the tree %2: %3"_s.arg(dotted, m_connection.tree, why));
            const auto entry = readEntry(*dn);
            if (entry.ok())
                return entryOf(entry.value);
            if (entry.outcome != DirectoryOutcome::NotFound)
                return fail<DirectoryEntry>(entry.outcome, entry.detail);
        }
        return last;
    }

    // The entries whose uid, or whose DN's first level, is the name. An
    // anonymous search sees the uid of every entry but no other value, so in
    // practice it finds users.
    DirectoryResult<DirectoryEntry> byShortName(const QString& name) const
    {
        ldapclient::SearchRequest request;
        request.base = m_connection.base;
        request.scope = ldapclient::Scope::Subtree;
        const QString value = ldapclient::escapeFilterValue(name);
        request.filter = u"(|(uid=%1)(cn=%1))"_s.arg(value);
        request.attributes = {u"objectClass"_s, u"uid"_s};
        const ldapclient::SearchResult found = search(request);
        if (found.status.unavailable())
            return unreachable<DirectoryEntry>(found.status);
        if (!found.status.ok())
            return fail<DirectoryEntry>(errorOf(found.status) == DirectoryOutcome::NotFound
                                            ? DirectoryOutcome::NoDirectory
                                            : errorOf(found.status),
                                        found.status.message);
        QList<ldapclient::Entry> matches;
        for (const ldapclient::Entry& entry : found.entries) {
            const QStringList uids = entry.values(u"uid"_s);
            const auto rdns = ldapclient::parseDn(entry.dn);
            const bool named =
                std::any_of(uids.begin(), uids.end(),
                            [&](const QString& uid) { return uid.compare(name, Qt::CaseInsensitive) == 0; })
                || (rdns && !rdns->isEmpty() && rdns->first().value.compare(name, Qt::CaseInsensitive) == 0);
            if (named)
                matches.append(entry);
        }
        if (matches.isEmpty())
            return fail<DirectoryEntry>(DirectoryOutcome::NotFound,
                                        u"There is no user %1 in the tree %2."_s.arg(name, m_connection.tree));
        if (matches.size() > 1) {
            QStringList names;
            for (const ldapclient::Entry& entry : std::as_const(matches)) {
                const auto named = entryOf(entry);
                names.append(named.ok() ? named.value.dotted : entry.dn);
            }
            return fail<DirectoryEntry>(
                DirectoryOutcome::Ambiguous,
                u"Several entries are named %1 (%2); give the dotted name."_s.arg(name, names.join(u", "_s)));
        }
        return entryOf(matches.first());
    }

    // Whether the account at `dn` has a lock (intruder detection's or the
    // administrator's): a search for the lock's presence, which the server's
    // access rules allow anyone without showing its value. A server that keeps
    // the question to itself finds nothing, and the account counts as unlocked.
    // A lock whose time has run out (a policy with pwdLockoutDuration) stays
    // until the next successful login and still counts as one.
    DirectoryResult<bool> isLocked(const QString& dn) const
    {
        ldapclient::SearchRequest request;
        request.base = dn;
        request.scope = ldapclient::Scope::Base;
        request.filter = u"(pwdAccountLockedTime=*)"_s;
        request.attributes = {u"1.1"_s};
        const ldapclient::SearchResult found = search(request);
        if (found.status.unavailable())
            return unreachable<bool>(found.status);
        if (found.status.error == Error::NoSuchEntry || found.status.error == Error::AccessDenied)
            return DirectoryResult<bool>::done(false);
        if (!found.status.ok())
            return fail<bool>(errorOf(found.status), found.status.message);
        return DirectoryResult<bool>::done(!found.entries.isEmpty());
    }

    // Whether the administrator disabled the account at `dn`: a comparison,
    // which the server's access rules allow anyone for that one value only.
    DirectoryResult<bool> isDisabled(const QString& dn) const
    {
        ldapclient::CompareResult compared = m_server.compare(dn, u"pwdAccountLockedTime"_s, kDisabledValue);
        if (compared.status.serverGone() && m_server.open(m_options).ok())
            compared = m_server.compare(dn, u"pwdAccountLockedTime"_s, kDisabledValue);
        // No lock time at all is no administrative lock; the server may also
        // keep the question to itself, and the lock is then taken as one by
        // intruder detection.
        if (compared.status.error == Error::NoSuchValue || compared.status.error == Error::AccessDenied)
            return DirectoryResult<bool>::done(false);
        if (!compared.status.ok())
            return unreachable<bool>(compared.status);
        return DirectoryResult<bool>::done(compared.matches);
    }

    Connection m_connection;
    ldapclient::ConnectionOptions m_options;
    // For the anonymous lookups; opened again when the server went away.
    mutable ldapclient::Connection m_server;
};

// The server's one naming context, for a connection that names no base.
DirectoryResult<QString> namingContextOf(ldapclient::Connection& server, const QString& uris)
{
    ldapclient::SearchRequest request;
    request.base = QString();
    request.scope = ldapclient::Scope::Base;
    request.attributes = {u"namingContexts"_s};
    const ldapclient::SearchResult found = server.search(request);
    if (!found.status.ok())
        return fail<QString>(
            errorOf(found.status),
            u"The directory server %1 does not say which tree it holds: %2"_s.arg(uris, found.status.message));
    const QStringList contexts =
        found.entries.isEmpty() ? QStringList() : found.entries.first().values(u"namingContexts"_s);
    if (contexts.size() != 1)
        return fail<QString>(
            DirectoryOutcome::BadSettings,
            u"The directory server %1 holds %2 trees (%3); name the base of the one to use."_s.arg(uris)
                .arg(contexts.size())
                .arg(contexts.join(u", "_s)));
    return DirectoryResult<QString>::done(contexts.first());
}

} // namespace

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openLdapDirectory(const Connection& connection)
{
    using R = DirectoryResult<std::unique_ptr<WorkstationDirectory>>;
    // A password goes to the server only where it cannot be read on the way.
    if (const ldapclient::Status safe = ldapclient::checkPasswordTransport(connection.address, connection.startTls);
        !safe.ok())
        return R::fail(DirectoryOutcome::BadSettings, safe.message);
    if (!connection.caFile.isEmpty() && !QFileInfo(connection.caFile).isReadable())
        return R::fail(DirectoryOutcome::BadSettings, u"The CA file %1 cannot be read."_s.arg(connection.caFile));
    if (!connection.base.isEmpty()) {
        QString why;
        if (!ldapclient::parseDn(connection.base, &why))
            return R::fail(DirectoryOutcome::BadSettings,
                           u"The base \"%1\" is not a DN: %2"_s.arg(connection.base, why));
    }

    ldapclient::ConnectionOptions options;
    options.uris = connection.address;
    options.startTls = connection.startTls;
    options.caFile = connection.caFile;
    ldapclient::Connection server;
    if (const ldapclient::Status opened = server.open(options); !opened.ok()) {
        if (opened.error == Error::InvalidInput)
            return R::fail(DirectoryOutcome::BadSettings, opened.message);
        // A TLS handshake that fails looks like a server that is not there.
        const bool tls = connection.startTls || connection.address.contains(u"ldaps://"_s, Qt::CaseInsensitive);
        return R::fail(DirectoryOutcome::Unavailable,
                       u"The directory server %1 cannot be reached: %2%3"_s.arg(
                           connection.address, opened.message,
                           tls ? u". If it answers, check that its certificate is signed by a CA in the CA file "
                                 "(or in the system's CA certificates when none is given)."_s
                               : QString()));
    }

    Connection reached = connection;
    if (reached.base.isEmpty()) {
        const auto base = namingContextOf(server, connection.address);
        if (!base.ok())
            return R::fail(base.outcome, base.detail);
        reached.base = base.value;
    }

    ldapclient::SearchRequest request;
    request.base = reached.base;
    request.scope = ldapclient::Scope::Base;
    request.attributes = {u"1.1"_s};
    const ldapclient::SearchResult found = server.search(request);
    if (found.status.error == Error::NoSuchEntry || (found.status.ok() && found.entries.isEmpty()))
        return R::fail(DirectoryOutcome::NoDirectory,
                       u"The directory server %1 holds no tree %2."_s.arg(connection.address, reached.base));
    if (!found.status.ok())
        return R::fail(DirectoryOutcome::Unavailable,
                       u"The directory server %1 cannot be read: %2"_s.arg(connection.address, found.status.message));
    return R::done(
        std::make_unique<LdapWorkstationDirectory>(std::move(reached), std::move(options), std::move(server)));
}

} // namespace workstation
