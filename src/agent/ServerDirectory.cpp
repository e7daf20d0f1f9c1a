// The part of the agent's directories on a directory server that every kind
// of server shares.
#include "ServerDirectory.h"

#include "AgentConfig.h"
#include "Clock.h"
#include "DottedNames.h"
#include "FindKeys.h"
#include "LdapNames.h"
#include "LdapTime.h"
#include "LdapTransport.h"
#include "TextRules.h"

#include <QFileInfo>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;
using ldapclient::Entry;
using ldapclient::Error;
using ldapclient::Scope;
using ldapclient::SearchRequest;
using ldapclient::SearchResult;
using ldapclient::Status;
using protocol::hasName;
using protocol::isWithinAny;
using protocol::sameName;
using serverdir::failure;
using serverdir::rdnValue;
using serverdir::untypedName;

// Finds users, groups and subtrees by LDAP searches under one base DN and answers in dotted names.
// A name goes through dnOf, subtreeDn or a filter search to an entry, and dottedOf turns the
// entry's DN back into a dotted name, remembering the pair in m_knownDns for later lookups. What
// depends on the kind of server comes from m_naming and from calls such as mapDottedToDn,
// callerFilter and lockAttributes. ServerSettings works before that: read takes each setting,
// complete checks them together, and open attaches the replicas and connects. The lock functions
// at the end do nothing on replicas until setReplicas has been given some.
ServerDirectory::ServerDirectory(serverdir::BindSettings bind, Naming naming, const Clock& clock)
    : m_naming(std::move(naming))
    , m_clock(clock)
    , m_connection(bind, clock)
    , m_bind(std::move(bind))
{}

// ---- The connection.

SearchResult ServerDirectory::read(const SearchRequest& request)
{
    return m_connection.read(request);
}

// changing() runs before the request goes out, so it takes effect even when the write then fails.
// The replica resets in resetIntruderLockoutEverywhere call modify on their own connections and do
// not pass through here.
Status ServerDirectory::write(const QString& dn, const QList<ldapclient::Modification>& changes,
                              const QList<ldapclient::Control>& controls)
{
    changing();
    return m_connection.write(dn, changes, controls);
}

// The answer is Unsupported rather than a plain false, so that a caller can tell "cannot say" from
// "was not applied".
DirectoryResult<bool> ServerDirectory::ticketApplied(const QString&)
{
    return DirectoryResult<bool>::fail(DirectoryOutcome::Unsupported,
                                       u"%1 keeps no record of requests"_s.arg(m_naming.label));
}

qint64 ServerDirectory::clockMs() const
{
    return m_clock.monotonicMs();
}

// Reads one entry by its DN. A missing entry, or one the filter does not match, comes back as
// Failed with `what` in the text, not as NotFound as in entryByDotted; a server that cannot be
// reached is reported through failure() instead.
DirectoryResult<Entry> ServerDirectory::readOne(const QString& dn, const QString& filter, const QStringList& attributes,
                                                const QString& what)
{
    using R = DirectoryResult<Entry>;
    SearchRequest request;
    request.base = dn;
    request.scope = Scope::Base;
    request.filter = filter;
    request.attributes = attributes;
    const SearchResult found = read(request);
    if (found.status.unavailable())
        return failure<Entry>(found.status, false);
    if (!found.status.ok() || found.entries.isEmpty())
        return R::fail(DirectoryOutcome::Failed,
                       u"%1 cannot be read%2"_s.arg(
                           what, found.status.ok() ? u" (no such entry)"_s : u": "_s + found.status.message));
    return R::done(found.entries.first());
}

// ---- Names.

std::optional<QString> ServerDirectory::dnOf(const QString& dotted) const
{
    // A remembered DN goes before a computed one: the mapping below is given no entry type, so it
    // cannot know that the name belongs to a unit or group, while the remembered DN came from a
    // real entry.
    const QString known = m_knownDns.value(dotted.toUpper());
    if (!known.isEmpty())
        return known;
    return mapDottedToDn(dotted, QString());
}

std::optional<QString> ServerDirectory::dottedOf(const QString& dn)
{
    auto dotted = mapDnToDotted(dn);
    if (dotted) {
        // A name handed out comes back in a later call: its DN is kept, so that
        // a unit or group is not taken for a user's name, and a user in a
        // container that is no unit is found.
        if (m_knownDns.size() > 100000)
            m_knownDns.clear();
        // The key is upper case because dnOf and subtreeDn look it up that way. A second DN with
        // the same dotted name replaces the first. After a clear, dnOf falls back to the computed
        // DN and subtreeDn to its probes until the names are seen again.
        m_knownDns.insert(dotted->toUpper(), dn);
    }
    return dotted;
}

