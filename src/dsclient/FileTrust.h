// The one platform-specific question the connections file needs answered:
// does a file or folder belong to the user running this process, and is it
// closed to others?
#pragma once

class QString;

namespace dsclient {

// True when the path is owned by the current user and neither group nor others may write it.
bool isPrivateToCurrentUser(const QString& path);

} // namespace dsclient
