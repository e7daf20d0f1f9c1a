// What every object of the session control shares: creation through its
// control's heap, which also counts it while it lives, and the checks of a
// read-only member.
#pragma once

#include "Automation.h"
#include "Heap.h"

#include <string>

namespace dssess {

// Keeps the heap the object was made through, and tells it while the object lives.
class Counted
{
public:
    explicit Counted(Heap& heap)
        : m_heap(heap)
    {
        m_heap.objectCreated();
    }
    ~Counted() { m_heap.objectDestroyed(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    Heap& heap() const { return m_heap; }

private:
    Heap& m_heap;
};

// A new object made through `heap` (its constructor takes the heap first), or
// null when memory runs out.
template<class T, class... Args>
automation::ComPtr<T> create(Heap& heap, Args&&... args)
{
    if (!heap.mayAllocate())
        return {};
    return automation::makeObject<T>(heap, std::forward<Args>(args)...);
}

// Every member is a read-only property: a put is refused with the control
// error for a property that cannot be set, and a read must bring exactly the
// expected number of arguments. A method call reads like a get.
inline automation::HRESULT checkReadOnlyCall(automation::InvokeKind kind, std::size_t argCount, std::size_t expected,
                                             const char16_t* source, const char16_t* member,
                                             automation::ErrorInfo* error)
{
    using namespace automation;
    if (kind == InvokeKind::Put)
        return setError(error, CTL_E_SETNOTSUPPORTED, source,
                        std::u16string(u"The ") + member + u" property is read-only.");
    if (argCount != expected)
        return setError(error, DISP_E_BADPARAMCOUNT, source,
                        std::u16string(u"Wrong number of arguments for ") + member + u".");
    return S_OK;
}

inline automation::HRESULT memberNotFound(automation::DispId id, const char16_t* source, automation::ErrorInfo* error)
{
    const std::string number = std::to_string(id);
    return automation::setError(error, automation::DISP_E_MEMBERNOTFOUND, source,
                                u"There is no member with dispatch id " + std::u16string(number.begin(), number.end())
                                    + u".");
}

inline automation::HRESULT outOfMemory(const char16_t* source, automation::ErrorInfo* error)
{
    return automation::setError(error, automation::E_OUTOFMEMORY, source, u"Out of memory");
}

} // namespace dssess
