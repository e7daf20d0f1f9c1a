// Descriptions of the standard status codes.
#include "Status.h"

#include <cstdio>

namespace automation {

// A status that is not listed is described by its sign alone: 2 gives "Success", an unlisted
// negative value "Automation error". The result is never empty, which setError relies on when it
// has no description of its own.
std::u16string statusDescription(HRESULT hr)
{
    switch (hr) {
    case S_OK: return u"The operation completed successfully.";
    case S_FALSE: return u"Fewer results than asked for.";
    case E_NOINTERFACE: return u"No such interface supported";
    case E_POINTER: return u"Invalid pointer";
    case E_FAIL: return u"Unspecified error";
    case E_OUTOFMEMORY: return u"Out of memory";
    case E_INVALIDARG: return u"The parameter is incorrect";
    case DISP_E_MEMBERNOTFOUND: return u"Member not found";
    case DISP_E_TYPEMISMATCH: return u"Type mismatch";
    case DISP_E_BADINDEX: return u"Invalid index";
    case DISP_E_BADPARAMCOUNT: return u"Invalid number of parameters";
    case CTL_E_SETNOTSUPPORTED: return u"Property is read-only";
    case REGDB_E_CLASSNOTREG: return u"Class not registered";
    case CO_E_DLLNOTFOUND: return u"The component's library could not be loaded";
    default: return succeeded(hr) ? u"Success" : u"Automation error";
    }
}

// The cast shows the bits of a negative status: -2147352565 prints as 0x8002000B. The text is 10
// characters and a terminator, which fits the buffer.
std::string statusHex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

} // namespace automation
