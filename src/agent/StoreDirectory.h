// The agent's directory over the SQLite directory store.
#pragma once

#include "AgentDirectory.h"
#include "DirectoryStore.h"

#include <QElapsedTimer>

class StoreDirectory final : public AgentDirectory
{
public:
    explicit StoreDirectory(directory::DirectoryStore& store);

    bool inOneTransaction(const std::function<bool()>& work, QString* why) override;
    bool isUser(const QString& dotted) override;
    bool mayManage(const QString& operatorName, const QString& target) override;
    Matches findUsers(const QString& operatorName, const QString& searchText, int limit) override;
    Answer resolveUser(const QString& name, QString* dotted) override;
    std::optional<User> readUser(const QString& dotted) override;
    Answer resetIntruderLockout(const QString& dotted) override;
    Answer addGraceLogin(const QString& dotted) override;
    Answer changeConcurrentLogins(const QString& dotted, int delta) override;
    Answer setPassword(const QString& dotted, const QString& password) override;
    GroupResult modifyGroups(const QString& dotted, const QList<GroupChange>& changes) override;

private:
    std::optional<directory::Entry> user(const QString& dotted) const;
    Answer change(const QString& dotted, const std::function<directory::Status(qint64)>& work);

    // Every group with its protection, for the inquiry's group lines. Listing
    // them walks the whole tree, so the list is kept for a short while; the
    // protection of a group that a request changes is always read afresh.
    struct KnownGroup
    {
        qint64 id = 0;
        QString dotted;
        bool isProtected = false;
    };
    std::optional<QList<KnownGroup>> groups();
    static constexpr qint64 kGroupListMs = 2000;

    directory::DirectoryStore& m_store;
    QList<KnownGroup> m_groups;
    QElapsedTimer m_groupsRead;
};
