/*
 * Keeps connected trees in the order they were appended and serves them by count, by name or
 * position, and through an enumerator. Invoke checks the kind of call and its argument count
 * first, then leaves Item and _NewEnum to their helpers.
 */
#include "DSNetObjects.h"

#include "CEnumVariant.h"

#include <QStringView>

namespace dssess {

using namespace automation;

namespace {
constexpr const char16_t* Source = u"DSNetworkNames";
}

DSNetObjects::DSNetObjects(Heap& heap)
    : Counted(heap)
{}

DSNetObjects::~DSNetObjects()
{
    // The items are released here, before the Counted base tells the heap that this collection is
    // gone.
    m_items.clear();
}

HRESULT DSNetObjects::append(ComPtr<DSNetObj> item)
{
    // The heap is asked before the vector grows, so a refusal leaves the list as it was.
    if (!heap().mayAllocate())
        return E_OUTOFMEMORY;
    try {
        m_items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT DSNetObjects::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    switch (id) {
    case DISPID_Count:
        if (const HRESULT hr = checkReadOnlyCall(kind, args.size(), 0, Source, u"Count", error); failed(hr))
            return hr;
        if (result)
            *result = Variant(static_cast<std::int32_t>(m_items.size()));
        return S_OK;
    case DISPID_Item:
        if (const HRESULT hr = checkReadOnlyCall(kind, args.size(), 1, Source, u"Item", error); failed(hr))
            return hr;
        // Reading args[0] relies on the check above, which lets exactly one argument through.
        return item(args[0], result, error);
    case DISPID_NEWENUM:
        if (const HRESULT hr = checkReadOnlyCall(kind, args.size(), 0, Source, u"_NewEnum", error); failed(hr))
            return hr;
        return newEnum(result, error);
    default: return memberNotFound(id, Source, error);
    }
}

HRESULT DSNetObjects::item(const Variant& index, Variant* result, ErrorInfo* error) const
{
    const DSNetObj* found = nullptr;
    // A non-empty string is always a name, even one made of digits.
    if (const std::u16string* name = index.string(); name && !name->empty()) {
        for (const ComPtr<DSNetObj>& candidate : m_items) {
            // Case is ignored and the first match wins: with "Alpha" and "ALPHA" both listed,
            // either spelling answers the one appended first.
            if (QStringView(candidate->shortName()).compare(QStringView(*name), Qt::CaseInsensitive) == 0) {
                found = candidate.get();
                break;
            }
        }
        // A name that is not listed answers a null reference, not an error.
        if (result)
            *result = Variant(ComPtr<IDispatch>(const_cast<DSNetObj*>(found)));
        return S_OK;
    }

    // Everything except a non-empty string is tried as a number, an empty string included.
    std::int32_t position = 0;
    if (failed(index.toInt32(position)))
        return setError(error, DISP_E_TYPEMISMATCH, Source, u"The index of Item is neither a name nor a number.");
    // Positions count from 0: with three items, 0 to 2 are valid, while 3 and -1 give
    // DISP_E_BADINDEX. The sign is tested first because the cast would turn -1 into a huge
    // unsigned number.
    if (position < 0 || static_cast<std::size_t>(position) >= m_items.size())
        return setError(error, DISP_E_BADINDEX, Source, u"The index of Item is out of range.");
    if (result)
        *result = Variant(ComPtr<IDispatch>(m_items[static_cast<std::size_t>(position)].get()));
    return S_OK;
}

HRESULT DSNetObjects::newEnum(Variant* result, ErrorInfo* error) const
{
    std::vector<Variant> snapshot;
    if (!heap().mayAllocate())
        return outOfMemory(Source, error);
    try {
        snapshot.reserve(m_items.size());
    } catch (const std::bad_alloc&) {
        return outOfMemory(Source, error);
    }
    // Reserved above, so filling cannot fail part-way.
    for (const ComPtr<DSNetObj>& entry : m_items)
        snapshot.emplace_back(ComPtr<IDispatch>(entry.get()));

    // This asks the heap a second time, so one _NewEnum call uses up two allocations: the
    // snapshot's and the enumerator's.
    ComPtr<CEnumVariant> enumerator = create<CEnumVariant>(heap(), std::move(snapshot));
    // On failure the snapshot goes with the unused argument, and with it its references.
    if (!enumerator)
        return outOfMemory(Source, error);
    if (result)
        *result = Variant(ComPtr<IUnknown>(enumerator.get()));
    return S_OK;
}

} // namespace dssess
