// The collection of connected trees, in the order the scan listed them.
#pragma once

#include "DSNetObj.h"
#include "DSSessTypes.h"
#include "ObjectSupport.h"

#include <vector>

namespace dssess {

class DSNetObjects final : public automation::Implements<IDSNetworkNames>, private Counted
{
public:
    explicit DSNetObjects(Heap& heap);
    ~DSNetObjects() override;

    // Adds an item at the end; E_OUTOFMEMORY when the list cannot grow.
    automation::HRESULT append(automation::ComPtr<DSNetObj> item);
    std::size_t count() const { return m_items.size(); }

    automation::HRESULT Invoke(automation::DispId id, automation::InvokeKind kind, std::span<automation::Variant> args,
                               automation::Variant* result, automation::ErrorInfo* error) override;

private:
    automation::HRESULT item(const automation::Variant& index, automation::Variant* result,
                             automation::ErrorInfo* error) const;
    automation::HRESULT newEnum(automation::Variant* result, automation::ErrorInfo* error) const;

    std::vector<automation::ComPtr<DSNetObj>> m_items;
};

} // namespace dssess
