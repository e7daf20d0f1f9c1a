#include "DirectoryBackend.h"

#include "AdDiagnostic.h"
#include "AdDirectory.h"
#include "Clock.h"
#include "DirectoryStore.h"
#include "FakeDirectory.h"
#include "LdapConnection.h"
#include "LdapDirectory.h"
#include "LdapNames.h"
#include "LdifImport.h"
#include "SambaDcFixture.h"
#include "SlapdFixture.h"
#include "StoreDirectory.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;
using directory::DirectoryStore;

namespace {

// The demo tree imported once per test run; each backend starts from a copy,
// which is many times faster than importing it again.
QString importedDemoTree(QString* why)
{
    static QTemporaryDir dir;
    static QString path;
    static QString error;
    if (path.isEmpty() && error.isEmpty()) {
        const QString file = dir.filePath(u"demo.kdir"_s);
        const auto imported = directory::importLdif(QStringLiteral(KESTRA_DEMO_LDIF), file);
        if (imported.ok())
            path = file;
        else
            error = dir.isValid() ? imported.error : u"no temporary folder: "_s + dir.errorString();
    }
    if (path.isEmpty())
        *why = error;
    return path;
}

// The SQLite store, imported from the demo tree into a temporary folder.
class StoreBackend final : public DirectoryBackend
{
public:
    static std::unique_ptr<DirectoryBackend> make(QString* why)
    {
        auto b = std::make_unique<StoreBackend>();
        return b->open(why) ? std::move(b) : nullptr;
    }

    AgentDirectory& directory() override { return *m_directory; }

    bool hasPassword(const QString& dotted, const QString& password) override
    {
        const auto verified = m_store->verifyPassword(dotted, password);
        return verified.ok() && *verified.value;
    }

    // The mark a workstation's login reads.
    std::optional<bool> toldToChange(const QString& dotted, const QString& password) override
    {
        const auto u = m_store->findByDotted(dotted);
        if (!hasPassword(dotted, password) || !u.ok())
            return std::nullopt;
        const auto state = m_store->accountState(u.value->id);
        return state.ok() ? std::optional<bool>(state.value->passwordMustChange) : std::nullopt;
    }

    bool grantHelpdeskRights(const QString& user, const QString& subtree) override
    {
        const auto u = m_store->findByDotted(user);
        const auto s = m_store->findByDotted(subtree);
        return u.ok() && s.ok() && m_store->grantHelpdeskRights(u.value->id, s.value->id).ok();
    }

    bool setValues(const QString& dotted, const QString& attribute, const QStringList& values) override
    {
        const auto u = m_store->findByDotted(dotted);
        return u.ok() && m_store->setValues(u.value->id, attribute.toLower(), values).ok();
    }

private:
    bool open(QString* why)
    {
        if (!m_dir.isValid()) {
            *why = u"no temporary folder: "_s + m_dir.errorString();
            return false;
        }
        const QString path = m_dir.filePath(u"demo.kdir"_s);
        const QString imported = importedDemoTree(why);
        if (imported.isEmpty())
            return false;
        if (!QFile::copy(imported, path)) {
            *why = u"cannot copy %1 to %2"_s.arg(imported, path);
            return false;
        }
        auto opened = DirectoryStore::open(path, DirectoryStore::Mode::ReadWrite);
        if (!opened.ok()) {
            *why = opened.error;
            return false;
        }
        m_store.emplace(std::move(*opened.value));
        m_directory = std::make_unique<StoreDirectory>(*m_store);
        return true;
    }

    QTemporaryDir m_dir;
    std::optional<DirectoryStore> m_store;
    std::unique_ptr<StoreDirectory> m_directory;
};

// The in-memory fake holding the demo tree.
class FakeBackend final : public DirectoryBackend
{
public:
    static std::unique_ptr<DirectoryBackend> make(QString* why)
    {
        std::unique_ptr<FakeDirectory> fake = demoFakeDirectory(why);
        return fake ? std::make_unique<FakeBackend>(std::move(fake)) : nullptr;
    }

    explicit FakeBackend(std::unique_ptr<FakeDirectory> fake)
        : m_fake(std::move(fake))
    {}

    AgentDirectory& directory() override { return *m_fake; }

    bool hasPassword(const QString& dotted, const QString& password) override
    {
        return !password.isEmpty() && m_fake->password(dotted) == password;
    }

