// An in-memory directory for the request handler's tests: users, groups,
// helpdesk rights and passwords in plain containers, answering as the real
// directories do, and able to make any call fail with any outcome.
#pragma once

#include "AgentDirectory.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class FakeDirectory final : public AgentDirectory
{
public:
    enum class Call {
        ResolveUser,
        UserExists,
        HelpdeskSubtrees,
        SearchUsers,
        AnyUserMatches,
        ReadAccount,
        ListGroups,
        FindGroup,
        ResetIntruderLockout,
        AddGraceLogin,
        ChangeConcurrentLogins,
        SetPassword,
        ChangeMembership,
        ListAccounts,
    };

    // ---- Content.
    void addUser(const DirectoryAccount& account, const QStringList& subtrees = {});
    void addGroup(const DirectoryGroup& group);
    void grantHelpdeskRights(const QString& user, const QString& subtree);
    // The stored account (nullptr when there is none), to look at or to change.
    DirectoryAccount* account(const QString& dotted);
    QString password(const QString& dotted) const;
    // Everything `source` holds below `top`: users with their rights, groups.
    [[nodiscard]] DirectoryResult<> copyFrom(AgentDirectory& source, const QString& top);

    // ---- Faults: the next `times` calls of `call` answer `outcome` and change nothing.
    void failNext(Call call, DirectoryOutcome outcome, int times = 1, const QString& detail = {});
    int calls(Call call) const { return m_calls.value(call); }

    // ---- The seam.
    DirectoryResult<QString> resolveUser(const QString& name) override;
    DirectoryResult<bool> userExists(const QString& dotted) override;
    DirectoryResult<QStringList> helpdeskSubtrees(const QString& user) override;
    DirectoryResult<UserMatches> searchUsers(const QString& pattern, const QStringList& subtrees, int limit) override;
    DirectoryResult<bool> anyUserMatches(const QString& pattern) override;
    DirectoryResult<DirectoryAccount> readAccount(const QString& dotted) override;
    DirectoryResult<QList<DirectoryGroup>> listGroups() override;
    DirectoryResult<DirectoryGroup> findGroup(const QString& name) override;
    bool recordsTickets() const override { return false; }
    DirectoryResult<bool> ticketApplied(const QString& ticket) override;
    DirectoryResult<> resetIntruderLockout(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> addGraceLogin(const QString& dotted, const QString& ticket) override;
    DirectoryResult<> changeConcurrentLogins(const QString& dotted, int delta, const QString& ticket) override;
    DirectoryResult<> setPassword(const QString& dotted, const QString& password, const QString& ticket) override;
    // The fake keeps no must-change mark; it takes either choice.
    PasswordSetResult setNewPassword(const QString& dotted, const QString& password, bool mustChange,
                                     const QString& ticket) override
    {
        Q_UNUSED(mustChange);
        return {setPassword(dotted, password, ticket), protocol::PasswordRejection::None};
    }
    DirectoryResult<> changeMembership(const QString& user, const QString& group, bool add,
                                       const QString& ticket) override;
    DirectoryResult<AccountList> listAccounts(const AccountListQuery& query) override;

private:
    struct User
    {
        DirectoryAccount account;
        QStringList subtrees;
        QString password;
    };
    struct Fault
    {
        DirectoryOutcome outcome = DirectoryOutcome::Done;
        int times = 0;
        QString detail;
    };
    // Counts the call; the injected failure when one is due.
    std::optional<Fault> fault(Call call);
    User* user(const QString& dotted);
    QList<const User*> matching(const QString& pattern) const;

    // Keyed by the upper-case dotted name, which is also the order searches list.
    QMap<QString, User> m_users;
    QMap<QString, DirectoryGroup> m_groups;
    QMap<Call, Fault> m_faults;
    QMap<Call, int> m_calls;
};
