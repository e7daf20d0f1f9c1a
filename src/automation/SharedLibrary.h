// The platform's dynamic loader and program location, behind one small door.
#pragma once

#include <filesystem>
#include <string>

namespace automation::platform {

// Loads a library (kept loaded for the life of the process, since objects it
// made may outlive any one user) and finds a symbol in it. Null on failure,
// with the loader's reason in *error.
void* loadLibrarySymbol(const std::filesystem::path& library, const char* symbol, std::string* error);

// The folder that holds the running program; empty when it cannot be told.
std::filesystem::path programDirectory();

// The folder that holds this runtime library itself (installed, the program's
// private library folder); empty when it cannot be told.
std::filesystem::path runtimeLibraryDirectory();

} // namespace automation::platform