    bool grantHelpdeskRights(const QString& user, const QString& subtree) override
    {
        if (!m_fake->account(user))
            return false;
        m_fake->grantHelpdeskRights(user, subtree);
        return true;
    }

private:
    std::unique_ptr<FakeDirectory> m_fake;
};

// A real slapd holding the demo tree in LDAP form (data/ldap/demo-tree.ldif),
// reached as kestrad reaches it. One server serves the whole run; each new
// backend puts its data back as it was loaded.
class LdapBackend final : public DirectoryBackend
{
public:
    static std::unique_ptr<DirectoryBackend> make(QString* why)
    {
        static SlapdFixture slapd;
        if (!(slapd.dir().isEmpty() ? slapd.start(why) : slapd.reset(why)))
            return nullptr;
        auto b = std::make_unique<LdapBackend>(slapd);
        const DirectoryResult<> connected = b->m_directory.connect();
        if (!connected.ok()) {
            *why = connected.detail;
            return nullptr;
        }
        return b;
    }

    explicit LdapBackend(SlapdFixture& slapd)
        : m_slapd(slapd)
        , m_directory(settings(slapd), m_clock)
    {}

    AgentDirectory& directory() override { return m_directory; }

    // A real login: a bind as the user.
    bool hasPassword(const QString& dotted, const QString& password) override
    {
        const auto dn = ldapclient::dottedToDn(dotted, m_slapd.base());
        ldapclient::Connection connection;
        return dn && connection.open(local()).ok()
            && connection.simpleBind(*dn, ldapclient::Secret(password.toUtf8())).status.ok();
    }

    // A bind that asks for the password policy's state: pwdReset makes it say
    // "change after reset".
    std::optional<bool> toldToChange(const QString& dotted, const QString& password) override
    {
        const auto dn = ldapclient::dottedToDn(dotted, m_slapd.base());
        ldapclient::Connection connection;
        if (!dn || !connection.open(local()).ok())
            return std::nullopt;
        const ldapclient::BindResult bound =
            connection.simpleBind(*dn, ldapclient::Secret(password.toUtf8()), true);
        if (!bound.status.ok())
            return std::nullopt;
        return bound.policy.mustChange;
    }

    bool setPolicyValue(const QString& policy, const QString& attribute, const QString& value) override
    {
        ldapclient::Connection admin;
        return admin.open(local()).ok() && admin.bindExternal().ok()
            && admin.modify(policy, {{ldapclient::Modification::Op::Replace, attribute, {value}}}).ok();
    }

    // As the server's administrator: kestraHelpdeskOver on the user.
    bool grantHelpdeskRights(const QString& user, const QString& subtree) override
    {
        ldapclient::Connection admin;
        if (!admin.open(local()).ok() || !admin.bindExternal().ok())
            return false;
        const auto userDn = ldapclient::dottedToDn(user, m_slapd.base());
        std::optional<QString> subtreeDn;
        for (const QStringView type : {u"ou", u"cn", u"o"}) {
            const auto dn = ldapclient::dottedToDn(subtree, m_slapd.base(), type);
            ldapclient::SearchRequest probe;
            probe.base = dn.value_or(QString());
            probe.scope = ldapclient::Scope::Base;
            if (dn && !subtreeDn && admin.search(probe).status.ok())
                subtreeDn = dn;
        }
        if (!userDn || !subtreeDn)
            return false;
        using Op = ldapclient::Modification::Op;
        const ldapclient::Status auxiliary = admin.modify(*userDn, {{Op::Add, u"objectClass"_s, {u"kestraAccount"_s}}});
        return (auxiliary.ok() || auxiliary.error == ldapclient::Error::ValueExists)
            && admin.modify(*userDn, {{Op::Add, u"kestraHelpdeskOver"_s, {*subtreeDn}}}).ok();
    }

    bool setValues(const QString& dotted, const QString& attribute, const QStringList& values) override
    {
        ldapclient::Connection admin;
        const auto dn = ldapclient::dottedToDn(dotted, m_slapd.base());
        return dn && admin.open(local()).ok() && admin.bindExternal().ok()
            && admin.modify(*dn, {{ldapclient::Modification::Op::Replace, attribute, values}}).ok();
    }

private:
    static LdapDirectorySettings settings(const SlapdFixture& slapd)
    {
        LdapDirectorySettings s;
        s.connection.uris = slapd.ldapiUri();
        s.base = slapd.base();
        s.bindDn = slapd.agentDn();
        s.bindPasswordFile = slapd.agentPasswordFile();
        s.defaultPolicy = slapd.defaultPolicy();
        return s;
    }
    ldapclient::ConnectionOptions local() const
    {
        ldapclient::ConnectionOptions o;
        o.uris = m_slapd.ldapiUri();
        return o;
    }

