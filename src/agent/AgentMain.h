// kestrad's command line, start-up and serving loop, as a function of the
// directory kinds it may serve: kestrad passes the built-in ones, and a test
// build may pass more.
#pragma once

#include "DirectoryKind.h"

int runAgent(int argc, char* argv[], const DirectoryKinds& kinds);
