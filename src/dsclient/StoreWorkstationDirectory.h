// The workstation's directory over a directory store file, opened read only.
#pragma once

#include "WorkstationDirectory.h"

namespace dsclient {

DirectoryResult<std::unique_ptr<WorkstationDirectory>> openStoreDirectory(const QString& path);

} // namespace dsclient
