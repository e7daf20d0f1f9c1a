// Ownership checks for the connections file (POSIX owners; elsewhere trust the
// per-user runtime location the platform gives).
#include "FileTrust.h"

#include <QFileInfo>
#include <QString>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace dsclient {

bool isPrivateToCurrentUser(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
#if defined(Q_OS_UNIX)
    if (info.ownerId() != ::getuid())
        return false;
    const QFile::Permissions p = info.permissions();
    return !(p & (QFile::WriteGroup | QFile::WriteOther));
#else
    return true;
#endif
}

} // namespace dsclient
