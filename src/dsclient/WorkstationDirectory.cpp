#include "WorkstationDirectory.h"

#include "LdapWorkstationDirectory.h"
#include "StoreWorkstationDirectory.h"

using namespace Qt::StringLiterals;

namespace dsclient {

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openWorkstationDirectory(const Connection& connection)
{
    switch (connection.kind) {
    case DirectoryKind::Store: return openStoreDirectory(connection.address);
    case DirectoryKind::Ldap: return openLdapDirectory(connection);
    }
    // Only a kind value made up outside the enumeration gets here.
    return DirectoryResult<std::unique_ptr<WorkstationDirectory>>::failure(
        DirectoryError::Unavailable,
        u"The connection to the tree %1 names a kind of directory this program cannot "
        "reach."_s.arg(connection.tree));
}

} // namespace dsclient
