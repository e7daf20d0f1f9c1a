/*
 * Chooses the directory implementation for a connection's kind, and builds the login by name that
 * works over every implementation from resolve() and checkLogin().
 */
#include "WorkstationDirectory.h"

#include "AdWorkstationDirectory.h"
#include "LdapWorkstationDirectory.h"
#include "StoreWorkstationDirectory.h"

using namespace Qt::StringLiterals;

namespace dsclient {

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openWorkstationDirectory(const Connection& connection)
{
    // There is no default case, so compilers that check enumeration switches can point here when a
    // kind is added.
    switch (connection.kind) {
    case DirectoryKind::Store: return openStoreDirectory(connection.address);
    case DirectoryKind::Ldap: return openLdapDirectory(connection);
    case DirectoryKind::Ad: return openAdDirectory(connection);
    }
    // Only a kind value made up outside the enumeration gets here.
    return DirectoryResult<std::unique_ptr<WorkstationDirectory>>::failure(
        DirectoryError::Unavailable,
        u"The connection to the tree %1 names a kind of directory this program cannot "
        "reach."_s.arg(connection.tree));
}

DirectoryResult<NamedLogin> WorkstationDirectory::checkLoginByName(const QString& name, const QString& password) const
{
    using R = DirectoryResult<NamedLogin>;
    auto entry = resolve(name);
    if (!entry.ok())
        return R::failure(entry.code, entry.error);
    NamedLogin login{*entry.value, {}};
    // An entry that is no user still counts as success, with the check left at its initial value;
    // callers must look at entry.isUser first.
    if (!login.entry.isUser)
        return R::success(login);
    // Uses the resolved typed name, so a short name is not looked up a second way.
    auto checked = checkLogin(login.entry.typed, password);
    if (!checked.ok())
        return R::failure(checked.code, checked.error);
    login.check = *checked.value;
    return R::success(login);
}

} // namespace dsclient