std::optional<QString> ServerDirectory::subtreeDn(const QString& dotted)
{
    const QString known = m_knownDns.value(dotted.toUpper());
    if (!known.isEmpty())
        return known;
    // The top of the tree stands for the search base itself, so it is answered without a probe.
    if (sameName(dotted, m_naming.top))
        return m_naming.base;
    // A dotted name does not say what kind of entry it names: try the kinds a
    // subtree may be.
    for (const QString& type : m_naming.subtreeTypes) {
        // The types are tried in the order m_naming lists them and the first entry that exists
        // wins. A name that cannot be mapped at all ends the search at once.
        const auto dn = mapDottedToDn(dotted, type);
        if (!dn)
            return std::nullopt;
        SearchRequest probe;
        probe.base = *dn;
        probe.scope = Scope::Base;
        // "1.1" asks the server for no attributes: the probe needs the entry's DN and nothing
        // else.
        probe.attributes = {u"1.1"_s};
        const SearchResult found = read(probe);
        if (found.status.ok() && !found.entries.isEmpty()) {
            // Called for its side effect: it remembers the DN, so the next lookup of this subtree
            // needs no probes. The DN returned is the server's own spelling, not the computed one.
            dottedOf(found.entries.first().dn);
            return found.entries.first().dn;
        }
    }
    return std::nullopt;
}

// Works in two steps: first a read of the DN that the name maps to, then, for kinds where
// findsByFirstLevel() holds, a search of the whole base for the first part of the name. The filter
// applies in both, so an entry of the wrong kind counts as not found.
DirectoryResult<Entry> ServerDirectory::entryByDotted(const QString& dotted, const QString& filter,
                                                      const QStringList& attributes)
{
    using R = DirectoryResult<Entry>;
    const auto dn = dnOf(dotted);
    if (!dn)
        return R::fail(DirectoryOutcome::NotFound, u"%1 is not a name in the tree %2"_s.arg(dotted, m_naming.top));
    SearchRequest request;
    request.base = *dn;
    request.scope = Scope::Base;
    request.filter = filter;
    request.attributes = attributes;
    SearchResult found = read(request);
    if (found.status.ok() && !found.entries.isEmpty()) {
        dottedOf(found.entries.first().dn);
        return R::done(found.entries.first());
    }
    // NoSuchEntry and InvalidInput say no more than that the computed DN leads nowhere, so the
    // lookup may go on. Any other error ends it here; otherwise a server failure would be reported
    // as a missing user.
    if (!found.status.ok() && found.status.error != Error::NoSuchEntry && found.status.error != Error::InvalidInput)
        return failure<Entry>(found.status, false);
    if (!findsByFirstLevel())
        return R::fail(DirectoryOutcome::NotFound, u"there is no such entry as %1"_s.arg(dotted));

    // Not an entry in units all the way up: its first level by name, anywhere.
    request.base = m_naming.base;
    request.scope = Scope::Subtree;
    // For JSMITH.SALES.ACME this looks for cn=JSMITH below the base. The value is escaped so that
    // characters with a meaning in filters are taken literally.
    request.filter = u"(&%1(cn=%2))"_s.arg(filter, ldapclient::escapeFilterValue(dotted.section(u'.', 0, 0)));
    found = read(request);
    if (!found.status.ok())
        return failure<Entry>(found.status, false);
    // Several entries may share the first level in different containers, so the full dotted name
    // of each is compared. An entry with no dotted name is passed over.
    for (const Entry& e : found.entries) {
        const auto name = dottedOf(e.dn);
        if (name && sameName(*name, dotted))
            return R::done(e);
    }
    return R::fail(DirectoryOutcome::NotFound, u"there is no such entry as %1"_s.arg(dotted));
}

// Takes a dotted name, a principal name (with "@", for users where the kind has such an attribute)
// or a bare name. Dotted names go to entryByDotted; the other two are searched under the whole
// base and must come down to exactly one entry.
DirectoryResult<Entry> ServerDirectory::entryByName(const QString& name, const QString& filter,
                                                    const QStringList& attributes, bool user)
{
    using R = DirectoryResult<Entry>;
    const QString text = untypedName(name);
    if (text.isEmpty() || text.contains(u'*'))
        return R::fail(DirectoryOutcome::NotFound, u"\"%1\" names no single entry"_s.arg(name));
    // The "@" test comes before the dot test, so j.smith@acme is looked up as a principal and not
    // split at its dot.
    const bool principal = user && !m_naming.principalAttribute.isEmpty() && text.contains(u'@');
    if (!principal && text.contains(u'.'))
        return entryByDotted(text, filter, attributes);

    const QString nameAttribute = user ? m_naming.userNameAttribute : m_naming.groupNameAttribute;
    const QString value = ldapclient::escapeFilterValue(text);
    SearchRequest request;
    request.base = m_naming.base;
    if (principal)
        request.filter = u"(&%1(%2=%3))"_s.arg(filter, m_naming.principalAttribute, value);
    else if (nameAttribute.isEmpty())
        request.filter = u"(&%1(cn=%2))"_s.arg(filter, value);
    else
        request.filter = u"(&%1(|(%2=%3)(cn=%3)))"_s.arg(filter, nameAttribute, value);
    QStringList wanted = attributes;
    // The check of the results below reads the login name, so that attribute must be asked for
    // even when the caller did not want it. "1.1" means no attributes and has to go once a real
    // one is requested: {"1.1"} becomes just the name attribute.
    if (!nameAttribute.isEmpty() && !wanted.contains(u"*"_s) && !wanted.contains(nameAttribute)) {
        wanted.removeAll(u"1.1"_s);
        wanted.append(nameAttribute);
    }
    request.attributes = wanted;
    const SearchResult found = read(request);
    if (!found.status.ok())
        return failure<Entry>(found.status, false);
    // cn holds other names as well: only the name of the entry itself (or its
    // login name) counts.
    QList<Entry> named;
    for (const Entry& e : found.entries) {
        // A principal hit is taken as the server matched it. For a bare name, the RDN value or one
        // of the login names must equal the text; a match on some further cn value is dropped.
        if (principal || sameName(rdnValue(e.dn), text)
            || (!nameAttribute.isEmpty() && hasName(e.values(nameAttribute), text)))
            named.append(e);
    }
    if (named.isEmpty())
        return R::fail(DirectoryOutcome::NotFound, u"there is nothing named %1"_s.arg(text));
    // Two entries with the same name are refused rather than one being picked, since the caller
    // may go on to change the entry. The text carries the count, so the operator can see that a
    // fuller name is needed.
    if (named.size() > 1)
        return R::fail(DirectoryOutcome::NotFound, u"%1 entries have the name %2"_s.arg(named.size()).arg(text));
    // Besides refusing an entry that cannot be named, this remembers its DN, so that a later dnOf
    // with the dotted name leads back to this same entry.
    if (!dottedOf(named.first().dn))
        return R::fail(DirectoryOutcome::NotFound, u"%1 has no dotted name"_s.arg(named.first().dn));
    return R::done(named.first());
}

