// The directory client library's C interface: directory contexts with a few
// settings, and the scan of the trees this workstation is connected to (the
// trees listed in the user's connections file, see Connections.h).
//
// Every call returns a DSStatus: DS_OK (0) or one of the DS_ERR_ codes below.
// No call throws, and every call may be made with any handle value.
#pragma once

#include "DsClientExport.h"

#include <stddef.h>
#include <stdint.h>

typedef uint32_t DSStatus;
typedef int32_t DSContextHandle;

#define DS_NO_CONTEXT ((DSContextHandle)-1)

#define DS_OK 0u
#define DS_ERR_BAD_CONTEXT 0x0101u      // the handle is not an open context
#define DS_ERR_BAD_SETTING 0x0102u      // no such setting number
#define DS_ERR_BAD_ARGUMENT 0x0103u     // a null pointer, or a value the setting cannot take
#define DS_ERR_BUFFER_TOO_SMALL 0x0104u // the value does not fit the caller's buffer
#define DS_ERR_NO_DEFAULT_TREE 0x0105u  // the context has no tree: the user is logged in to none
#define DS_ERR_NO_MEMORY 0x0106u
#define DS_ERR_TOO_MANY_CONTEXTS 0x0107u
#define DS_ERR_CONNECTIONS_FILE 0x0108u // the connections file is unreadable, untrusted or malformed

// Context settings.
#define DS_CTX_FLAGS 1        // uint32_t
#define DS_CTX_NAME_CONTEXT 3 // zero-terminated UTF-8 text, at most DS_MAX_NAME_CONTEXT_BYTES
#define DS_CTX_TREE_NAME 11   // zero-terminated UTF-8 text, 1 to DS_MAX_TREE_NAME_BYTES

// Flag bits: names given back with their type prefixes (CN=...), or without.
#define DS_FLAG_UNTYPED_NAMES 0x0001u
#define DS_FLAG_TYPED_NAMES 0x0004u

#define DS_MAX_TREE_NAME_BYTES 32
#define DS_MAX_NAME_CONTEXT_BYTES 256

#ifdef __cplusplus
extern "C" {
#endif

// A new context starts in the tree the user logged in to last, the root name
// context ("") and DS_FLAG_UNTYPED_NAMES. Writes DS_NO_CONTEXT on failure.
DSCLIENT_EXPORT DSStatus DSCreateContext(DSContextHandle* context);
DSCLIENT_EXPORT DSStatus DSFreeContext(DSContextHandle context);

// Reads a setting into value, which holds size bytes (a string setting needs
// its length plus the terminating zero).
DSCLIENT_EXPORT DSStatus DSGetContextSetting(DSContextHandle context, int setting, void* value, size_t size);
// Writes a setting: value points to a uint32_t or to zero-terminated text.
DSCLIENT_EXPORT DSStatus DSSetContextSetting(DSContextHandle context, int setting, const void* value);

// Writes the name of each connected tree, in logging-in order, into the slots
// (each slot holds DS_MAX_TREE_NAME_BYTES + 1 bytes), at most slotCount of them,
// and sets *count to the number written. *count is 0 when the scan fails.
DSCLIENT_EXPORT DSStatus DSScanConnectedTrees(DSContextHandle context, unsigned slotCount, unsigned* count,
                                              char** slots);

#ifdef __cplusplus
}
#endif
