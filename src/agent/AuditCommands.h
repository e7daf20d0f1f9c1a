// kestrad's commands on audit logs, which need no configuration and read the
// logs only: --verify-audit and --audit-report.
#pragma once

#include <QStringList>

#include <optional>

// Runs the audit command that `arguments` (the whole command line) names and
// gives its exit status; nothing when it names none. --verify-audit: 0 when
// the chain is whole, 1 when it is broken, 2 when a file cannot be read.
// --audit-report: 0 with the report on standard output, 2 when it cannot be
// made.
std::optional<int> runAuditCommand(const QStringList& arguments);

// What --help says about them.
extern const char* const kAuditCommandsHelp;
