// Salted password hashes made with the system's crypt library (yescrypt).
// Passwords are never stored, logged or returned; only their hashes are.
#pragma once

#include "DirectoryTypes.h"

#include <QByteArray>
#include <QString>

namespace directory {

// A new hash of `password` with a fresh random salt. Refuses an empty password,
// one that holds a zero character, and one longer than MaxPasswordBytes in UTF-8.
Result<QByteArray> hashPassword(const QString& password);

// Whether `password` matches `storedHash`. With an empty or unusable stored hash
// the password is still hashed (against a fixed stand-in hash) and false is
// returned, so the time taken does not tell whether an account or a hash exists.
// The final comparison takes the same time wherever the hashes differ.
bool verifyPassword(const QString& password, const QByteArray& storedHash);

} // namespace directory