// The caller needs the entry's DN alone, hence "1.1". `principal` must be the result of the same
// test that entryByName makes, or the name would take another route there.
DirectoryResult<Entry> ServerDirectory::exactUser(const QString& name, bool principal)
{
    return principal ? entryByName(name, m_naming.userFilter, {u"1.1"_s}, true)
                     : entryByDotted(name, m_naming.userFilter, {u"1.1"_s});
}

DirectoryResult<QString> ServerDirectory::resolveUser(const QString& name)
{
    const auto e = entryByName(name, m_naming.userFilter, {u"1.1"_s}, true);
    if (!e.ok())
        return DirectoryResult<QString>::failedAs(e);
    return DirectoryResult<QString>::done(dottedOf(e.value.dn).value_or(QString()));
}

// ---- Searches.

QStringList ServerDirectory::outermostScopes(const QStringList& dns)
{
    // Keeps the scopes that lie in no other one, so that no part of the tree is searched twice.
    // For example ou=a,o=x together with o=x and O=X leaves o=x alone.
    QStringList outer;
    for (const QString& scope : dns) {
        // An equal DN does not count as an outer one; otherwise two equal scopes could rule each
        // other out and both be lost. A pair that cannot be compared counts as separate, so the
        // scope stays.
        const bool inner = std::any_of(dns.cbegin(), dns.cend(), [&](const QString& other) {
            return !ldapclient::sameDn(other, scope) && ldapclient::isWithin(scope, other).value_or(false);
        });
        const bool again =
            std::any_of(outer.cbegin(), outer.cend(), [&](const QString& o) { return ldapclient::sameDn(o, scope); });
        if (!inner && !again)
            outer.append(scope);
    }
    return outer;
}

QStringList ServerDirectory::narrowedScopes(const QStringList& scopes, const QString& container)
{
    // Gives the overlap of each scope with the container. With the container ou=s,o=x, the scope
    // o=x becomes the container, ou=a,ou=s,o=x stays as it is, and ou=b,o=x is dropped. The
    // container can appear more than once; outermostScopes removes the repeats.
    QStringList narrowed;
    for (const QString& scope : scopes) {
        if (ldapclient::isWithin(container, scope).value_or(false))
            narrowed.append(container);
        else if (ldapclient::isWithin(scope, container).value_or(false))
            narrowed.append(scope);
    }
    return narrowed;
}

void ServerDirectory::sortAndLimit(QStringList& names, int limit, bool* more)
{
    // Sorting comes before cutting, so the names kept are the first in alphabetical order and not
    // the first the server sent. `more` is set but never cleared here, so a truncation noted
    // earlier survives. Three names with a limit of 2 leave two and set it.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUpper() < b.toUpper(); });
    if (names.size() > limit) {
        names.resize(std::max(limit, 0));
        *more = true;
    }
}

DirectoryResult<UserMatches> ServerDirectory::searchUsers(const QString& pattern, const QStringList& subtrees,
                                                          int limit)
{
    return collectUsers(pattern, subtrees, limit);
}

DirectoryResult<bool> ServerDirectory::anyUserMatches(const QString& pattern)
{
    // One name is enough for a yes or no, but the limit cannot be 0: collectUsers would then drop
    // the match and the answer would be false. The top of the tree as subtree makes the search
    // cover the whole base.
    const auto found = collectUsers(pattern, {m_naming.top}, 1);
    if (!found.ok())
        return DirectoryResult<bool>::failedAs(found);
    return DirectoryResult<bool>::done(!found.value.names.isEmpty());
}

