// Client-side helpers for calls by dispatch id.
#include "Client.h"

namespace automation {

namespace {

// The property and method helpers below all go through here, so they share one treatment of null
// objects and error details.
HRESULT invoke(IDispatch* object, DispId id, InvokeKind kind, std::span<Variant> args, Variant* result,
               ErrorInfo* error)
{
    // Cleared first, so a successful call leaves no details from an earlier failure.
    if (error)
        error->clear();
    if (!object)
        return setError(error, E_POINTER, {}, u"The object is not set.");
    // The callee gets a real ErrorInfo even when the caller wants none; the local one is then
    // discarded.
    ErrorInfo local;
    ErrorInfo* channel = error ? error : &local;
    const HRESULT hr = object->Invoke(id, kind, args, result, channel);
    if (failed(hr) && error) {
        // Whatever the callee left out, the caller still gets a number and words.
        error->code = hr;
        // Only a blank description is filled in, so the object's own words survive; the code above
        // is always replaced by the returned status.
        if (error->description.empty())
            error->description = statusDescription(hr);
    }
    return hr;
}

} // namespace

HRESULT getProperty(IDispatch* object, DispId id, Variant& result, ErrorInfo* error)
{
    return invoke(object, id, InvokeKind::Get, {}, &result, error);
}

HRESULT getProperty(IDispatch* object, DispId id, std::span<Variant> args, Variant& result, ErrorInfo* error)
{
    return invoke(object, id, InvokeKind::Get, args, &result, error);
}

HRESULT putProperty(IDispatch* object, DispId id, Variant value, ErrorInfo* error)
{
    // `value` is this function's own parameter, so the one-element span over it stays valid for
    // the whole call.
    return invoke(object, id, InvokeKind::Put, std::span<Variant>(&value, 1), nullptr, error);
}

HRESULT callMethod(IDispatch* object, DispId id, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    return invoke(object, id, InvokeKind::Method, args, result, error);
}

HRESULT dispatchOf(const Variant& value, ComPtr<IDispatch>& out, ErrorInfo* error)
{
    out = ComPtr<IDispatch>(value.dispatch());
    if (out)
        return S_OK;
    // A variant may hold its object as plain IUnknown; it still passes if it answers for
    // IDispatch. A null reference fails both tests and ends as a type mismatch.
    if (IUnknown* unknown = value.unknown()) {
        if (succeeded(unknown->QueryInterface(IDispatch::iid, out.putVoid())))
            return S_OK;
    }
    return setError(error, DISP_E_TYPEMISMATCH, {}, u"Object required");
}

HRESULT newEnum(IDispatch* collection, ComPtr<IEnumVARIANT>& out, ErrorInfo* error)
{
    // Emptied first, so a failed property read does not leave the caller with an earlier
    // enumerator.
    out.reset();
    Variant result;
    const HRESULT hr = getProperty(collection, DISPID_NEWENUM, result, error);
    if (failed(hr))
        return hr;
    IUnknown* unknown = result.unknown();
    // The property read can succeed and still give no object, or one that does not enumerate; both
    // become a type mismatch.
    if (!unknown || failed(unknown->QueryInterface(IEnumVARIANT::iid, out.putVoid())))
        return setError(error, DISP_E_TYPEMISMATCH, {}, u"The collection gave no enumerator.");
    return S_OK;
}

} // namespace automation