    SlapdFixture& m_slapd;
    SystemClock m_clock;
    LdapDirectory m_directory;
};

// A real Samba domain controller holding the demo tree in AD form
// (data/demo-ad.ldif), reached as kestrad reaches it: over LDAPS as the agent's
// account, helpdesk reach from the groups HELPDESK (the whole tree) and
// SALES-HELPDESK (SALES). One server serves the whole run; a new backend gets a
// fresh copy of the domain when the one before changed it, unless all it
// changed were groups' members: those are put back as they were on the copy,
// and checked to be so, which takes far less than starting a copy.
class AdBackend final : public DirectoryBackend
{
public:
    static std::unique_ptr<DirectoryBackend> make(QString* why)
    {
        static SambaDcFixture samba;
        // Every write raises the domain's highest USN; a wrong password does
        // not (badPwdCount is not replicated), so the backend notes those itself.
        static qint64 cleanUsn = -1;
        static bool wrongBinds = false;
        // Every copy starts as the same template: its groups are read once.
        static std::optional<Memberships> asMade;
        bool fresh = false;
        if (!samba.isRunning()) {
            if (!samba.start(why))
                return nullptr;
            fresh = true;
        } else if (wrongBinds) {
            if (!samba.restart(why))
                return nullptr;
            fresh = true;
        } else if (const qint64 usn = highestUsn(samba); usn != cleanUsn) {
            if (asMade && putMembershipsBack(samba, cleanUsn, *asMade)) {
                cleanUsn = highestUsn(samba);
            } else {
                if (!samba.restart(why))
                    return nullptr;
                fresh = true;
            }
        }
        auto b = std::make_unique<AdBackend>(samba, wrongBinds);
        const DirectoryResult<> connected = b->m_directory.connect();
        if (!connected.ok()) {
            *why = connected.detail;
            return nullptr;
        }
        if (fresh) {
            // The agent's first login on a copy writes its lastLogonTimestamp.
            wrongBinds = false;
            cleanUsn = highestUsn(samba);
            if (!asMade)
                asMade = memberships(samba);
        }
        return b;
    }

    AdBackend(SambaDcFixture& samba, bool& wrongBinds)
        : m_samba(samba)
        , m_wrongBinds(wrongBinds)
        , m_directory(settings(samba), m_clock)
    {}

    AgentDirectory& directory() override { return m_directory; }

    // A real login: a bind as the user. A password that must be changed, or
    // one of a locked or disabled account, is refused with a code that says
    // the password itself was right.
    bool hasPassword(const QString& dotted, const QString& password) override
    {
        const auto dn = ldapclient::treeDottedToDn(dotted, m_samba.baseDn(), u"ACME");
        ldapclient::Connection connection;
        if (!dn || !connection.open(options(m_samba)).ok())
            return false;
        const ldapclient::BindResult bound = connection.simpleBind(*dn, ldapclient::Secret(password.toUtf8()));
        if (bound.status.ok())
            return true;
        m_wrongBinds = true;
        return ldapclient::adPasswordWasRight(ldapclient::adBindRefusal(bound.status.message));
    }

    // A bind with a password that must be changed is refused with "data 773".
    std::optional<bool> toldToChange(const QString& dotted, const QString& password) override
    {
        const auto dn = ldapclient::treeDottedToDn(dotted, m_samba.baseDn(), u"ACME");
        ldapclient::Connection connection;
        if (!dn || !connection.open(options(m_samba)).ok())
            return std::nullopt;
        const ldapclient::BindResult bound = connection.simpleBind(*dn, ldapclient::Secret(password.toUtf8()));
        if (bound.status.ok())
            return false;
        m_wrongBinds = true;
        if (ldapclient::adBindRefusal(bound.status.message) == ldapclient::AdBindRefusal::MustChange)
            return true;
        return std::nullopt;
    }

    bool setPolicyValue(const QString& policy, const QString& attribute, const QString& value) override
    {
        return asAdministrator(m_samba, [&](ldapclient::Connection& admin) {
            return admin
                .modify(policy.isEmpty() ? m_samba.baseDn() : policy,
                        {{ldapclient::Modification::Op::Replace, attribute, {value}}})
                .ok();
        });
    }

    // Rights come from groups: the one configured for the subtree.
    bool grantHelpdeskRights(const QString& user, const QString& subtree) override
    {
        const auto userDn = ldapclient::treeDottedToDn(user, m_samba.baseDn(), u"ACME");
        for (const AdDirectorySettings::HelpdeskGroup& h : settings(m_samba).helpdeskGroups) {
            if (userDn && h.subtree.compare(subtree, Qt::CaseInsensitive) == 0)
                return asAdministrator(m_samba, [&](ldapclient::Connection& admin) {
                    return admin.modify(h.group, {{ldapclient::Modification::Op::Add, u"member"_s, {*userDn}}}).ok();
                });
        }
        return false;
    }

