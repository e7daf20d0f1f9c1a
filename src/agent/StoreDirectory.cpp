// Binds the agent's requests to the directory store: names, rights, the
// attribute lines of an inquiry, and the changes.
#include "StoreDirectory.h"

#include "DirectoryNames.h"

using namespace Qt::StringLiterals;
using directory::EntryClass;
using directory::ErrorCode;

namespace {

AgentDirectory::Answer fromStatus(const directory::Status& s)
{
    switch (s.code) {
    case ErrorCode::None: return {};
    case ErrorCode::NotFound:
    case ErrorCode::Ambiguous: return {AgentDirectory::Outcome::NotFound, s.error};
    case ErrorCode::NotApplicable: return {AgentDirectory::Outcome::NotApplicable, s.error};
    case ErrorCode::InvalidInput:
    case ErrorCode::PasswordTooShort: return {AgentDirectory::Outcome::Refused, s.error};
    default: return {AgentDirectory::Outcome::Failed, s.error};
    }
}

QString flag(bool on)
{
    return on ? u"TRUE"_s : u"FALSE"_s;
}

// True when `dotted` is `subtree` or lies below it (names compare without case).
bool within(const QString& dotted, const QString& subtree)
{
    if (dotted.compare(subtree, Qt::CaseInsensitive) == 0)
        return true;
    return dotted.size() > subtree.size() + 1 && dotted.at(dotted.size() - subtree.size() - 1) == u'.'
        && QStringView(dotted).right(subtree.size()).compare(subtree, Qt::CaseInsensitive) == 0;
}

} // namespace

StoreDirectory::StoreDirectory(directory::DirectoryStore& store)
    : m_store(store)
{}

bool StoreDirectory::inOneTransaction(const std::function<bool()>& work, QString* why)
{
    bool ran = false;
    const directory::Status s = m_store.transaction([&] {
        ran = true;
        return work() ? directory::Status::success()
                      : directory::Status::failure(ErrorCode::Failed, u"the change was not carried out"_s);
    });
    if (!ran)
        *why = s.error;
    return ran;
}

std::optional<directory::Entry> StoreDirectory::user(const QString& dotted) const
{
    const auto found = m_store.findByDotted(dotted);
    if (!found.ok() || found.value->entryClass != EntryClass::User)
        return std::nullopt;
    return *found.value;
}

bool StoreDirectory::isUser(const QString& dotted)
{
    return user(dotted).has_value();
}

bool StoreDirectory::mayManage(const QString& operatorName, const QString& target)
{
    const auto op = user(operatorName);
    const auto t = user(target);
    if (!op || !t)
        return false;
    const auto rights = m_store.hasHelpdeskRights(op->id, t->id);
    if (!rights.ok() || !*rights.value)
        return false;
    // A user who holds helpdesk rights of their own may be changed only by an
    // operator whose rights cover all of them: a new password would otherwise
    // hand the operator the wider rights.
    if (op->id == t->id)
        return true;
    const auto theirs = m_store.helpdeskSubtrees(t->id);
    if (!theirs.ok())
        return false;
    for (const directory::Entry& subtree : *theirs.value) {
        const auto covered = m_store.hasHelpdeskRights(op->id, subtree.id);
        if (!covered.ok() || !*covered.value)
            return false;
    }
    return true;
}

AgentDirectory::Matches StoreDirectory::findUsers(const QString& operatorName, const QString& searchText, int limit)
{
    Matches m;
    const auto op = user(operatorName);
    if (!op)
        return m;
    const auto subtrees = m_store.helpdeskSubtrees(op->id);
    if (!subtrees.ok()) {
        m.answer = fromStatus(subtrees.status());
        return m;
    }
    const auto found = m_store.search(directory::withoutLeadingDot(searchText), EntryClass::User);
    if (!found.ok()) {
        // A text that is no name at all simply matches nobody.
        if (found.code == ErrorCode::InvalidInput || found.code == ErrorCode::NotFound)
            return m;
        m.answer = fromStatus(found.status());
        return m;
    }
    for (const directory::Entry& e : *found.value) {
        bool allowed = false;
        for (const directory::Entry& s : *subtrees.value)
            allowed = allowed || within(e.dotted, s.dotted);
        if (!allowed) {
            ++m.hidden;
            continue;
        }
        if (m.names.size() >= limit) {
            m.truncated = true;
            break;
        }
        m.names.append(e.dotted);
    }
    return m;
}

