// The generated tree the agent benchmarks serve: users U00000, U00001, ... in
// fifty units under o=BENCH, forty groups (five protected), and one operator
// with helpdesk rights over the whole tree.
#pragma once

#include <QString>

namespace bench {

inline constexpr int kUnits = 50;
inline constexpr int kGroups = 40;
inline const QString kOperator = QStringLiteral("HDESK.IT.BENCH");

QString userCn(int i);     // "U01234"
QString unitOf(int i);     // "UNIT34"
QString userDotted(int i); // "U01234.UNIT34.BENCH"

// Writes the tree with `users` users as LDIF for the store's import.
bool writeLdif(const QString& path, int users);

// Writes a kestrad configuration serving `scan` from `store`, the running
// account mapped to the operator, no rate limit.
bool writeAgentConfig(const QString& path, const QString& scan, const QString& store, const QString& auditLog);

} // namespace bench
