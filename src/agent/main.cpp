// kestrad: the server agent (AgentMain.h), serving the built-in directory kinds.
#include "AgentMain.h"

int main(int argc, char* argv[])
{
    return runAgent(argc, argv, builtInDirectoryKinds());
}
