// The workstation's directory over an Active Directory domain, reached over
// LDAPS or StartTLS. A domain answers no lookup to someone who is not logged
// in, so names are turned into DNs by their form alone, and a login is a
// simple bind as the user (by user principal name or DN) on a connection of
// its own: a bind that goes through also finds the user's entry; one that is
// refused says why in its diagnostic text (locked, disabled, password expired
// or to be changed, account expired, or a wrong password).
//
// Names: the domain DC=acme,DC=test is the tree of the connection (ACME); the
// entry CN=JQUINCE,OU=ORCHARD,OU=HQ,DC=acme,DC=test is the typed name
// CN=JQUINCE.OU=ORCHARD.OU=HQ.O=ACME and the dotted name
// JQUINCE.ORCHARD.HQ.ACME. A short name is the account name (sAMAccountName),
// logged in as <name>@<the domain's DNS name>.
#pragma once

#include "WorkstationDirectory.h"

namespace workstation {

// Checks the settings and that a domain controller answers and holds the base.
// A connection without a base takes the domain the server names as its default.
DirectoryResult<std::unique_ptr<WorkstationDirectory>> openAdDirectory(const Connection& connection);

} // namespace workstation
