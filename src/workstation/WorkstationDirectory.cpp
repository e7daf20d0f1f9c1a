// Opening a directory by its kind, and what every kind answers alike.
#include "WorkstationDirectory.h"

#include "WorkstationKinds.h"

using namespace Qt::StringLiterals;

namespace workstation {

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openWorkstationDirectory(const Connection& connection)
{
    const WorkstationKind* kind = workstationKind(connection.kind);
    if (!kind)
        return DirectoryResult<std::unique_ptr<WorkstationDirectory>>::fail(
            DirectoryOutcome::Unavailable,
            u"The connection to the tree %1 names a kind of directory this program cannot reach (\"%2\")."_s.arg(
                connection.tree, connection.kind));
    return kind->open(connection);
}

DirectoryResult<NamedLogin> WorkstationDirectory::checkLoginByName(const QString& name, const QString& password) const
{
    using R = DirectoryResult<NamedLogin>;
    // A failed lookup ends here with resolve()'s own outcome and detail, so the password is tried
    // against nothing.
    auto entry = resolve(name);
    if (!entry.ok())
        return R::fail(entry.outcome, entry.detail);
    NamedLogin login{entry.value, {}};
    // login.check still holds its defaults, so a group or unit answers WrongPassword as a
    // successful call, without checkLogin() being asked.
    if (!login.entry.isUser)
        return R::done(login);
    // The typed name goes on, not the name as given: a short name such as HDESK has by now become
    // the one entry it stands for.
    auto checked = checkLogin(login.entry.typed, password);
    if (!checked.ok())
        return R::fail(checked.outcome, checked.detail);
    login.check = checked.value;
    return R::done(login);
}

} // namespace workstation
