// POSIX dynamic loading.
#include "SharedLibrary.h"

#include <dlfcn.h>
#include <system_error>

namespace automation::platform {

// RTLD_NOW makes an unresolved function fail here, with a reason, and not at its first call.
// RTLD_LOCAL keeps the library's symbols out of later lookups by others, so every component can
// export the same factory name.
void* loadLibrarySymbol(const std::filesystem::path& library, const char* symbol, std::string* error)
{
    // Never closed: objects from the library may be alive anywhere in the program.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* reason = ::dlerror();
            *error = reason ? reason : "unknown loader error";
        }
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (!address && error) {
        // dlerror gives null when the symbol exists but its address is null, hence the fallback
        // text.
        const char* reason = ::dlerror();
        *error = reason ? reason : "symbol not found";
    }
    return address;
}

std::filesystem::path programDirectory()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

std::filesystem::path runtimeLibraryDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&runtimeLibraryDirectory), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    // The loader may report a relative name or a symbolic link; canonical turns it into the real
    // absolute path, and fails if the file is gone.
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
    if (ec)
        return {};
    return library.parent_path();
}

} // namespace automation::platform
