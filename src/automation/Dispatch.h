// Late binding: the dispatch interface (members called by dispatch id), the
// variant that carries arguments and results, the error channel, and the
// standard enumerator.
#pragma once

#include "AutomationExport.h"
#include "ComPtr.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace automation {

using DispId = std::int32_t;
// The member that answers a new enumerator of a collection.
inline constexpr DispId DISPID_NEWENUM = -4;

enum class InvokeKind {
    Get,    // read a property
    Put,    // write a property: one argument, the new value
    Method, // call a method
};

// What a failed call carries back besides its status: a number and a description.
struct ErrorInfo
{
    HRESULT code = S_OK;
    std::u16string source;      // the component or member that failed
    std::u16string description; // plain words

    void clear()
    {
        code = S_OK;
        source.clear();
        description.clear();
    }
};

// Fills *error (when given) and returns code, for one-line failure returns.
KESTRA_AUTOMATION_EXPORT HRESULT setError(ErrorInfo* error, HRESULT code, std::u16string source,
                                          std::u16string description);

class Variant;

class KESTRA_AUTOMATION_EXPORT IDispatch : public IUnknown
{
public:
    using Parent = IUnknown;
    static constexpr Guid iid = Guid::parse("{00020400-0000-0000-C000-000000000046}");

    // Calls member id. args are in call order (first argument first) and may be
    // changed by the callee only where an argument is passed by reference.
    // result may be null when the caller wants none. On failure the callee
    // fills *error (when given) with the status and a description.
    virtual HRESULT Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result, ErrorInfo* error) = 0;

protected:
    ~IDispatch() = default;
};

enum class VarType : std::uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R8 = 5,
    BStr = 8,
    Dispatch = 9,
    Bool = 11,
    Variant = 12, // only by reference: a reference to another variant
    Unknown = 13,
};

// A tagged value. Strings are UTF-16 and owned; dispatch and unknown values
// hold their own reference. By-reference variants point at storage the caller
// owns and keeps alive for the length of the call.
class KESTRA_AUTOMATION_EXPORT Variant
{
public:
    struct NullValue
    {
        friend bool operator==(NullValue, NullValue) = default;
    };

    Variant() noexcept = default;
    Variant(std::int16_t v) noexcept
        : m_value(v)
    {}
    Variant(std::int32_t v) noexcept
        : m_value(v)
    {}
    Variant(double v) noexcept
        : m_value(v)
    {}
    template<class B>
    requires std::is_same_v<B, bool> Variant(B v)
    noexcept
        : m_value(v)
    {}
    Variant(std::u16string v) noexcept
        : m_value(std::move(v))
    {}
    Variant(const char16_t* v)
        : m_value(std::u16string(v))
    {}
    Variant(ComPtr<IDispatch> v) noexcept
        : m_value(std::move(v))
    {}
    Variant(ComPtr<IUnknown> v) noexcept
        : m_value(std::move(v))
    {}

    static Variant null() noexcept;
    static Variant byRef(Variant* target) noexcept;
    static Variant byRef(std::u16string* target) noexcept;

    // The type of this variant itself (for a by-reference one: of what it points at).
    VarType type() const noexcept;
    bool isByRef() const noexcept;
    bool isEmpty() const noexcept { return type() == VarType::Empty && !isByRef(); }
    bool isNull() const noexcept { return type() == VarType::Null && !isByRef(); }

    // The variant behind any chain of variant references (this one when it is none).
    const Variant& resolved() const noexcept;

    // Reads through references. Null when the value is not of that kind.
    const std::u16string* string() const noexcept;
    IDispatch* dispatch() const noexcept;
    // An unknown reference, or a dispatch one seen as unknown.
    IUnknown* unknown() const noexcept;

    // Conversions through references, with the usual rules: numbers and Booleans
    // convert into each other (doubles round half to even), empty is 0 or "",
    // strings of digits convert to numbers. DISP_E_TYPEMISMATCH otherwise,
    // including null and values out of range.
    HRESULT toInt32(std::int32_t& out) const;
    HRESULT toBool(bool& out) const;
    HRESULT toString(std::u16string& out) const;

    void clear() noexcept { m_value = std::monostate{}; }

    // The same type and value (references compare by target).
    friend bool operator==(const Variant& a, const Variant& b) noexcept { return a.m_value == b.m_value; }

private:
    using Storage = std::variant<std::monostate, NullValue, std::int16_t, std::int32_t, double, bool, std::u16string,
                                 ComPtr<IDispatch>, ComPtr<IUnknown>, Variant*, std::u16string*>;
    Storage m_value;
};

class KESTRA_AUTOMATION_EXPORT IEnumVARIANT : public IUnknown
{
public:
    using Parent = IUnknown;
    static constexpr Guid iid = Guid::parse("{00020404-0000-0000-C000-000000000046}");

    // Copies up to count entries into items (which must hold count variants)
    // and advances. S_OK when count were copied, S_FALSE when fewer.
    virtual HRESULT Next(std::uint32_t count, Variant* items, std::uint32_t* fetched) = 0;
    // Advances by up to count; S_FALSE when fewer remained.
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    // A new enumerator over the same entries, at the same position.
    virtual HRESULT Clone(IEnumVARIANT** out) = 0;

protected:
    ~IEnumVARIANT() = default;
};

} // namespace automation