// Finds users by one of three kinds of pattern: a principal name, a dotted name or a bare name.
// Without a wildcard the first two go through exactUser; the rest search each scope with a rough
// server filter and then test each entry here.
DirectoryResult<UserMatches> ServerDirectory::collectUsers(const QString& patternText, const QStringList& subtrees,
                                                           int limit)
{
    using R = DirectoryResult<UserMatches>;
    const QString text = untypedName(patternText);
    // An empty list of subtrees finds nothing; it does not mean the whole tree.
    if (text.isEmpty() || subtrees.isEmpty() || protocol::hasControlCharacters(text))
        return R::done({});
    const bool principal = !m_naming.principalAttribute.isEmpty() && text.contains(u'@');
    const bool dotted = !principal && text.contains(u'.');
    const bool wildcard = text.contains(u'*');

    // An exact name finds at most one user.
    if ((dotted || principal) && !wildcard) {
        const auto e = exactUser(text, principal);
        // Here a missing user is an empty result, not an error. Other failures are passed on, so
        // that an unreachable server does not look like an unknown name.
        if (!e.ok())
            return e.outcome == DirectoryOutcome::NotFound ? R::done({}) : R::failedAs(e);
        const QString name = dottedOf(e.value.dn).value_or(QString());
        UserMatches matches;
        // A user outside the subtrees is answered exactly like one who does not exist.
        if (!name.isEmpty() && isWithinAny(name, subtrees) && limit > 0)
            matches.names.append(name);
        return R::done(matches);
    }

    // Where to look: the subtrees, narrowed to the unit a dotted pattern ends
    // in, none inside another.
    QStringList scopes;
    for (const QString& s : subtrees) {
        if (const auto dn = subtreeDn(s))
            scopes.append(*dn);
    }
    if (dotted) {
        // The container is what follows the first dot after the last star. In J*.SALES.ACME the
        // star is at 0-based position 1 and the dot at 2, which gives SALES.ACME. In J.SAL* no dot
        // follows, so the scopes are not narrowed.
        const qsizetype dot = text.indexOf(u'.', text.lastIndexOf(u'*'));
        if (dot >= 0) {
            const auto container = subtreeDn(text.mid(dot + 1));
            if (!container)
                return R::done({});
            scopes = narrowedScopes(scopes, *container);
        }
    }
    scopes = outermostScopes(scopes);

    // The server narrows by the user's own names where the pattern allows; the
    // pattern itself is matched here.
    QString nameFilter;
    if (principal) {
        nameFilter = u"(%1=%2)"_s.arg(m_naming.principalAttribute, ldapclient::filterPattern(text));
    } else if (!dotted) {
        nameFilter = u"(|(%1=%2)(cn=%2))"_s.arg(m_naming.userNameAttribute, ldapclient::filterPattern(text));
    } else {
        // J*.SALES.ACME sends cn=J*, JSMITH.*.ACME sends cn=JSMITH, and *SMITH.ACME has no fixed
        // start and sends no name filter. The filter may let too much through, since the
        // expression below decides, but it must not leave out an entry that the pattern matches.
        const QString first = text.left(text.indexOf(u'.'));
        if (!first.contains(u'*'))
            nameFilter = u"(cn=%1)"_s.arg(ldapclient::escapeFilterValue(first));
        else if (const QString prefix = text.left(text.indexOf(u'*')); !prefix.isEmpty())
            nameFilter = u"(cn=%1*)"_s.arg(ldapclient::escapeFilterValue(prefix));
    }
    const QRegularExpression expression = serverdir::wildcardExpression(text);

    UserMatches matches;
    QStringList names;
    QList<Entry> matched;
    QSet<QString> seen;
    for (const QString& scope : std::as_const(scopes)) {
        SearchRequest request;
        request.base = scope;
        request.filter = u"(&%1%2)"_s.arg(m_naming.userFilter, nameFilter);
        request.attributes = searchAttributes(wildcard);
        const SearchResult found = read(request);
        if (!found.status.ok()) {
            // A scope may have vanished since its DN was remembered; it then holds no users and
            // the others still count. Any other error discards the names gathered so far, because
            // a partial list would look complete.
            if (found.status.error == Error::NoSuchEntry)
                continue;
            return failure<UserMatches>(found.status, false);
        }
        matches.more = matches.more || found.truncated;
        for (const Entry& e : found.entries) {
            if (seen.contains(e.dn.toLower()))
                continue;
            seen.insert(e.dn.toLower());
            const auto name = dottedOf(e.dn);
            // The scopes decide where the server looks; whether a user belongs to the subtrees is
            // decided on the dotted name.
            if (!name || !isWithinAny(*name, subtrees))
                continue;
            bool match = false;
            if (principal) {
                match = expression.match(e.value(m_naming.principalAttribute)).hasMatch();
            } else if (dotted) {
                match = expression.match(*name).hasMatch();
            } else {
                // One matching name is enough: the RDN value or any of the login names.
                match = expression.match(rdnValue(e.dn)).hasMatch();
                for (const QString& login : e.values(m_naming.userNameAttribute))
                    match = match || expression.match(login).hasMatch();
            }
            if (match) {
                names.append(*name);
                if (!wildcard)
                    matched.append(e);
            }
        }
    }
    // The entries are handed over before the limit is applied, so they may be more than the names
    // returned. Wildcard searches keep none.
    if (!wildcard)
        keepFound(matched);
    sortAndLimit(names, limit, &matches.more);
    matches.names = names;
    return R::done(matches);
}

// ---- The settings every directory server kind shares.

const QStringList ServerSettings::kKeys{
    u"ldap_uri"_s,      u"ldap_base"_s,          u"ldap_bind_dn"_s, u"ldap_bind_password_file"_s,
    u"ldap_starttls"_s, u"ldap_ca_file"_s,       u"tree"_s,         u"ldap_network_timeout"_s,
    u"ldap_timeout"_s,  u"ldap_retry_seconds"_s, u"ldap_replicas"_s, u"ldap_replica_timeout"_s,
};

