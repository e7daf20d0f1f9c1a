// The store's answers, turned into the workstation's plain questions. The
// store file is opened read only; a program that writes it (the server agent)
// may run at the same time.
#include "StoreWorkstationDirectory.h"

#include "DirectoryStore.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace workstation {

namespace {

DirectoryOutcome errorOf(directory::ErrorCode code)
{
    using directory::ErrorCode;
    switch (code) {
    case ErrorCode::Missing: return DirectoryOutcome::NoDirectory;
    case ErrorCode::NotFound:
    case ErrorCode::NotApplicable: return DirectoryOutcome::NotFound;
    case ErrorCode::Ambiguous: return DirectoryOutcome::Ambiguous;
    case ErrorCode::InvalidInput: return DirectoryOutcome::BadName;
    case ErrorCode::None:
    case ErrorCode::PasswordTooShort:
    case ErrorCode::Busy:
    case ErrorCode::Corrupt:
    case ErrorCode::NewerVersion:
    case ErrorCode::Failed: break;
    }
    return DirectoryOutcome::Unavailable;
}

template<typename T, typename U>
DirectoryResult<T> failureOf(const directory::Result<U>& result)
{
    return DirectoryResult<T>::fail(errorOf(result.code), result.error);
}

class StoreWorkstationDirectory final : public WorkstationDirectory
{
public:
    StoreWorkstationDirectory(directory::DirectoryStore store, Connection connection)
        : m_store(std::move(store))
        , m_connection(std::move(connection))
    {}

    QString treeName() const override { return m_store.treeName(); }
    QString location() const override { return QDir::toNativeSeparators(m_connection.address); }
    Connection connection() const override { return Connection{treeName(), m_connection.address, {}, m_connection.kind}; }

    DirectoryResult<DirectoryEntry> resolve(const QString& name) const override
    {
        const auto entry = m_store.findByName(name);
        if (!entry.ok())
            return failureOf<DirectoryEntry>(entry);
        return DirectoryResult<DirectoryEntry>::done(
            {entry.value->typed, entry.value->dotted, entry.value->entryClass == directory::EntryClass::User});
    }

    DirectoryResult<LoginCheck> checkLogin(const QString& typed, const QString& password) const override
    {
        const auto entry = m_store.findByTyped(typed);
        if (!entry.ok())
            return failureOf<LoginCheck>(entry);
        // The store's check takes the same time for a wrong password, a user
        // without one and an entry that is no user, and never keeps the password.
        const auto checked = m_store.verifyPassword(entry.value->id, password);
        if (!checked.ok())
            return failureOf<LoginCheck>(checked);
        if (!*checked.value)
            return DirectoryResult<LoginCheck>::done({LoginOutcome::WrongPassword});
        // Only someone who knows the password learns why the account may not log in.
        const auto account = m_store.accountState(entry.value->id);
        if (!account.ok())
            return failureOf<LoginCheck>(account);
        if (account.value->loginDisabled)
            return DirectoryResult<LoginCheck>::done({LoginOutcome::Disabled});
        if (account.value->lockedByIntruder)
            return DirectoryResult<LoginCheck>::done({LoginOutcome::IntruderLocked});
        // As an LDAP server says it: a password the helpdesk set must be changed.
        LoginCheck accepted{LoginOutcome::Accepted};
        accepted.mustChange = account.value->passwordMustChange;
        return DirectoryResult<LoginCheck>::done(accepted);
    }

private:
    directory::DirectoryStore m_store;
    Connection m_connection; // as it was opened
};

} // namespace

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openStoreDirectory(const Connection& connection)
{
    if (!connection.base.isEmpty() || connection.startTls || !connection.caFile.isEmpty())
        return DirectoryResult<std::unique_ptr<WorkstationDirectory>>::fail(
            DirectoryOutcome::BadSettings,
            u"The connection to the tree %1 cannot be used: a directory store has no base, StartTLS or CA "
            "file."_s.arg(connection.tree));
    auto opened = directory::DirectoryStore::open(connection.address, directory::DirectoryStore::Mode::ReadOnly);
    if (!opened.ok())
        return failureOf<std::unique_ptr<WorkstationDirectory>>(opened);
    return DirectoryResult<std::unique_ptr<WorkstationDirectory>>::done(
        std::make_unique<StoreWorkstationDirectory>(std::move(*opened.value), connection));
}

} // namespace workstation
