// Short forms for calling an object by dispatch id. Each fills *error (when
// given) with the status and a description on failure, so callers can show
// both without asking again.
#pragma once

#include "AutomationExport.h"
#include "Dispatch.h"

#include <span>

namespace automation {

KESTRA_AUTOMATION_EXPORT HRESULT getProperty(IDispatch* object, DispId id, Variant& result, ErrorInfo* error = nullptr);
// A property with arguments (an indexed one such as a collection's item).
KESTRA_AUTOMATION_EXPORT HRESULT getProperty(IDispatch* object, DispId id, std::span<Variant> args, Variant& result,
                                             ErrorInfo* error = nullptr);
KESTRA_AUTOMATION_EXPORT HRESULT putProperty(IDispatch* object, DispId id, Variant value, ErrorInfo* error = nullptr);
KESTRA_AUTOMATION_EXPORT HRESULT callMethod(IDispatch* object, DispId id, std::span<Variant> args, Variant* result,
                                            ErrorInfo* error = nullptr);

// A collection's standard enumerator (its member DISPID_NEWENUM).
KESTRA_AUTOMATION_EXPORT HRESULT newEnum(IDispatch* collection, ComPtr<IEnumVARIANT>& out, ErrorInfo* error = nullptr);

// The dispatch object a variant holds, as a new reference. DISP_E_TYPEMISMATCH
// when it holds anything else (a null reference included).
KESTRA_AUTOMATION_EXPORT HRESULT dispatchOf(const Variant& value, ComPtr<IDispatch>& out, ErrorInfo* error = nullptr);

// Calls f(IDispatch*) for each entry of a collection, in its enumerator's
// order; stops at the first failure, of the enumeration or of f.
template<class F>
HRESULT forEach(IDispatch* collection, F&& f, ErrorInfo* error = nullptr)
{
    ComPtr<IEnumVARIANT> items;
    HRESULT hr = newEnum(collection, items, error);
    if (failed(hr))
        return hr;
    for (;;) {
        Variant entry;
        std::uint32_t fetched = 0;
        hr = items->Next(1, &entry, &fetched);
        if (failed(hr))
            return setError(error, hr, u"IEnumVARIANT", {});
        if (fetched == 0)
            return S_OK;
        ComPtr<IDispatch> item;
        hr = dispatchOf(entry, item, error);
        if (failed(hr))
            return hr;
        hr = f(item.get());
        if (failed(hr))
            return hr;
    }
}

} // namespace automation