// Takes one setting. It returns false, with the reason in `why`, just for a value that cannot be
// used; a name it does not know also returns true and changes nothing. Whether the settings fit
// together is left to complete.
bool ServerSettings::read(const QString& name, const QString& value, const QDir& dir, QString* why)
{
    const QString key = name.toLower();
    if (key == "ldap_uri"_L1) {
        uris = value;
    } else if (key == "ldap_base"_L1) {
        base = value;
    } else if (key == "ldap_bind_dn"_L1) {
        bindName = value;
    } else if (key == "ldap_bind_password_file"_L1) {
        bindPasswordFile = config::resolvePath(dir, value);
    } else if (key == "ldap_starttls"_L1) {
        bool ok = false;
        startTls = config::parseYesNo(value, &ok);
        if (!ok) {
            *why = u"expected yes or no."_s;
            return false;
        }
    } else if (key == "ldap_ca_file"_L1) {
        caFile = config::resolvePath(dir, value);
    } else if (key == "ldap_replicas"_L1) {
        replicas = value;
    } else if (key == "ldap_replica_timeout"_L1) {
        // An inquiry waits this long at most for the replicas, on top of its own wait.
        bool ok = false;
        const double s = value.toDouble(&ok);
        if (!ok || !(s >= 0.1 && s <= 5)) {
            *why = u"expected a number of seconds from 0.1 to 5."_s;
            return false;
        }
        replicaTimeoutMs = qRound(s * 1000);
    } else if (key == "ldap_network_timeout"_L1 || key == "ldap_timeout"_L1) {
        // The two together stay well inside the program's 15 s wait.
        const double most = key == "ldap_timeout"_L1 ? 8 : 4;
        bool ok = false;
        const double s = value.toDouble(&ok);
        // The upper limits are 8 s for ldap_timeout and 4 s for ldap_network_timeout, 12 s in sum.
        // Raising either one uses up the margin below the 15 s.
        if (!ok || !(s >= 0.1 && s <= most)) {
            *why = u"expected a number of seconds from 0.1 to %1."_s.arg(most);
            return false;
        }
        (key == "ldap_timeout"_L1 ? timeoutMs : networkTimeoutMs) = qRound(s * 1000);
    } else if (key == "ldap_retry_seconds"_L1) {
        bool ok = false;
        const int s = value.toInt(&ok);
        if (!ok || s < 1 || s > 3600) {
            *why = u"expected a whole number of seconds from 1 to 3600."_s;
            return false;
        }
        retryMs = s * 1000;
    } else if (key == "tree"_L1) {
        if (!protocol::isValidTreeName(value)) {
            *why = u"a tree name has 1 to 32 bytes and no spaces, dots, backslashes or control characters."_s;
            return false;
        }
        tree = value;
    }
    return true;
}

// Returns the first problem as text, or an empty string when the settings can be used. Call it
// after the last read, since it judges the values together and fills in `tree` when that was not
// set. The pointers in `moreDns` must not be null; rules.checkBase may be left unset.
QString ServerSettings::complete(const Rules& rules, const QList<std::pair<QString, const QString*>>& moreDns)
{
    const QString& kind = rules.kind;
    if (uris.isEmpty())
        return u"directory is %1 but ldap_uri is not set."_s.arg(kind);
    // Every bind sends a password: refuse a URI that would carry it in the clear.
    const ldapclient::Status transport = rules.checkTransport(uris, startTls);
    if (!transport.ok())
        return u"ldap_uri: "_s + transport.message;
    if (!replicas.trimmed().isEmpty()) {
        const ldapclient::UriList list = ldapclient::splitUris(replicas);
        if (!list.status.ok())
            return u"ldap_replicas: "_s + list.status.message;
        // The agent binds to each replica as it does to ldap_uri.
        const ldapclient::Status replicaTransport = rules.checkTransport(replicas, startTls);
        if (!replicaTransport.ok())
            return u"ldap_replicas: "_s + replicaTransport.message;
    }
    QList<std::pair<QString, const QString*>> dns{{u"ldap_base"_s, &base}};
    dns += moreDns;
    // A name such as agent@acme is no DN and skips the DN checks where the kind binds by
    // principal. An empty name has no "@", so it is still checked and reported as not set.
    if (!rules.bindByPrincipal || !bindName.contains(u'@'))
        dns.append({u"ldap_bind_dn"_s, &bindName});
    for (const auto& [name, dn] : std::as_const(dns)) {
        QString why;
        if (dn->isEmpty())
            return u"directory is %1 but %2 is not set."_s.arg(kind, name);
        // An empty DN may parse without an error yet has no parts, so it is refused separately;
        // `why` is empty then and the word "empty" stands in for it.
        if (!ldapclient::parseDn(*dn, &why) || ldapclient::parseDn(*dn)->isEmpty())
            return u"%1: %2."_s.arg(name, why.isEmpty() ? u"empty"_s : why);
    }
    if (rules.checkBase) {
        if (QString wrong = rules.checkBase(base); !wrong.isEmpty())
            return u"ldap_base: "_s + wrong;
    }
    if (bindPasswordFile.isEmpty())
        return u"directory is %1 but ldap_bind_password_file is not set."_s.arg(kind);
    if (!QFileInfo(bindPasswordFile).isFile())
        return u"the bind password file %1 does not exist."_s.arg(bindPasswordFile);
    if (config::readableByOthers(bindPasswordFile))
        return u"the bind password file %1 may be read by others than its owner; "
               "make it readable by its owner only (chmod 600)."_s.arg(bindPasswordFile);
    if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
        return u"the CA file %1 cannot be read."_s.arg(caFile);
    // A tree name from the settings wins over the derived one. This comes after the DN checks, so
    // treeOfBase gets a base that is known to parse.
    if (tree.isEmpty()) {
        tree = rules.treeOfBase(base);
        if (!protocol::isValidTreeName(tree))
            return u"ldap_base: %1 gives no tree name; set tree."_s.arg(base);
    }
    return {};
}