AgentDirectory::Answer StoreDirectory::resolveUser(const QString& name, QString* dotted)
{
    const auto found = m_store.findByName(directory::withoutLeadingDot(name));
    if (!found.ok()) {
        if (found.code == ErrorCode::InvalidInput)
            return {Outcome::NotFound, u"not a name"_s};
        return fromStatus(found.status());
    }
    if (found.value->entryClass != EntryClass::User)
        return {Outcome::NotFound, u"not a user"_s};
    *dotted = found.value->dotted;
    return {};
}

std::optional<AgentDirectory::User> StoreDirectory::readUser(const QString& dotted)
{
    const auto e = user(dotted);
    if (!e)
        return std::nullopt;
    const auto attrs = m_store.attributes(e->id);
    const auto state = m_store.accountState(e->id);
    const auto memberOf = m_store.groupsOf(e->id);
    const auto groups = this->groups();
    if (!attrs.ok() || !state.ok() || !memberOf.ok() || !groups)
        return std::nullopt;

    User u;
    u.dotted = e->dotted;
    u.shortName = e->cn;
    const directory::AccountState& s = *state.value;
    u.minimumPasswordLength = s.minimumPasswordLength;

    auto valuesOf = [&](const char16_t* name) {
        for (const directory::Attribute& a : *attrs.value) {
            if (a.name.compare(QStringView(name), Qt::CaseInsensitive) == 0)
                return a.values;
        }
        return QStringList();
    };
    auto line = [&](const QString& key, const QString& value) { u.attributes.append({key, value, false}); };
    auto lineIfSet = [&](const QString& key, const QString& value) {
        if (!value.isEmpty())
            line(key, value);
    };
    auto first = [&](const char16_t* name) {
        const QStringList v = valuesOf(name);
        return v.isEmpty() ? QString() : v.first();
    };

    lineIfSet(u"FULL NAME"_s, first(directory::attr::FullName));
    // Other names: the common names besides the short name itself.
    QStringList others;
    for (const QString& cn : valuesOf(u"cn")) {
        if (cn.compare(e->cn, Qt::CaseInsensitive) != 0)
            others.append(cn);
    }
    line(u"CN"_s, others.isEmpty() ? e->cn : others.join(", "_L1));
    for (const QString& d : valuesOf(directory::attr::Description))
        lineIfSet(u"DESCRIPTION"_s, d);
    lineIfSet(u"TITLE"_s, first(directory::attr::Title));
    lineIfSet(u"L"_s, first(directory::attr::Location));
    lineIfSet(u"OU"_s, first(directory::attr::Department));
    lineIfSet(u"TELEPHONE NUMBER"_s, valuesOf(directory::attr::Telephone).join(", "_L1));
    lineIfSet(u"MESSAGE SERVER"_s, first(directory::attr::MessageServer));
    lineIfSet(u"NETWORK ADDRESS"_s, valuesOf(directory::attr::NetworkAddress).join(", "_L1));
    lineIfSet(u"LOGIN TIME"_s, s.loginTime);
    lineIfSet(u"LAST LOGIN TIME"_s, s.lastLoginTime);
    line(u"LOGIN DISABLED"_s, flag(s.loginDisabled));
    lineIfSet(u"LOGIN EXPIRATION TIME"_s, s.loginExpirationTime);
    if (s.maxConcurrentLogins)
        line(u"LOGIN MAXIMUM SIMULTANEOUS"_s, QString::number(*s.maxConcurrentLogins));
    line(u"PASSWORD UNIQUE REQUIRED"_s, flag(s.passwordUniqueRequired));
    lineIfSet(u"PASSWORD EXPIRATION TIME"_s, s.passwordExpirationTime);
    line(u"PASSWORD REQUIRED"_s, flag(s.passwordRequired));
    if (s.graceLimit) {
        line(u"LOGIN GRACE REMAINING"_s, QString::number(s.graceRemaining));
        line(u"LOGIN GRACE LIMIT"_s, QString::number(*s.graceLimit));
    }
    line(u"ACCOUNT LOCKOUT"_s, flag(s.lockedByIntruder));
    line(u"LOGIN INTRUDER ATTEMPTS"_s, QString::number(s.intruderAttempts));
    lineIfSet(u"LOGIN INTRUDER ADDRESS"_s, s.intruderAddress);
    lineIfSet(u"SA"_s, first(directory::attr::Street));
    lineIfSet(u"POSTAL OFFICE BOX"_s, first(directory::attr::PostOfficeBox));
    lineIfSet(u"PHYSICAL DELIVERY OFFICE NAME"_s, first(directory::attr::City));
    lineIfSet(u"S"_s, first(directory::attr::State));
    lineIfSet(u"POSTAL CODE"_s, first(directory::attr::PostalCode));

    for (const KnownGroup& g : *groups) {
        bool member = false;
        for (const directory::Entry& m : *memberOf.value)
            member = member || m.id == g.id;
        u.groups.append({g.dotted, member, g.isProtected});
    }
    return u;
}

