/*
 * Answers reads of a connected tree's two names through Invoke. The dispatch id picks a member
 * name and a stored string, one shared check then refuses puts and stray arguments, and only after
 * that is the string copied for the caller.
 */
#include "DSNetObj.h"

namespace dssess {

using namespace automation;

namespace {
constexpr const char16_t* Source = u"DSNetworkName";
}

DSNetObj::DSNetObj(Heap& heap, const std::u16string& shortName)
    : Counted(heap)
    , m_fullName(u"DS:\\\\" + shortName)
    , m_shortName(shortName)
{}

HRESULT DSNetObj::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    const char16_t* member = nullptr;
    const std::u16string* value = nullptr;
    switch (id) {
    case DISPID_FullName:
        member = u"FullName";
        value = &m_fullName;
        break;
    case DISPID_ShortName:
        member = u"ShortName";
        value = &m_shortName;
        break;
    default: return memberNotFound(id, Source, error);
    }
    if (const HRESULT hr = checkReadOnlyCall(kind, args.size(), 0, Source, member, error); failed(hr))
        return hr;
    // A caller that wants no result gets S_OK here, before the heap is asked for a copy.
    if (!result)
        return S_OK;
    // Every read hands out a copy of its own.
    if (!heap().mayAllocate())
        return outOfMemory(Source, error);
    try {
        *result = Variant(*value);
    } catch (const std::bad_alloc&) {
        return outOfMemory(Source, error);
    }
    return S_OK;
}

} // namespace dssess
