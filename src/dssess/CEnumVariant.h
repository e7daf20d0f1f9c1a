// The standard enumerator over a snapshot of a collection's items. A clone
// shares the snapshot of the enumerator it was cloned from and keeps that
// enumerator alive, so the snapshot lives as long as any of them.
#pragma once

#include "ObjectSupport.h"

#include <vector>

namespace dssess {

class CEnumVariant final : public automation::Implements<automation::IEnumVARIANT>, private Counted
{
public:
    // An enumerator that owns its snapshot, at position 0.
    CEnumVariant(Heap& heap, std::vector<automation::Variant>&& snapshot) noexcept;
    // A clone of origin, at the given position.
    CEnumVariant(Heap& heap, automation::ComPtr<CEnumVariant> origin, std::size_t position) noexcept;
    ~CEnumVariant() override;

    automation::HRESULT Next(std::uint32_t count, automation::Variant* items, std::uint32_t* fetched) override;
    automation::HRESULT Skip(std::uint32_t count) override;
    automation::HRESULT Reset() override;
    automation::HRESULT Clone(automation::IEnumVARIANT** out) override;

private:
    std::vector<automation::Variant> m_snapshot; // empty in a clone
    const std::vector<automation::Variant>* m_entries = nullptr;
    std::size_t m_position = 0;
    automation::ComPtr<CEnumVariant> m_origin; // set in a clone
};

} // namespace dssess
