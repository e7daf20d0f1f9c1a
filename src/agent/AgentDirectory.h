// What the agent needs from the directory, in the agent's own terms. The real
// binding is StoreDirectory (the SQLite directory store); keeping the handler on
// this small interface keeps the request rules apart from the store's details.
#pragma once

#include "RequestFile.h"
#include "ResponseFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AgentDirectory
{
public:
    enum class Outcome {
        Done,
        NotFound,      // no such user (or group)
        NotApplicable, // the user exists but the change does not apply to it
        Refused,       // the store will not take the value (e.g. an unusable password)
        Failed,        // the store could not be read or written
    };
    struct Answer
    {
        Outcome outcome = Outcome::Done;
        QString detail; // plain words, never a password
        bool ok() const { return outcome == Outcome::Done; }
    };

    struct Matches
    {
        QStringList names; // dotted names the operator may manage, in a stable order
        int hidden = 0;    // matches the operator has no rights over
        bool truncated = false;
        Answer answer; // Failed when the search could not run
    };

    struct Group
    {
        QString name; // dotted name
        bool member = false;
        bool isProtected = false; // the helpdesk may not change this membership
    };

    struct User
    {
        QString dotted;
        QString shortName;
        int minimumPasswordLength = 0;
        Response attributes; // response lines, "NETWORK NAME" excepted, in display order
        QList<Group> groups; // every group, members and non-members
    };

    struct GroupChange
    {
        QString group; // as the request names it
        bool add = false;
    };
    struct GroupResult
    {
        Answer answer;
        QStringList applied;
        QStringList refused; // "<group>: <why>"
    };

    virtual ~AgentDirectory() = default;

    // Runs `work` as one store transaction, so that a request's rights check,
    // reads and change see one state of the store; its changes are kept only
    // when `work` returns true. False, with `why`, when no transaction could be
    // started (then `work` has not run).
    virtual bool inOneTransaction(const std::function<bool()>& work, QString* why) = 0;

    // A user entry with this dotted name exists.
    virtual bool isUser(const QString& dotted) = 0;
    // `operatorName` holds helpdesk rights over `target` (both dotted names)
    // and over every subtree that `target` holds helpdesk rights over.
    virtual bool mayManage(const QString& operatorName, const QString& target) = 0;
    // Users matching a short name, a dotted name or a "*" pattern; at most `limit`.
    virtual Matches findUsers(const QString& operatorName, const QString& searchText, int limit) = 0;
    // The one user a request's line 2 names (a dotted name, or a short name that
    // only one user has). NotFound otherwise; `dotted` gets the user's name.
    virtual Answer resolveUser(const QString& name, QString* dotted) = 0;
    virtual std::optional<User> readUser(const QString& dotted) = 0;

    // Each change below is one store transaction.
    virtual Answer resetIntruderLockout(const QString& dotted) = 0;
    virtual Answer addGraceLogin(const QString& dotted) = 0;
    virtual Answer changeConcurrentLogins(const QString& dotted, int delta) = 0;
    virtual Answer setPassword(const QString& dotted, const QString& password) = 0;
    // Applies the allowed changes together; protected and unknown groups are refused.
    virtual GroupResult modifyGroups(const QString& dotted, const QList<GroupChange>& changes) = 0;
};