serverdir::BindSettings ServerSettings::bind() const
{
    serverdir::BindSettings b;
    b.connection.uris = uris;
    b.connection.startTls = startTls;
    b.connection.caFile = caFile;
    b.connection.networkTimeoutMs = networkTimeoutMs;
    b.connection.operationTimeoutMs = timeoutMs;
    b.bindName = bindName;
    // The path of the password file is passed on, not the password, so these settings hold no
    // secret themselves.
    b.bindPasswordFile = bindPasswordFile;
    b.retryPeriodMs = retryMs;
    return b;
}

QString ServerSettings::describe(const QString& what) const
{
    const QString where = u"%1 %2, base %3, tree %4"_s.arg(what, uris, base, tree);
    return replicas.trimmed().isEmpty() ? where : where + u", replicas "_s + replicas.simplified();
}

// Has three endings: connected, not reachable now (a warning, and the directory is still handed
// over), or refused (an error and no directory). A caller has to look at `error` before using
// `directory`.
OpenedDirectory ServerSettings::open(std::unique_ptr<ServerDirectory> directory, const Words& words) const
{
    OpenedDirectory opened;
    // The URI list was checked in complete, so its status is not looked at again here. complete
    // must therefore have succeeded before this is called.
    if (!replicas.trimmed().isEmpty())
        directory->setReplicas(ldapclient::splitUris(replicas).uris, replicaTimeoutMs);
    const DirectoryResult<> connected = directory->connect();
    if (connected.outcome == DirectoryOutcome::Unavailable) {
        // The server may come later: every request tries again, and is
        // answered with the reason until it does.
        opened.warnings.append(
            u"%1 cannot be reached now; serving goes on and tries again: %2"_s.arg(words.server, connected.detail));
    } else if (!connected.ok()) {
        opened.error = u"%1 cannot be used: %2"_s.arg(words.directory, connected.detail);
        return opened;
    }
    opened.where = describe(words.what);
    opened.directory = std::move(directory);
    return opened;
}

QString ServerSettings::lastRdnValue(const QString& base)
{
    // For ou=people,o=acme this gives "acme", and an empty string when the base does not parse or
    // has no parts.
    const auto rdns = ldapclient::parseDn(base);
    return rdns && !rdns->isEmpty() ? rdns->constLast().value : QString();
}

QString ServerSettings::firstRdnValueUpper(const QString& base)
{
    // For ou=people,o=acme this gives "PEOPLE", and an empty string in the same cases as
    // lastRdnValue.
    const auto rdns = ldapclient::parseDn(base);
    return rdns && !rdns->isEmpty() ? rdns->constFirst().value.toUpper() : QString();
}

// ---- Finding users by telephone number, mail address, full name or employee
// number: the server's filter and its indexes do the matching; here only the
// subtrees, the names and the limit.

DirectoryResult<UserMatches> ServerDirectory::findUsers(CallerKey key, const QString& value,
                                                        const QStringList& subtrees, int limit)
{
    using R = DirectoryResult<UserMatches>;
    // Telephone numbers are turned into a search key first; for the other kinds, spaces are
    // trimmed and runs of them reduced to one. callerFilter and callerMatches both get this same
    // text.
    const QString text = key == CallerKey::Telephone ? directory::find::key(directory::find::Kind::Telephone, value)
                                                     : value.simplified();
    const QString filter = callerFilter(key, text);
    // An empty filter means that this kind of server cannot search by the key. It is tested before
    // the value, so an unsupported key is reported as such even when the value is empty.
    if (filter.isEmpty())
        return R::fail(DirectoryOutcome::Unsupported, {});
    // A value of nothing but stars and spaces would match every user who has the attribute, so it
    // finds nobody.
    if (subtrees.isEmpty() || QString(text).remove(u'*').trimmed().isEmpty())
        return R::done({});
    QStringList scopes;
    for (const QString& s : subtrees) {
        if (const auto dn = subtreeDn(s))
            scopes.append(*dn);
    }
    UserMatches matches;
    QStringList names;
    QSet<QString> seen;
    for (const QString& scope : outermostScopes(scopes)) {
        SearchRequest request;
        request.base = scope;
        request.filter = u"(&%1%2)"_s.arg(m_naming.userFilter, filter);
        request.attributes = callerAttributes(key);
        const SearchResult found = read(request);
        if (!found.status.ok()) {
            if (found.status.error == Error::NoSuchEntry)
                continue;
            return failure<UserMatches>(found.status, false);
        }
        matches.more = matches.more || found.truncated;
        for (const Entry& e : found.entries) {
            if (seen.contains(e.dn.toLower()))
                continue;
            seen.insert(e.dn.toLower());
            const auto name = dottedOf(e.dn);
            if (name && isWithinAny(*name, subtrees) && callerMatches(key, text, e))
                names.append(*name);
        }
    }
    sortAndLimit(names, limit, &matches.more);
    matches.names = names;
    return R::done(matches);
}

