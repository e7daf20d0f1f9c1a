// Directory contexts live in a small table behind integer handles, so a stale
// or made-up handle is reported instead of followed.
#include "DsClient.h"

#include "Connections.h"
#include "TextRules.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

// A slot holds any tree name the connections file lets through, and its zero byte.
static_assert(DS_MAX_TREE_NAME_BYTES == protocol::kMaxTreeNameBytes);

namespace {

struct Context
{
    // Left empty when no connection could be read at creation; DSGetContextSetting then answers
    // DS_ERR_NO_DEFAULT_TREE instead of empty text.
    std::string treeName; // empty: no tree
    std::string nameContext;
    uint32_t flags = DS_FLAG_UNTYPED_NAMES;
};

// Checked before an insert, so the 1025th context is refused until another one is freed.
constexpr size_t MaxContexts = 1024;

// The mutex guards both the map and the counter; the functions below hold it whenever they touch
// either.
struct ContextTable
{
    std::mutex mutex;
    std::map<DSContextHandle, Context> contexts;
    // Counts up rather than filling gaps: after handles 1, 2 and 3, freeing 2 still makes the next
    // one 4, so an old 2 is not soon mistaken for a new context.
    DSContextHandle next = 1;
};

ContextTable& table()
{
    static ContextTable t;
    return t;
}

// Takes the last connection, which is the latest login. A failed read gives an empty name rather
// than an error, so a context can be created without a readable connections file.
std::string defaultTree()
{
    const ConnectionsRead read = readConnections();
    if (!read.ok || read.connections.isEmpty())
        return {};
    return read.connections.constLast().tree.toStdString();
}

// The size must cover the terminating zero: "ACME" needs 5 bytes. Nothing is written when the text
// does not fit.
DSStatus copyText(const std::string& text, void* value, size_t size)
{
    if (text.size() + 1 > size)
        return DS_ERR_BUFFER_TOO_SMALL;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return DS_OK;
}

} // namespace

