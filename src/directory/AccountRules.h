// The rules of the account counters the helpdesk changes, and of the account
// settings the store keeps: plain data in, the new value or the reason out.
// The store reads the current values, asks these, and writes the answer.
#pragma once

#include "DirectoryTypes.h"

#include <QString>

#include <optional>

namespace directory {

// One more grace login. NotApplicable when grace logins are not enabled
// (`limit` absent or 0) or none have been used. `who` names the user in the message.
Result<int> nextGraceRemaining(const QString& who, std::optional<int> limit, int remaining);

// One more / one fewer concurrent login allowed: never above MaxConcurrentLogins
// nor below 1, and NotApplicable for a user without a limit (`current` absent).
Result<int> nextConcurrentLimitUp(const QString& who, std::optional<int> current);
Result<int> nextConcurrentLimitDown(const QString& who, std::optional<int> current);

// Whether the settings lie within the store's limits (InvalidInput says which does not).
Status checkAccountState(const AccountState& a);

} // namespace directory
