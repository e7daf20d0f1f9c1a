// A directory-client context prepared for one read of the connected trees:
// its tree, name context and flags, and the client's handle while it is open.
#pragma once

#include "DsClient.h"
#include "Status.h"

#include <optional>
#include <string>

namespace dssess {

class DirectoryContext
{
public:
    // A failure: an automation status and the failing call with the client's status.
    struct Failure
    {
        automation::HRESULT code = automation::S_OK;
        std::u16string description;
    };

    DirectoryContext() = default;
    ~DirectoryContext(); // frees the strings and closes
    DirectoryContext(const DirectoryContext&) = delete;
    DirectoryContext& operator=(const DirectoryContext&) = delete;

    // Takes the given tree and name context, or the client's defaults for those
    // that are absent or empty, and the client's flags with typed names asked
    // for. Values kept before a failure stay.
    [[nodiscard]] std::optional<Failure> loadDefaults(const char* nameContext, const char* treeName);
    // Opens a client context with the kept settings.
    [[nodiscard]] std::optional<Failure> open();
    void close();

    DSContextHandle handle() const { return m_handle; }
    const std::optional<std::string>& treeName() const { return m_treeName; }
    const std::optional<std::string>& nameContext() const { return m_nameContext; }
    uint32_t flags() const { return m_flags; }

private:
    std::optional<std::string> m_treeName;
    std::optional<std::string> m_nameContext;
    DSContextHandle m_handle = DS_NO_CONTEXT;
    uint32_t m_flags = 0;
};

} // namespace dssess
