// The component registry and creation by class name.
#include "Loader.h"

#include "SharedLibrary.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace automation {

namespace {

// The carriage return is in the set because getline leaves it at the end of a line saved with CR
// LF endings.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// This form of std::equal also compares the lengths, so a prefix does not match. The casts are
// needed because std::tolower is undefined for a negative char, which a byte above 0x7F can be.
bool sameClassName(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

HRESULT fail(std::string* error, HRESULT code, std::string message)
{
    if (error)
        *error = std::move(message);
    return code;
}

// The library registered for className, relative to the registry's folder.
HRESULT lookUp(const std::filesystem::path& registry, const std::string& className, std::filesystem::path& library,
               std::string* error)
{
    std::ifstream in(registry);
    if (!in)
        return fail(error, REGDB_E_CLASSNOTREG, "The component registry " + registry.string() + " cannot be read.");
    std::string line;
    int lineNumber = 0;
    std::string found;
    // Reading goes on after a match, which is how a second registration or a malformed line
    // further down is noticed.
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#' || text.front() == ';' || text.front() == '[')
            continue;
        // The first equals sign splits the line, so a path may contain more of them: "A = b=c.so"
        // gives the name "A" and the path "b=c.so".
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return fail(error, REGDB_E_CLASSNOTREG,
                        "The component registry " + registry.string() + " is malformed at line "
                            + std::to_string(lineNumber) + ".");
        const std::string name = trimmed(text.substr(0, equals));
        if (!sameClassName(name, className))
            continue;
        if (!found.empty())
            return fail(error, REGDB_E_CLASSNOTREG,
                        "The class " + className + " is registered twice in " + registry.string() + ".");
        found = trimmed(text.substr(equals + 1));
    }
    // An entry with nothing after its equals sign ends up here too, since an empty path stands for
    // not found.
    if (found.empty())
        return fail(error, REGDB_E_CLASSNOTREG,
                    "The class " + className + " is not registered in " + registry.string() + ".");

    const std::filesystem::path relative(found);
    // Parts are compared whole: "sub/../x.so" is refused, while "sub/x..y.so" passes.
    const bool climbs = std::any_of(relative.begin(), relative.end(), [](const auto& part) { return part == ".."; });
    if (relative.is_absolute() || relative.has_root_name() || climbs)
        return fail(error, CO_E_DLLNOTFOUND,
                    "The library " + found + " registered for " + className
                        + " must be a path inside the registry's folder.");
    library = registry.parent_path() / relative;
    return S_OK;
}

} // namespace

ComponentLoader::~ComponentLoader() = default;

RegistryLoader::RegistryLoader(std::filesystem::path registry)
    : m_registry(std::move(registry))
{}

// Nothing is cached: each call reads the registry file again, so an edit takes effect with the
// next object created.
HRESULT RegistryLoader::create(const std::string& className, ComPtr<IDispatch>& out, std::string* error)
{
    return createObject(m_registry, className, out, error);
}

std::filesystem::path RegistryLoader::defaultRegistryPath()
{
    std::filesystem::path besideProgram = platform::programDirectory() / ComponentRegistryFileName;
    // With an error_code, exists reports a file system error as not found instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(besideProgram, ec))
        return besideProgram;
    const std::filesystem::path libraryDirectory = platform::runtimeLibraryDirectory();
    // Neither found: the message names the place beside the program.
    if (libraryDirectory.empty() || !std::filesystem::exists(libraryDirectory / ComponentRegistryFileName, ec))
        return besideProgram;
    return libraryDirectory / ComponentRegistryFileName;
}

HRESULT createObject(const std::filesystem::path& registry, const std::string& className, ComPtr<IDispatch>& out,
                     std::string* error)
{
    // Cleared first, so that an early return leaves the caller with null and not with an earlier
    // object.
    out.reset();
    std::filesystem::path library;
    HRESULT hr = lookUp(registry, className, library, error);
    if (failed(hr))
        return hr;

    std::string reason;
    void* symbol = platform::loadLibrarySymbol(library, ComponentFactorySymbol, &reason);
    if (!symbol)
        return fail(error, CO_E_DLLNOTFOUND,
                    "The component library " + library.string() + " for " + className + " cannot be loaded: " + reason);
    // The compiler cannot check this cast: the exported function must have exactly the signature
    // of ComponentFactory, or calling it is undefined.
    const auto factory = reinterpret_cast<ComponentFactory>(symbol);

    IDispatch* created = nullptr;
    hr = factory(className.c_str(), &created);
    // Ownership is taken before the status is looked at, so an object handed out together with a
    // failure is still released by the reset below.
    out = ComPtr<IDispatch>::attach(created);
    if (failed(hr)) {
        out.reset();
        return fail(error, hr, "The component " + className + " could not be created: " + statusHex(hr) + ".");
    }
    // A success status without an object is turned into a failure, so callers may use out whenever
    // the call succeeded.
    if (!out)
        return fail(error, E_POINTER, "The component " + className + " gave no object.");
    return S_OK;
}

HRESULT createObject(const std::string& className, ComPtr<IDispatch>& out, std::string* error)
{
    return createObject(RegistryLoader::defaultRegistryPath(), className, out, error);
}

} // namespace automation
