/*
 * Prepares the settings of a directory-client context and owns the handle opened with them.
 * loadDefaults fills in the tree, name context and flags, reading what the caller left out through
 * short-lived contexts. open then applies these kept values to a fresh handle, which close or the
 * destructor frees. Errors come back as a Failure, and an empty optional means success.
 */
#include "DirectoryContext.h"

#include <cstdio>
#include <cstring>

namespace dssess {

using automation::E_FAIL;
using automation::E_OUTOFMEMORY;

namespace {

// The size of the buffers that take a setting's text.
constexpr size_t SettingBufferBytes = 260;

// Only DS_ERR_NO_MEMORY becomes E_OUTOFMEMORY; other statuses become E_FAIL. The status is written
// as at least four hex digits, so 255 reads 0x00FF. Widening the text char by char works because
// it is plain ASCII.
DirectoryContext::Failure clientFailure(const char* call, DSStatus status)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s failed with directory client status 0x%04X.", call, unsigned(status));
    return {status == DS_ERR_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL, std::u16string(text, text + std::strlen(text))};
}

// A context that is freed however the step ends.
class TemporaryContext
{
public:
    // A failed creation is not thrown, so callers test status() before they use handle().
    TemporaryContext() { m_status = DSCreateContext(&m_handle); }
    ~TemporaryContext()
    {
        if (m_handle != DS_NO_CONTEXT)
            DSFreeContext(m_handle);
    }
    TemporaryContext(const TemporaryContext&) = delete;
    TemporaryContext& operator=(const TemporaryContext&) = delete;

    DSStatus status() const { return m_status; }
    DSContextHandle handle() const { return m_handle; }

private:
    DSContextHandle m_handle = DS_NO_CONTEXT;
    DSStatus m_status = DS_OK;
};

// A context that cannot be made is reported as a lack of resources, whatever
// the client's reason; its description still carries the client's status.
DirectoryContext::Failure createFailure(DSStatus status)
{
    DirectoryContext::Failure f = clientFailure("DSCreateContext", status);
    f.code = E_OUTOFMEMORY;
    return f;
}

std::optional<DirectoryContext::Failure> readText(int setting, char (&buffer)[SettingBufferBytes])
{
    TemporaryContext context;
    if (context.status() != DS_OK)
        return createFailure(context.status());
    const DSStatus status = DSGetContextSetting(context.handle(), setting, buffer, sizeof buffer);
    if (status != DS_OK)
        return clientFailure("DSGetContext", status);
    // Ends the text even if the client filled all 260 bytes without a terminator.
    buffer[SettingBufferBytes - 1] = '\0';
    return std::nullopt;
}

} // namespace

DirectoryContext::~DirectoryContext()
{
    m_treeName.reset();
    m_nameContext.reset();
    close();
}

std::optional<DirectoryContext::Failure> DirectoryContext::loadDefaults(const char* nameContext, const char* treeName)
{
    if (treeName && *treeName) {
        m_treeName = std::string(treeName);
    } else {
        char tree[SettingBufferBytes] = {};
        if (auto failure = readText(DS_CTX_TREE_NAME, tree))
            return failure;
        m_treeName = std::string(tree);
    }

    char defaultContext[SettingBufferBytes] = {};
    // This may come to point into defaultContext, so that buffer is declared at function level to
    // last until the copy at the end.
    const char* contextText = nameContext;
    if (!nameContext || !*nameContext) {
        if (auto failure = readText(DS_CTX_NAME_CONTEXT, defaultContext))
            return failure;
        contextText = defaultContext;
    }

    {
        TemporaryContext context;
        if (context.status() != DS_OK)
            return createFailure(context.status());
        uint32_t flags = 0;
        const DSStatus status = DSGetContextSetting(context.handle(), DS_CTX_FLAGS, &flags, sizeof flags);
        if (status != DS_OK)
            return clientFailure("DSGetContext", status);
        // Swaps the untyped flag for the typed one and leaves the client's other flags as they
        // were read.
        m_flags = (flags & ~DS_FLAG_UNTYPED_NAMES) | DS_FLAG_TYPED_NAMES;
    }
    // Stored last, so a failure above leaves the previous name context in place, though the tree
    // may already be new.
    m_nameContext = std::string(contextText);
    return std::nullopt;
}

std::optional<DirectoryContext::Failure> DirectoryContext::open()
{
    // Opening again frees the earlier handle first, so it cannot leak.
    close();
    const DSStatus created = DSCreateContext(&m_handle);
    if (created != DS_OK) {
        m_handle = DS_NO_CONTEXT;
        return createFailure(created);
    }
    // A setting that was never loaded is passed as null, an empty one as an empty string.
    const char* tree = m_treeName ? m_treeName->c_str() : nullptr;
    const char* nameContext = m_nameContext ? m_nameContext->c_str() : nullptr;
    DSStatus status = DSSetContextSetting(m_handle, DS_CTX_TREE_NAME, tree);
    // Each setting is tried only after the one before it succeeded, so status holds the first
    // error.
    if (status == DS_OK)
        status = DSSetContextSetting(m_handle, DS_CTX_NAME_CONTEXT, nameContext);
    if (status == DS_OK)
        status = DSSetContextSetting(m_handle, DS_CTX_FLAGS, &m_flags);
    if (status != DS_OK) {
        // A half-configured context is not kept open.
        close();
        return clientFailure("DSSetContext", status);
    }
    return std::nullopt;
}

void DirectoryContext::close()
{
    // Clearing the handle after the free lets close run repeatedly, as in open and then the
    // destructor.
    if (m_handle != DS_NO_CONTEXT) {
        DSFreeContext(m_handle);
        m_handle = DS_NO_CONTEXT;
    }
}

} // namespace dssess