// ---- Lists of accounts: one paged search per scope with the kind's filter;
// what each entry shows is the kind's.

DirectoryResult<AccountList> ServerDirectory::listEntries(const AccountListQuery& query, const QString& filter,
                                                          const QStringList& attributes, const ListedEntry& describe)
{
    using R = DirectoryResult<AccountList>;
    // The subtree is looked up just to tell an unknown one from one without matching accounts; the
    // search itself runs over query.scopes.
    if (!subtreeDn(query.subtree))
        return R::fail(DirectoryOutcome::NotFound, u"no such subtree"_s);
    QStringList scopes;
    for (const QString& s : query.scopes) {
        if (const auto dn = subtreeDn(s))
            scopes.append(*dn);
    }
    AccountList list;
    QSet<QString> seen;
    for (const QString& scope : outermostScopes(scopes)) {
        SearchRequest request;
        request.base = scope;
        // `filter` is placed inside the "and" as it stands, so it must be empty or made of
        // complete terms in parentheses.
        request.filter = u"(&"_s + m_naming.userFilter + filter + u')';
        request.attributes = attributes;
        request.pageSize = 500;
        const SearchResult found = read(request);
        // Any failed scope fails the whole list, a missing one included, unlike in collectUsers
        // and findUsers.
        if (!found.status.ok())
            return failure<AccountList>(found.status, false);
        for (const Entry& e : found.entries) {
            if (seen.contains(e.dn.toLower()))
                continue;
            seen.insert(e.dn.toLower());
            const auto dotted = dottedOf(e.dn);
            if (!dotted)
                continue;
            const auto listed = describe(e);
            if (!listed.ok())
                return R::failedAs(listed);
            // describe has three answers: a failure ends the whole list, an empty value leaves
            // this entry out, and a value lists it. The dotted name is filled in afterwards and
            // replaces whatever describe put there.
            if (!listed.value)
                continue;
            list.users.append(*listed.value);
            list.users.last().dotted = *dotted;
        }
    }
    std::sort(list.users.begin(), list.users.end(),
              [](const ListedUser& a, const ListedUser& b) { return a.dotted.toUpper() < b.dotted.toUpper(); });
    if (list.users.size() > query.limit) {
        list.users.resize(std::max(query.limit, 0));
        list.more = true;
    }
    return R::done(list);
}

// Marks which of the two expiry times belong in the list and returns false when neither does, with
// `when` left empty. Both times may be missing.
bool ServerDirectory::markExpiry(ListedUser& user, const AccountListQuery& query,
                                 const std::optional<QDateTime>& password, const std::optional<QDateTime>& account,
                                 bool passwordExpiredAlready)
{
    const bool expired = query.kind == protocol::ListKind::Expired;
    const QDateTime now = QDateTime::fromString(query.now, u"yyyy-MM-dd hh:mm:ss"_s);
    const QDateTime until = QDateTime::fromString(query.until, u"yyyy-MM-dd hh:mm:ss"_s);
    const auto listed = [&](const std::optional<QDateTime>& t) {
        // With now at 10:00 and until at 12:00, a time of 10:00 counts as expired, 10:01 to 12:00
        // as expiring, and 12:01 as neither. The two lists therefore never share a time.
        return t && (expired ? *t <= now : *t > now && *t <= until);
    };
    // A password known to be expired without a time counts in the expired list alone. If no time
    // is listed for the account either, `when` stays empty although the user is listed.
    user.passwordExpires = (passwordExpiredAlready && expired) || listed(password);
    user.accountExpires = listed(account);
    std::optional<QDateTime> first;
    if (listed(password))
        first = password;
    // The earlier of the listed times is shown: a password at 11:00 and an account at 10:30 give
    // 10:30. A time that is not listed takes no part, even if it is earlier.
    if (user.accountExpires && (!first || *account < *first))
        first = account;
    user.when = first ? ldapclient::localTimeText(*first) : QString();
    return user.passwordExpires || user.accountExpires;
}

// ---- The replicas: lock state where it lives.

void ServerDirectory::setReplicas(const QStringList& uris, int timeoutMs)
{
    // An empty list removes the replicas, which turns the two functions below off. The replicas
    // use the bind settings of the working server but a timeout of their own.
    m_replicas = uris.isEmpty() ? nullptr : std::make_unique<serverdir::ReplicaServers>(uris, m_bind, timeoutMs);
}

