// Reading a request that finds users by what a caller knows of themselves: line
// 2 the value, line 3 "FIND" and the key. The answer is an inquiry's
// (RequestHandler); this part decides whether the request may be searched at
// all, so that a value that would list everybody, or one no directory value
// could hold, is refused with a reason instead of being searched for.
#pragma once

#include "AgentDirectory.h"
#include "RequestFile.h"

#include <QString>

#include <optional>

struct FindRequest
{
    std::optional<AgentDirectory::CallerKey> key;
    QString value;   // line 2, trimmed
    QString problem; // plain words when the request is not searched for; then key and value mean nothing
};

FindRequest readFindRequest(const AgentRequest& request);

// The key's word as line 3 carries it after "FIND ".
QString callerKeyWord(AgentDirectory::CallerKey key);
