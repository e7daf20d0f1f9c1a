// Building a new directory store from an LDIF file (content records only).
//
// Entries: dn "o=ACME" for the top organization, "ou=..." for units, "cn=..." for
// users (objectClass person, inetOrgPerson or user) and groups (objectClass
// groupOfNames or group). Attributes with our own names carry what LDIF has no
// word for:
//   users   kestraLoginDisabled, kestraPasswordRequired, kestraPasswordUniqueRequired,
//           kestraLockedByIntruder (TRUE/FALSE); kestraLoginGraceLimit,
//           kestraLoginGraceRemaining, kestraLoginIntruderAttempts,
//           kestraLoginMaximumSimultaneous, kestraPasswordMinimumLength (numbers);
//           kestraLoginExpirationTime, kestraPasswordExpirationTime, kestraLoginTime,
//           kestraLastLoginTime, kestraLoginIntruderAddress (text);
//           kestraHelpdeskOver (a DN: helpdesk rights over that entry and all below it)
//   groups  member (a user's DN), kestraProtected (TRUE/FALSE)
// Every other attribute is kept as it is (multi-valued, in file order). Passwords
// are never imported: a password attribute is an error.
#pragma once

#include "DirectoryTypes.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace directory {

struct ImportSummary
{
    QString treeName;
    int organizations = 0;
    int units = 0;
    int users = 0;
    int groups = 0;
    int memberships = 0;
    int entries() const { return organizations + units + users + groups; }
};

// Called now and then during an import: bytes of the file read so far, its
// size, entries added so far.
using ImportProgress = std::function<void(qint64 done, qint64 total, int entries)>;

// Reads `ldifPath` and writes a new store at `storePath`, which must not exist.
// The tree is named `treeName`, or after the top organization when that is empty.
// Nothing is left at `storePath` when the import fails; errors name the file and line.
// The file is read as a stream, one record at a time, so any size can be imported.
Result<ImportSummary> importLdif(const QString& ldifPath, const QString& storePath, const QString& treeName = {},
                                 const ImportProgress& progress = {});

// The same from LDIF text in memory; `sourceName` stands for the file in
// messages. The text is read as it is: "include:" lines and values read from a
// file or address (":<") are refused, as from a file.
Result<ImportSummary> importLdifData(const QByteArray& content, const QString& sourceName, const QString& storePath,
                                     const QString& treeName = {});

} // namespace directory