// Adds what the replicas know to an account already read from the working server. It can add a
// lock or raise the count of attempts but takes nothing back.
void ServerDirectory::addReplicaLocks(DirectoryAccount& account, const QString& dn)
{
    const QStringList attributes = lockAttributes();
    if (!m_replicas || attributes.isEmpty())
        return;
    using Reply = serverdir::ReplicaServers::Reply;
    const QList<Reply> replies = m_replicas->onEach([dn, attributes](ldapclient::Connection& c) {
        Reply reply;
        SearchRequest request;
        request.base = dn;
        request.scope = Scope::Base;
        request.attributes = attributes;
        SearchResult found = c.search(request);
        reply.status = found.status;
        if (found.status.ok() && !found.entries.isEmpty())
            reply.entry = found.entries.constFirst();
        return reply;
    });
    for (const Reply& r : replies) {
        // An entry a replica does not hold yet is not locked there.
        if (!r.answered || (!r.status.ok() && r.status.error != Error::NoSuchEntry)) {
            // No usable answer is recorded as unknown, so that a lock on that server is not
            // silently reported as absent.
            account.lockUnknownOn.append(r.uri);
            continue;
        }
        if (!r.entry)
            continue;
        const ServerLock lock = lockOf(*r.entry);
        if (lock.locked) {
            account.lockedOn.append(r.uri);
            account.lockedByIntruder = true;
        }
        // The highest count is kept, not the sum: 2 on the working server with 3 and 1 on the
        // replicas gives 3. A count of 0 does not fill in a missing value.
        if (lock.attempts > account.intruderAttempts.value_or(0))
            account.intruderAttempts = lock.attempts;
    }
}

// Clears the lock on the working server and then on each replica. The result is ok even when some
// servers failed: its value lists those where the lock was not confirmed cleared, and is empty
// when there are none, so callers must read the list as well as the outcome.
DirectoryResult<QStringList> ServerDirectory::resetIntruderLockoutEverywhere(const QString& dotted,
                                                                             const QString& ticket)
{
    using R = DirectoryResult<QStringList>;
    const LockResetRule rule = lockResetRule();
    // This is decided before anything has been changed, so a caller may still fall back to
    // resetIntruderLockout alone.
    if (!m_replicas || !rule)
        return R::fail(DirectoryOutcome::Unsupported, {});
    // The working server first, as a reset anywhere else is made: a lost
    // compare-and-swap is tried once more on the value as it is now.
    DirectoryResult<> working = resetIntruderLockout(dotted, ticket);
    if (working.outcome == DirectoryOutcome::Conflict)
        working = resetIntruderLockout(dotted, ticket);
    const std::optional<QString> dn = dnOf(untypedName(dotted));
    // When the user is not found or has no DN there is nothing to address on the replicas, and the
    // working server's outcome is the whole answer.
    if (working.outcome == DirectoryOutcome::NotFound || !dn)
        return working.ok() ? R::done({}) : R::failedAs(working);

    using Reply = serverdir::ReplicaServers::Reply;
    const QStringList attributes = lockAttributes();
    const QList<Reply> replies = m_replicas->onEach([dn = *dn, attributes, rule](ldapclient::Connection& c) {
        Reply reply;
        SearchRequest request;
        request.base = dn;
        request.scope = Scope::Base;
        request.attributes = attributes;
        // The value read is the value removed; when someone else changed it
        // in between (a new lockout, or the reset made elsewhere arriving
        // by replication), it is read again once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SearchResult found = c.search(request);
            reply.status = found.status;
            if (!found.status.ok() || found.entries.isEmpty())
                return reply;
            reply.entry = found.entries.constFirst();
            // The rule builds the change from the entry just read. When it gives none there is
            // nothing to clear, and the reply keeps its ok status with `changed` unset.
            const std::optional<LockReset> reset = rule(*reply.entry);
            if (!reset)
                return reply;
            reply.status = c.modify(dn, reset->changes, reset->controls);
            if (reply.status.ok()) {
                reply.changed = true;
                return reply;
            }
            // NoSuchValue means the value read is no longer there, which is the one case worth
            // another round. If the second round ends the same way, the error stays in the reply
            // and the replica is listed as not cleared.
            if (reply.status.error != Error::NoSuchValue)
                return reply;
        }
        return reply;
    });

    QStringList notTaken;
    QStringList why;
    if (!working.ok()) {
        // Without a current connection there is no single URI to name, so the configured list is
        // shown instead.
        const QString where = m_connection.uri().isEmpty() ? m_bind.connection.uris : m_connection.uri();
        notTaken.append(where);
        why.append(u"%1: %2"_s.arg(where, working.detail));
    }
    for (const Reply& r : replies) {
        // The connection may have been lost after the change was sent, so the text claims neither
        // success nor failure. A replica that does not hold the entry falls through all the
        // branches and is not mentioned.
        if (!r.answered) {
            notTaken.append(r.uri);
            why.append(r.status.message + u"; it is not known whether the lock was cleared there"_s);
        } else if (!r.status.ok() && r.status.error != Error::NoSuchEntry) {
            notTaken.append(r.uri);
            why.append(u"%1: %2"_s.arg(r.uri, r.status.message));
        } else if (r.changed) {
            why.append(u"cleared on %1"_s.arg(r.uri));
        }
    }
    // Nowhere at all: the working server's failure is the answer, as without replicas.
    if (!working.ok() && notTaken.size() == replies.size() + 1)
        return R::failedAs(working);
    R result = R::done(notTaken);
    // The detail holds successes as well as failures, so it can be filled even when the list of
    // servers is empty.
    result.detail = why.join(u"; "_s);
    return result;
}
