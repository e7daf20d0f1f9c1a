/*
 * Passes component creation on to the registry loader and logs each result, handing the caller the
 * same status and reason.
 */
#include "ReportingLoader.h"

#include <QLoggingCategory>
#include <QString>

namespace {
Q_LOGGING_CATEGORY(lcComponents, "kestra.components", QtWarningMsg)
}

// m_loader reads m_registry, since the parameter has been moved from by then; m_registry must stay
// declared first.
ReportingLoader::ReportingLoader(std::filesystem::path registry)
    : m_registry(std::move(registry))
    , m_loader(m_registry)
{}

automation::HRESULT ReportingLoader::create(const std::string& className,
                                            automation::ComPtr<automation::IDispatch>& out, std::string* error)
{
    // Held locally so the warning has its reason even when the caller passes no error string.
    std::string reason;
    const automation::HRESULT hr = m_loader.create(className, out, &reason);
    if (automation::succeeded(hr))
        qCInfo(lcComponents, "created %s from the registry %s", className.c_str(), m_registry.c_str());
    else
        qCWarning(lcComponents, "cannot create %s: %s", className.c_str(), reason.c_str());
    if (error)
        *error = std::move(reason);
    return hr;
}
