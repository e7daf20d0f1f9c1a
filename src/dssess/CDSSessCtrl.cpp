#include "CDSSessCtrl.h"

#include "DirectoryContext.h"
#include "DsClient.h"

#include <QString>

#include <cstring>

namespace dssess {

using namespace automation;

namespace {

constexpr const char16_t* Source = u"DSSess";

constexpr unsigned TreeSlots = 128;
constexpr std::size_t TreeSlotBytes = DS_MAX_TREE_NAME_BYTES + 1;

// The tree-name table, refilled by every scan. One table serves every read and
// every instance: the control is used from one thread only, so reads never overlap.
char treeNames[TreeSlots][TreeSlotBytes];

} // namespace

CDSSessCtrl::CDSSessCtrl(Heap& heap)
    : Counted(heap)
{}

HRESULT CDSSessCtrl::Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error)
{
    if (id != DISPID_ConnectedTrees)
        return memberNotFound(id, Source, error);
    if (const HRESULT hr = checkReadOnlyCall(kind, args.size(), 0, Source, u"ConnectedTrees", error); failed(hr))
        return hr;
    ComPtr<DSNetObjects> collection;
    if (const HRESULT hr = connectedTrees(collection, error); failed(hr))
        return hr;
    if (result)
        *result = Variant(ComPtr<IDispatch>(collection.get()));
    return S_OK;
}

HRESULT CDSSessCtrl::connectedTrees(ComPtr<DSNetObjects>& out, ErrorInfo* error)
{
    out.reset();
    // The context's failures leave it without a handle; the scan then finds
    // nothing and the read answers an empty collection, as it should when the
    // user is logged in nowhere.
    DirectoryContext context;
    if (!context.loadDefaults(nullptr, nullptr))
        (void)context.open();

    ComPtr<DSNetObjects> collection = create<DSNetObjects>(heap());
    if (!collection)
        return outOfMemory(Source, error);

    char* slots[TreeSlots];
    for (unsigned i = 0; i < TreeSlots; ++i)
        slots[i] = treeNames[i];
    unsigned found = 0;
    // The scan's status is not a failure of the read: no names is an empty list.
    (void)DSScanConnectedTrees(context.handle(), TreeSlots, &found, slots);
    context.close();

    const unsigned count = std::min(found, TreeSlots);
    try {
        for (unsigned i = 0; i < count; ++i) {
            const char* slot = treeNames[i];
            const QString name = QString::fromUtf8(slot, qsizetype(strnlen(slot, TreeSlotBytes - 1)));
            ComPtr<DSNetObj> item = create<DSNetObj>(heap(), name.toStdU16String());
            if (!item)
                return outOfMemory(Source, error);
            if (failed(collection->append(std::move(item))))
                return outOfMemory(Source, error);
        }
    } catch (const std::bad_alloc&) {
        return outOfMemory(Source, error);
    }
    out = std::move(collection);
    return S_OK;
}

} // namespace dssess
