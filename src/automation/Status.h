// Automation status codes: 0 and positive values are success, negative values
// (top bit set) are failures. The values are the usual ones of the platform
// convention, so numbers shown to an operator can be looked up.
#pragma once

#include "AutomationExport.h"

#include <cstdint>
#include <string>

namespace automation {

using HRESULT = std::int32_t;

constexpr HRESULT makeStatus(std::uint32_t value)
{
    return static_cast<HRESULT>(value);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1; // success, but fewer results than asked for
inline constexpr HRESULT E_NOINTERFACE = makeStatus(0x80004002u);
inline constexpr HRESULT E_POINTER = makeStatus(0x80004003u);
inline constexpr HRESULT E_FAIL = makeStatus(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = makeStatus(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = makeStatus(0x80070057u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = makeStatus(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = makeStatus(0x80020005u);
inline constexpr HRESULT DISP_E_BADINDEX = makeStatus(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = makeStatus(0x8002000Eu);
// A control's property that cannot be written (control error 383).
inline constexpr HRESULT CTL_E_SETNOTSUPPORTED = makeStatus(0x800A017Fu);
// A component class that is not registered, or whose library cannot be loaded.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = makeStatus(0x80040154u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = makeStatus(0x800401F8u);

constexpr bool succeeded(HRESULT hr)
{
    return hr >= 0;
}

constexpr bool failed(HRESULT hr)
{
    return hr < 0;
}

// The standard description of a status ("Type mismatch", ...), or a generic one.
KESTRA_AUTOMATION_EXPORT std::u16string statusDescription(HRESULT hr);

// "0x8002000B" - the form in which status numbers are shown.
KESTRA_AUTOMATION_EXPORT std::string statusHex(HRESULT hr);

} // namespace automation
