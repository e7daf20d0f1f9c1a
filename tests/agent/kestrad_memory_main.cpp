// kestrad-memory: kestrad with one more directory kind, the in-memory one, for
// the tests that show a kind goes through the registry end to end.
#include "AgentMain.h"
#include "MemoryDirectoryKind.h"

int main(int argc, char* argv[])
{
    return runAgent(argc, argv, builtInDirectoryKinds() + DirectoryKinds{memoryDirectoryKind()});
}
