// The agent's directory over the SQLite directory store.
#pragma once

#include "AgentDirectory.h"
#include "DirectoryStore.h"

#include <functional>
#include <optional>

class StoreDirectory final : public AgentDirectory
{
public:
    explicit StoreDirectory(directory::DirectoryStore& store);
    // Serves a store of its own.
    explicit StoreDirectory(directory::DirectoryStore&& store);

    DirectoryResult<QString> resolveUser(const QString& name) override;
    DirectoryResult<bool> userExists(const QString& dotted) override;
    DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) override;
    DirectoryResult<UserMatches> searchUsers(const QString& pattern, const QStringList& subtrees, int limit) override;
    DirectoryResult<bool> anyUserMatches(const QString& pattern) override;
    DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) override;
    DirectoryResult<QList<DirectoryGroup>> listGroups() override;
    DirectoryResult<DirectoryGroup> findGroup(const QString& name) override;

    bool recordsTickets() const override { return true; }
    DirectoryResult<bool> ticketApplied(const QString& ticket) override;

    DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) override;
    DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) override;
    // The store marks a password the user must change: a workstation's login
    // with it is refused until the user has changed it.
    PasswordSetResult setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                     const QString& ticket) override;
    DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                       const QString& ticket) override;

    DirectoryResult<AccountList> listAccounts(const AccountListQuery& query) override;
    // One read of every right in the store.
    DirectoryResult<QHash<QString, QStringList>> helpdeskSubtreesOf(const QStringList& users) override;
    DirectoryResult<UserMatches> findUsers(CallerKey key, const QString& value, const QStringList& subtrees,
                                           int limit) override;

private:
    // The entry of this class with this dotted name; NotFound when there is none.
    DirectoryResult<directory::Entry> entryOf(const QString& dotted, directory::EntryClass entryClass) const;
    // The one entry of this class that a request names: any form of a name the
    // store knows, or a short name that only one entry of the class has.
    DirectoryResult<directory::Entry> uniqueByName(const QString& name, directory::EntryClass entryClass) const;
    // One change of the user with this dotted name: `work` gets its id and
    // makes the change in one store transaction.
    DirectoryResult<> change(const QString& dotted, const std::function<directory::Status(qint64)>& work);

    std::optional<directory::DirectoryStore> m_owned;
    directory::DirectoryStore& m_store;
};