extern "C" {

DSStatus DSCreateContext(DSContextHandle* context)
{
    if (!context)
        return DS_ERR_BAD_ARGUMENT;
    *context = DS_NO_CONTEXT;
    try {
        Context fresh;
        // Read before the lock is taken, so file access does not hold up other threads' calls.
        fresh.treeName = defaultTree();
        ContextTable& t = table();
        const std::lock_guard lock(t.mutex);
        if (t.contexts.size() >= MaxContexts)
            return DS_ERR_TOO_MANY_CONTEXTS;
        while (t.contexts.count(t.next) || t.next <= 0)
            t.next = t.next <= 0 ? 1 : t.next + 1;
        const DSContextHandle handle = t.next++;
        // The caller's handle is set only after this insert, so running out of memory here leaves
        // it at DS_NO_CONTEXT.
        t.contexts.emplace(handle, std::move(fresh));
        *context = handle;
        return DS_OK;
    } catch (const std::bad_alloc&) {
        return DS_ERR_NO_MEMORY;
    }
}

DSStatus DSFreeContext(DSContextHandle context)
{
    ContextTable& t = table();
    const std::lock_guard lock(t.mutex);
    // Erasing an absent handle removes nothing, so freeing the same handle twice reports
    // DS_ERR_BAD_CONTEXT the second time.
    return t.contexts.erase(context) ? DS_OK : DS_ERR_BAD_CONTEXT;
}

DSStatus DSGetContextSetting(DSContextHandle context, int setting, void* value, size_t size)
{
    if (!value)
        return DS_ERR_BAD_ARGUMENT;
    ContextTable& t = table();
    const std::lock_guard lock(t.mutex);
    const auto it = t.contexts.find(context);
    if (it == t.contexts.end())
        return DS_ERR_BAD_CONTEXT;
    // This reference is good only while the lock is held, since another thread could free the
    // context; the value is therefore copied out before returning.
    const Context& c = it->second;
    switch (setting) {
    case DS_CTX_FLAGS:
        if (size < sizeof(uint32_t))
            return DS_ERR_BUFFER_TOO_SMALL;
        // Copied bytewise because the caller's buffer need not be aligned for a uint32_t.
        std::memcpy(value, &c.flags, sizeof c.flags);
        return DS_OK;
    case DS_CTX_NAME_CONTEXT: return copyText(c.nameContext, value, size);
    case DS_CTX_TREE_NAME:
        if (c.treeName.empty())
            return DS_ERR_NO_DEFAULT_TREE;
        return copyText(c.treeName, value, size);
    default: return DS_ERR_BAD_SETTING;
    }
}

DSStatus DSSetContextSetting(DSContextHandle context, int setting, const void* value)
{
    if (!value)
        return DS_ERR_BAD_ARGUMENT;
    try {
        ContextTable& t = table();
        const std::lock_guard lock(t.mutex);
        const auto it = t.contexts.find(context);
        if (it == t.contexts.end())
            return DS_ERR_BAD_CONTEXT;
        Context& c = it->second;
        switch (setting) {
        case DS_CTX_FLAGS: std::memcpy(&c.flags, value, sizeof c.flags); return DS_OK;
        case DS_CTX_NAME_CONTEXT: {
            const char* text = static_cast<const char*>(value);
            // The scan stops after 257 bytes, so unterminated text is not followed further: 256
            // bytes pass, 257 are refused and the old value stays.
            if (strnlen(text, DS_MAX_NAME_CONTEXT_BYTES + 1) > DS_MAX_NAME_CONTEXT_BYTES)
                return DS_ERR_BAD_ARGUMENT;
            c.nameContext = text;
            return DS_OK;
        }
        case DS_CTX_TREE_NAME: {
            const char* text = static_cast<const char*>(value);
            const size_t length = strnlen(text, DS_MAX_TREE_NAME_BYTES + 1);
            // Unlike the name context, a tree name cannot be set to empty, so a caller cannot
            // return a context to having no tree.
            if (length == 0 || length > DS_MAX_TREE_NAME_BYTES)
                return DS_ERR_BAD_ARGUMENT;
            c.treeName.assign(text, length);
            return DS_OK;
        }
        default: return DS_ERR_BAD_SETTING;
        }
    } catch (const std::bad_alloc&) {
        return DS_ERR_NO_MEMORY;
    }
}

DSStatus DSScanConnectedTrees(DSContextHandle context, unsigned slotCount, unsigned* count, char** slots)
{
    if (count)
        *count = 0;
    // A null slot array is accepted with a slotCount of 0; such a scan still checks the handle and
    // the file but writes no names.
    if (!count || (slotCount > 0 && !slots))
        return DS_ERR_BAD_ARGUMENT;
    {
        // The handle only has to be open; its settings do not affect the scan. The lock ends with
        // this block, before the file is read.
        ContextTable& t = table();
        const std::lock_guard lock(t.mutex);
        if (!t.contexts.count(context))
            return DS_ERR_BAD_CONTEXT;
    }
    try {
        const ConnectionsRead read = readConnections();
        if (!read.ok)
            return DS_ERR_CONNECTIONS_FILE;
        unsigned written = 0;
        for (const Connection& c : read.connections) {
            // Full slots end the scan without an error: three trees and two slots give the first
            // two names and DS_OK.
            if (written >= slotCount)
                break;
            if (!slots[written])
                return DS_ERR_BAD_ARGUMENT;
            // The reader only lets through names that fit a slot.
            const QByteArray name = c.tree.toUtf8();
            // The extra byte is the zero that QByteArray keeps after its data; a 32-byte name
            // fills its 33-byte slot exactly.
            std::memcpy(slots[written], name.constData(), size_t(name.size()) + 1);
            *count = ++written;
        }
        return DS_OK;
    } catch (const std::bad_alloc&) {
        *count = 0;
        return DS_ERR_NO_MEMORY;
    }
}

} // extern "C"
