// The agent's answer to a list request ("LIST LOCKED", "LIST EXPIRED",
// "LIST EXPIRING <days>", "LIST DISABLED"): the accounts of one kind within
// the subtree line 2 names and the operator's reach, one "ACCOUNT:" line
// each, then "LIST COMPLETE:". Those the operator may see but not change
// (they hold helpdesk rights beyond the operator's) are marked.
#pragma once

#include "AgentConfig.h"
#include "AgentDirectory.h"
#include "RequestFile.h"
#include "RequestHandler.h"

#include <QDateTime>

// Serves one list request whose sender and operator the caller has checked;
// `out` holds the audit record's first fields.
void serveList(const AgentConfig& config, AgentDirectory& directory, const QDateTime& now, const AgentRequest& request,
               const QString& operatorName, HandledRequest& out);

// The subtrees a list covers: the part of the operator's reach that lies within
// `asked` (`asked` itself when one of the operator's subtrees holds it),
// without a subtree that another of them holds. Empty: nothing within reach.
QStringList listScopes(const QString& asked, const QStringList& operatorSubtrees);
