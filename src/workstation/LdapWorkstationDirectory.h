// The workstation's directory over an LDAP server (OpenLDAP with the password
// policy). Names are looked up by anonymous searches that read no more than the
// server's access rules give anyone (the entry, its uid and its object
// classes); a password is checked by a simple bind as the entry, on a
// connection of its own, and only over ldapi, TLS or to the loopback address.
#pragma once

#include "WorkstationDirectory.h"

namespace workstation {

// Connects to the server the connection names and checks that its base is
// there. A connection without a base takes the server's one naming context.
DirectoryResult<std::unique_ptr<WorkstationDirectory>> openLdapDirectory(const Connection& connection);

} // namespace workstation