std::optional<QList<StoreDirectory::KnownGroup>> StoreDirectory::groups()
{
    if (m_groupsRead.isValid() && m_groupsRead.elapsed() < kGroupListMs)
        return m_groups;
    const auto all = m_store.allGroups();
    if (!all.ok())
        return std::nullopt;
    QList<KnownGroup> list;
    for (const directory::Entry& g : *all.value) {
        const auto isProtected = m_store.isProtectedGroup(g.id);
        // A group whose protection cannot be read is shown as protected.
        list.append({g.id, g.dotted, !isProtected.ok() || *isProtected.value});
    }
    m_groups = list;
    m_groupsRead.start();
    return m_groups;
}

AgentDirectory::Answer StoreDirectory::change(const QString& dotted,
                                              const std::function<directory::Status(qint64)>& work)
{
    const auto e = user(dotted);
    if (!e)
        return {Outcome::NotFound, u"no such user"_s};
    return fromStatus(work(e->id));
}

AgentDirectory::Answer StoreDirectory::resetIntruderLockout(const QString& dotted)
{
    return change(dotted, [this](qint64 id) { return m_store.resetIntruderLockout(id); });
}

AgentDirectory::Answer StoreDirectory::addGraceLogin(const QString& dotted)
{
    return change(dotted, [this](qint64 id) { return m_store.addGraceLogin(id); });
}

AgentDirectory::Answer StoreDirectory::changeConcurrentLogins(const QString& dotted, int delta)
{
    return change(dotted, [this, delta](qint64 id) {
        return delta > 0 ? m_store.addConcurrentLogin(id) : m_store.subtractConcurrentLogin(id);
    });
}

AgentDirectory::Answer StoreDirectory::setPassword(const QString& dotted, const QString& password)
{
    return change(dotted, [this, &password](qint64 id) { return m_store.setPassword(id, password); });
}

AgentDirectory::GroupResult StoreDirectory::modifyGroups(const QString& dotted, const QList<GroupChange>& changes)
{
    GroupResult result;
    const auto e = user(dotted);
    if (!e) {
        result.answer = {Outcome::NotFound, u"no such user"_s};
        return result;
    }
    const directory::Status done = m_store.transaction([&]() -> directory::Status {
        for (const GroupChange& c : changes) {
            const auto group = m_store.findByName(directory::withoutLeadingDot(c.group));
            if (!group.ok() || group.value->entryClass != EntryClass::Group) {
                result.refused.append(c.group + u": no such group"_s);
                continue;
            }
            const auto isProtected = m_store.isProtectedGroup(group.value->id);
            if (!isProtected.ok())
                return isProtected.status();
            if (*isProtected.value) {
                result.refused.append(group.value->dotted + u": protected"_s);
                continue;
            }
            const directory::Status s =
                c.add ? m_store.addMember(group.value->id, e->id) : m_store.removeMember(group.value->id, e->id);
            if (!s.ok())
                return s;
            result.applied.append((c.add ? u"+"_s : u"-"_s) + group.value->dotted);
        }
        return directory::Status::success();
    });
    if (!done.ok()) {
        result.applied.clear();
        result.answer = fromStatus(done);
    }
    return result;
}
