/*
 * Walks a fixed list of variants in batches, each enumerator with its own position. The original
 * owns the list; a clone reads the same list through a pointer and holds a reference to the
 * enumerator it was cloned from, which keeps the list alive, also through a chain of clones.
 */
#include "CEnumVariant.h"

#include <algorithm>

namespace dssess {

using namespace automation;

CEnumVariant::CEnumVariant(Heap& heap, std::vector<Variant>&& snapshot) noexcept
    : Counted(heap)
    , m_snapshot(std::move(snapshot))
    , m_entries(&m_snapshot)
{}

// m_entries must be read before origin is moved from; the order of declaration in the class
// decides this, not the order here.
CEnumVariant::CEnumVariant(Heap& heap, ComPtr<CEnumVariant> origin, std::size_t position) noexcept
    : Counted(heap)
    , m_entries(origin->m_entries)
    , m_position(position)
    , m_origin(std::move(origin))
{}

CEnumVariant::~CEnumVariant()
{
    // The original clears its snapshot, which lets go of the items; a clone
    // only lets go of its origin.
    m_snapshot.clear();
    m_origin.reset();
}

HRESULT CEnumVariant::Next(std::uint32_t count, Variant* items, std::uint32_t* fetched)
{
    if (fetched)
        *fetched = 0;
    if (count > 0 && !items)
        return E_POINTER;
    // The position never passes the size, so the subtraction cannot wrap. With 5 entries, position
    // 3 and count 4, two are copied, the position becomes 5 and the result is S_FALSE.
    const std::size_t copy = std::min<std::size_t>(count, m_entries->size() - m_position);
    for (std::size_t i = 0; i < copy; ++i) {
        bool copied = heap().mayAllocate();
        if (copied) {
            try {
                items[i] = (*m_entries)[m_position + i];
            } catch (const std::bad_alloc&) {
                copied = false;
            }
        }
        if (!copied) {
            // Nothing half-done is handed out, and the position stays.
            for (std::size_t j = 0; j < i; ++j)
                items[j].clear();
            return E_OUTOFMEMORY;
        }
    }
    m_position += copy;
    if (fetched)
        *fetched = static_cast<std::uint32_t>(copy);
    return copy == count ? S_OK : S_FALSE;
}

HRESULT CEnumVariant::Skip(std::uint32_t count)
{
    const std::size_t skip = std::min<std::size_t>(count, m_entries->size() - m_position);
    m_position += skip;
    return skip == count ? S_OK : S_FALSE;
}

HRESULT CEnumVariant::Reset()
{
    m_position = 0;
    return S_OK;
}

HRESULT CEnumVariant::Clone(IEnumVARIANT** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<CEnumVariant> clone = create<CEnumVariant>(heap(), ComPtr<CEnumVariant>(this), m_position);
    if (!clone)
        return E_OUTOFMEMORY;
    *out = clone.detach();
    // The caller now owns the clone's reference, and the clone starts at this enumerator's current
    // position.
    return S_OK;
}

} // namespace dssess