    // As the domain's administrator; employeeNumber is the domain's employeeID.
    // A value already there is not written again: the domain stays as it was
    // made, and the next backend need not start a fresh copy.
    bool setValues(const QString& dotted, const QString& attribute, const QStringList& values) override
    {
        const QString name = attribute.compare(u"employeeNumber"_s, Qt::CaseInsensitive) == 0 ? u"employeeID"_s
                                                                                                : attribute;
        const auto dn = ldapclient::treeDottedToDn(dotted, m_samba.baseDn(), u"ACME"_s);
        return dn && asAdministrator(m_samba, [&](ldapclient::Connection& admin) {
                   ldapclient::SearchRequest read;
                   read.base = *dn;
                   read.scope = ldapclient::Scope::Base;
                   read.attributes = {name};
                   const ldapclient::SearchResult found = admin.search(read);
                   if (found.status.ok() && !found.entries.isEmpty() && found.entries.first().values(name) == values)
                       return true;
                   return admin.modify(*dn, {{ldapclient::Modification::Op::Replace, name, values}}).ok();
               });
    }

    static AdDirectorySettings settings(const SambaDcFixture& samba)
    {
        AdDirectorySettings s;
        s.connection = options(samba);
        s.base = samba.baseDn();
        s.tree = u"ACME"_s;
        s.bindName = samba.agentName();
        s.bindPasswordFile = samba.agentPasswordFile();
        s.helpdeskGroups = {{u"ACME"_s, u"CN=HELPDESK,OU=IT,OU=HQ,"_s + samba.baseDn()},
                            {u"SALES.ACME"_s, u"CN=SALES-HELPDESK,OU=SALES,"_s + samba.baseDn()}};
        return s;
    }

private:
    static ldapclient::ConnectionOptions options(const SambaDcFixture& samba)
    {
        ldapclient::ConnectionOptions o;
        o.uris = samba.uri();
        o.caFile = samba.caFile();
        return o;
    }
    template<typename F>
    static bool asAdministrator(const SambaDcFixture& samba, F&& f)
    {
        ldapclient::Connection admin;
        return admin.open(options(samba)).ok()
            && admin.simpleBind(samba.adminName(), ldapclient::Secret(samba.adminPassword().toUtf8())).status.ok()
            && f(admin);
    }

    // The domain's groups as they are (every attribute, by DN in lower case)
    // and the groups of every entry (memberOf, in the order read).
    struct Memberships
    {
        QHash<QString, QMap<QString, QStringList>> groups;
        QHash<QString, QStringList> memberOf;
    };

    static std::optional<Memberships> memberships(const SambaDcFixture& samba)
    {
        Memberships m;
        const bool read = asAdministrator(samba, [&](ldapclient::Connection& admin) {
            ldapclient::SearchRequest groups;
            groups.base = samba.baseDn();
            groups.filter = u"(objectClass=group)"_s;
            groups.pageSize = 500;
            ldapclient::SearchRequest all;
            all.base = samba.baseDn();
            all.attributes = {u"memberOf"_s};
            all.pageSize = 500;
            const ldapclient::SearchResult g = admin.search(groups);
            const ldapclient::SearchResult a = admin.search(all);
            if (!g.status.ok() || !a.status.ok() || g.entries.isEmpty())
                return false;
            for (const ldapclient::Entry& e : g.entries)
                m.groups.insert(e.dn.toLower(), e.attributes);
            for (const ldapclient::Entry& e : a.entries)
                m.memberOf.insert(e.dn.toLower(), e.values(u"memberOf"_s));
            return true;
        });
        return read ? std::optional<Memberships>(std::move(m)) : std::nullopt;
    }

    // The attributes of a group but those a change of its members moves.
    static QMap<QString, QStringList> apartFromMembers(QMap<QString, QStringList> attributes)
    {
        for (const QString& name : {u"member"_s, u"usnchanged"_s, u"whenchanged"_s})
            attributes.remove(name);
        return attributes;
    }

