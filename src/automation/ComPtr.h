// Reference-counted objects: the base interface every object answers, a smart
// pointer that owns one reference, and a base class for implementing objects.
//
// Rules: a function that hands out an interface pointer has added a reference
// for the receiver; the receiver releases it. In our own code a raw pointer
// that carries a reference is always taken straight into a ComPtr (put(),
// attach()), so no path can forget a release.
#pragma once

#include "AutomationExport.h"
#include "Guid.h"
#include "Status.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace automation {

class KESTRA_AUTOMATION_EXPORT IUnknown
{
public:
    using Parent = void;
    static constexpr Guid iid = Guid::parse("{00000000-0000-0000-C000-000000000046}");

    // On success *out holds a new reference to the asked-for interface.
    virtual HRESULT QueryInterface(const Guid& riid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    // Returns the references left; the object is gone when that is 0.
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

template<class T>
class ComPtr
{
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Shares p: adds a reference of its own.
    explicit ComPtr(T* p) noexcept
        : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept
        : ComPtr(other.m_p)
    {}
    ComPtr(ComPtr&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    {}
    // From a pointer to a derived interface or object.
    template<class U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>) ComPtr(const ComPtr<U>& other)
    noexcept
        : ComPtr(static_cast<T*>(other.get()))
    {}
    template<class U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>) ComPtr(ComPtr<U>&& other)
    noexcept
        : m_p(other.detach())
    {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Takes over a reference that p already carries.
    static ComPtr attach(T* p) noexcept
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_p, nullptr); }

    void reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    // Releases the current reference and returns the slot for an out parameter.
    T** put() noexcept
    {
        reset();
        return &m_p;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    // Hands a new reference out through an out parameter.
    HRESULT copyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = m_p;
        if (m_p)
            m_p->AddRef();
        return S_OK;
    }

    // Asks the object for another interface.
    template<class U>
    HRESULT as(ComPtr<U>& out) const noexcept
    {
        if (!m_p) {
            out.reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(U::iid, out.putVoid());
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.m_p == b.m_p; }

private:
    T* m_p = nullptr;
};

namespace detail {

template<class I>
void* castTo(I* self, const Guid& riid) noexcept
{
    if (riid == I::iid)
        return self;
    if constexpr (!std::is_void_v<typename I::Parent>)
        return castTo<typename I::Parent>(static_cast<typename I::Parent*>(self), riid);
    else
        return nullptr;
}

} // namespace detail

// Base for an object that implements one interface (and, through its Parent
// chain, the interfaces it extends). It starts with one reference, the
// creator's; makeObject() hands that one over in a ComPtr.
template<class Interface>
class Implements : public Interface
{
public:
    HRESULT QueryInterface(const Guid& riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = detail::castTo<Interface>(this, riid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    Implements(const Implements&) = delete;
    Implements& operator=(const Implements&) = delete;

protected:
    Implements() = default;
    virtual ~Implements() = default;

private:
    std::atomic<std::uint32_t> m_refs{1};
};

// Creates an object; a null pointer when memory runs out.
template<class T, class... Args>
ComPtr<T> makeObject(Args&&... args) noexcept
{
    try {
        return ComPtr<T>::attach(new T(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace automation
