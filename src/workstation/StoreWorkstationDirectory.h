// The workstation's directory over a directory store file, opened read only.
// The connection's address is the store file's path; it has no other settings.
#pragma once

#include "WorkstationDirectory.h"

namespace workstation {

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openStoreDirectory(const Connection& connection);

} // namespace workstation
