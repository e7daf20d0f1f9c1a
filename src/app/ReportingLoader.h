// The program's component loader: the registry loader, saying on the logging
// category "kestra.components" which registry it read and what each creation
// gave. Quiet unless asked (QT_LOGGING_RULES="kestra.components.info=true"),
// save for failures, so an administrator can see where an installed program
// looks for its components and why one is missing.
#pragma once

#include "Loader.h"

#include <filesystem>
#include <string>

class ReportingLoader final : public automation::ComponentLoader
{
public:
    explicit ReportingLoader(std::filesystem::path registry = automation::RegistryLoader::defaultRegistryPath());
    automation::HRESULT create(const std::string& className, automation::ComPtr<automation::IDispatch>& out,
                               std::string* error) override;

private:
    std::filesystem::path m_registry;
    automation::RegistryLoader m_loader;
};
