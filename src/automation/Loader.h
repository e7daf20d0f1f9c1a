// Creating an object by class name. A registry file maps class names to
// component libraries; the loader loads the library and calls its one exported
// factory. The program links no component.
//
// The registry lies beside the program (the build tree, a program copied into
// a folder of its own) or else beside this runtime library, which is where the
// installed program keeps it: in its private library folder, with the
// components.
//
// Registry file (kestra-components.ini), UTF-8 text:
//   # comment            ; comment            [section]   (ignored)
//   <class name> = <library file>
// Class names compare without regard to case. The library file is a path
// relative to the registry's folder and may not climb out of it (no "..").
#pragma once

#include "AutomationExport.h"
#include "Dispatch.h"

#include <filesystem>
#include <string>

namespace automation {

// What every component library exports, with C linkage:
//   extern "C" KESTRA_COMPONENT_EXPORT HRESULT kestraCreateObject(const char* className, IDispatch** out);
// It answers a new object with one reference for the caller, or a failure.
using ComponentFactory = HRESULT (*)(const char* className, IDispatch** out);
inline constexpr const char* ComponentFactorySymbol = "kestraCreateObject";

inline constexpr const char* ComponentRegistryFileName = "kestra-components.ini";

// The seam through which the program creates its components; tests may hand
// in one of their own.
class KESTRA_AUTOMATION_EXPORT ComponentLoader
{
public:
    virtual ~ComponentLoader();
    virtual HRESULT create(const std::string& className, ComPtr<IDispatch>& out, std::string* error) = 0;
};

// The real loader, reading the given registry file.
class KESTRA_AUTOMATION_EXPORT RegistryLoader final : public ComponentLoader
{
public:
    explicit RegistryLoader(std::filesystem::path registry = defaultRegistryPath());
    HRESULT create(const std::string& className, ComPtr<IDispatch>& out, std::string* error) override;

    // kestra-components.ini in the folder of the running program when it is
    // there, else in the folder of this runtime library.
    static std::filesystem::path defaultRegistryPath();

private:
    std::filesystem::path m_registry;
};

// Looks className up in the registry, loads its library and asks its factory
// for an object. On failure out is null and *error (when given) says what failed.
KESTRA_AUTOMATION_EXPORT HRESULT createObject(const std::filesystem::path& registry, const std::string& className,
                                              ComPtr<IDispatch>& out, std::string* error = nullptr);
// The same, with the registry beside the program.
KESTRA_AUTOMATION_EXPORT HRESULT createObject(const std::string& className, ComPtr<IDispatch>& out,
                                              std::string* error = nullptr);

} // namespace automation
