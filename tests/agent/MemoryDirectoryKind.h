// A fourth kind of directory, for tests only: the in-memory directory, filled
// from a directory store when the agent opens it. It goes through the same
// registry as the kinds kestrad serves (kestrad-memory registers it).
#pragma once

#include "DirectoryKind.h"

// directory = memory; memory_from_store = the store to copy; memory_tree = its top.
AgentDirectoryKind memoryDirectoryKind();