    // When every entry changed since `since`, in any naming context, is a
    // group that differs from `asMade` in its members alone, writes those
    // back and checks that the groups, and the groups of every entry they
    // named, are again exactly as made. False, having perhaps written some,
    // for anything else: then only a fresh copy will do.
    static bool putMembershipsBack(const SambaDcFixture& samba, qint64 since, const Memberships& asMade)
    {
        return asAdministrator(samba, [&](ldapclient::Connection& admin) {
            ldapclient::SearchRequest root;
            root.scope = ldapclient::Scope::Base;
            root.attributes = {u"namingContexts"_s};
            const ldapclient::SearchResult contexts = admin.search(root);
            if (!contexts.status.ok() || contexts.entries.isEmpty())
                return false;
            QList<ldapclient::Entry> changed;
            for (const QString& context : contexts.entries.first().values(u"namingContexts"_s)) {
                ldapclient::SearchRequest recent;
                recent.base = context;
                recent.filter = u"(uSNChanged>=%1)"_s.arg(since + 1);
                recent.pageSize = 500;
                const ldapclient::SearchResult found = admin.search(recent);
                if (!found.status.ok())
                    return false;
                changed += found.entries;
            }
            if (changed.isEmpty())
                return false; // a change this cannot see
            QSet<QString> named;
            for (const ldapclient::Entry& e : std::as_const(changed)) {
                const auto made = asMade.groups.constFind(e.dn.toLower());
                if (made == asMade.groups.cend() || apartFromMembers(e.attributes) != apartFromMembers(*made))
                    return false;
                const QStringList members = made->value(u"member"_s);
                for (const QString& dn : members + e.values(u"member"_s))
                    named.insert(dn.toLower());
                if (e.values(u"member"_s) != members
                    && !admin.modify(e.dn, {{ldapclient::Modification::Op::Replace, u"member"_s, members}}).ok())
                    return false;
            }
            for (const ldapclient::Entry& e : std::as_const(changed)) {
                ldapclient::SearchRequest again;
                again.base = e.dn;
                again.scope = ldapclient::Scope::Base;
                const ldapclient::SearchResult now = admin.search(again);
                if (!now.status.ok() || now.entries.size() != 1
                    || now.entries.first().attributes.value(u"member"_s)
                        != asMade.groups.value(e.dn.toLower()).value(u"member"_s))
                    return false;
            }
            for (const QString& dn : std::as_const(named)) {
                ldapclient::SearchRequest groups;
                groups.base = dn;
                groups.scope = ldapclient::Scope::Base;
                groups.attributes = {u"memberOf"_s};
                const ldapclient::SearchResult now = admin.search(groups);
                const auto made = asMade.memberOf.constFind(dn);
                if (!now.status.ok() || now.entries.size() != 1 || made == asMade.memberOf.cend()
                    || now.entries.first().values(u"memberOf"_s) != *made)
                    return false;
            }
            return true;
        });
    }

    static qint64 highestUsn(const SambaDcFixture& samba)
    {
        qint64 usn = -2;
        asAdministrator(samba, [&](ldapclient::Connection& admin) {
            ldapclient::SearchRequest root;
            root.scope = ldapclient::Scope::Base;
            root.attributes = {u"highestCommittedUSN"_s};
            const ldapclient::SearchResult found = admin.search(root);
            if (found.status.ok() && !found.entries.isEmpty())
                usn = found.entries.first().value(u"highestCommittedUSN"_s).toLongLong();
            return true;
        });
        return usn;
    }

    SambaDcFixture& m_samba;
    bool& m_wrongBinds;
    SystemClock m_clock;
    AdDirectory m_directory;
};

} // namespace

// The fake starts as a copy of the demo tree read through the store's binding,
// so both answer the same tables; from then on it is on its own.
std::unique_ptr<FakeDirectory> demoFakeDirectory(QString* why)
{
    const std::unique_ptr<DirectoryBackend> source = StoreBackend::make(why);
    if (!source)
        return nullptr;
    auto fake = std::make_unique<FakeDirectory>();
    const DirectoryResult<> copied = fake->copyFrom(source->directory(), u"ACME"_s);
    if (!copied.ok()) {
        *why = u"copying the demo tree: "_s + copied.detail;
        return nullptr;
    }
    return fake;
}

QList<BackendMaker> directoryBackends()
{
    return {
        {"fake", &FakeBackend::make},
        {"store", &StoreBackend::make},
        {"ldap", &LdapBackend::make},
        {"ad", &AdBackend::make},
    };
}

QList<BackendMaker> directoryBackends(const QList<QByteArray>& names)
{
    const QList<BackendMaker> all = directoryBackends();
    QList<BackendMaker> chosen;
    for (const QByteArray& name : names) {
        const auto found =
            std::find_if(all.cbegin(), all.cend(), [&](const BackendMaker& b) { return name == b.name; });
        if (found == all.cend())
            qFatal("no directory backend is named %s", name.constData());
        chosen.append(*found);
    }
    return chosen;
}
