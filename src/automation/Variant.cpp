// Variant conversions and the error helpers.
#include "Dispatch.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace automation {

namespace {

// Guards against a cycle of variant references.
constexpr int MaxReferenceDepth = 16;

// Accepts decimal and exponent forms as well as plain digits, and rounds them: " 2.5 " gives 2 and
// "3.5" gives 4 in the default rounding mode. On failure out is left as it was.
bool parseInt32(const std::u16string& text, std::int32_t& out)
{
    std::string ascii;
    for (char16_t c : text) {
        if (c > 0x7F)
            return false;
        ascii.push_back(char(c));
    }
    const auto first = ascii.find_first_not_of(' ');
    const auto last = ascii.find_last_not_of(' ');
    if (first == std::string::npos)
        return false;
    const char* begin = ascii.data() + first;
    const char* end = ascii.data() + last + 1;
    // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over by hand.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The end must be reached exactly, or "12abc" would pass as 12.
    if (ec != std::errc() || ptr != end)
        return false;
    const double rounded = std::nearbyint(value);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. Testing before the cast matters because converting an out-of-range double to an
    // integer is undefined.
    if (!(rounded >= double(std::numeric_limits<std::int32_t>::min())
          && rounded <= double(std::numeric_limits<std::int32_t>::max())))
        return false;
    out = std::int32_t(rounded);
    return true;
}

std::u16string fromAscii(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

// Without a description the standard text for the code is used, so a caller may pass an empty
// string.
HRESULT setError(ErrorInfo* error, HRESULT code, std::u16string source, std::u16string description)
{
    if (error) {
        error->code = code;
        error->source = std::move(source);
        error->description = description.empty() ? statusDescription(code) : std::move(description);
    }
    return code;
}

Variant Variant::null() noexcept
{
    Variant v;
    v.m_value = NullValue{};
    return v;
}

Variant Variant::byRef(Variant* target) noexcept
{
    Variant v;
    v.m_value = target;
    return v;
}

Variant Variant::byRef(std::u16string* target) noexcept
{
    Variant v;
    v.m_value = target;
    return v;
}

// The case numbers are positions in Storage, not VarType values, so a change to the order of its
// alternatives must be repeated here. The default is position 10, the reference to a string, which
// reports the type of its target.
VarType Variant::type() const noexcept
{
    switch (m_value.index()) {
    case 0: return VarType::Empty;
    case 1: return VarType::Null;
    case 2: return VarType::I2;
    case 3: return VarType::I4;
    case 4: return VarType::R8;
    case 5: return VarType::Bool;
    case 6: return VarType::BStr;
    case 7: return VarType::Dispatch;
    case 8: return VarType::Unknown;
    case 9: return VarType::Variant;
    default: return VarType::BStr;
    }
}

bool Variant::isByRef() const noexcept
{
    return std::holds_alternative<Variant*>(m_value) || std::holds_alternative<std::u16string*>(m_value);
}

// Follows at most 16 references. A longer chain or a cycle ends on a variant that is still a
// reference, and the conversions then answer a type mismatch. A null reference also ends the walk
// and is returned itself.
const Variant& Variant::resolved() const noexcept
{
    const Variant* v = this;
    for (int depth = 0; depth < MaxReferenceDepth; ++depth) {
        const auto* next = std::get_if<Variant*>(&v->m_value);
        if (!next || !*next)
            return *v;
        v = *next;
    }
    return *v;
}

// The pointer leads into the variant or its target, so it is good only while that string stays in
// place.
const std::u16string* Variant::string() const noexcept
{
    const Variant& v = resolved();
    if (const auto* s = std::get_if<std::u16string>(&v.m_value))
        return s;
    if (const auto* s = std::get_if<std::u16string*>(&v.m_value))
        return *s;
    return nullptr;
}

// The pointer is borrowed: no reference is added, so a caller that keeps it beyond the variant's
// life must take its own.
IDispatch* Variant::dispatch() const noexcept
{
    const Variant& v = resolved();
    if (const auto* d = std::get_if<ComPtr<IDispatch>>(&v.m_value))
        return d->get();
    return nullptr;
}

IUnknown* Variant::unknown() const noexcept
{
    const Variant& v = resolved();
    if (const auto* u = std::get_if<ComPtr<IUnknown>>(&v.m_value))
        return u->get();
    return dispatch();
}

HRESULT Variant::toInt32(std::int32_t& out) const
{
    const Variant& v = resolved();
    if (const std::u16string* s = string())
        return parseInt32(*s, out) ? S_OK : DISP_E_TYPEMISMATCH;
    return std::visit(
        [&out](const auto& value) -> HRESULT {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out = 0;
                return S_OK;
            } else if constexpr (std::is_same_v<T, bool>) {
                // True is -1, all bits set, as is usual in Automation; toBool takes any nonzero
                // number as true.
                out = value ? -1 : 0;
                return S_OK;
            } else if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>) {
                out = value;
                return S_OK;
            } else if constexpr (std::is_same_v<T, double>) {
                const double rounded = std::nearbyint(value);
                // The test follows the rounding: 2147483647.4 still fits, while 2147483647.5
                // rounds up to 2147483648 and is refused.
                if (!(rounded >= double(std::numeric_limits<std::int32_t>::min())
                      && rounded <= double(std::numeric_limits<std::int32_t>::max())))
                    return DISP_E_TYPEMISMATCH;
                out = std::int32_t(rounded);
                return S_OK;
            } else {
                return DISP_E_TYPEMISMATCH;
            }
        },
        v.m_value);
}

HRESULT Variant::toBool(bool& out) const
{
    if (const std::u16string* s = string()) {
        if (*s == u"True" || *s == u"true") {
            out = true;
            return S_OK;
        }
        if (*s == u"False" || *s == u"false") {
            out = false;
            return S_OK;
        }
    }
    const Variant& v = resolved();
    if (const bool* b = std::get_if<bool>(&v.m_value)) {
        out = *b;
        return S_OK;
    }
    // Doubles are tested directly because toInt32 would round first: 0.4 would become 0 and so
    // false, and 1e10 would be refused.
    if (const double* d = std::get_if<double>(&v.m_value)) {
        out = *d != 0;
        return S_OK;
    }
    std::int32_t i = 0;
    // Integers and empty are left for this step. The string test keeps strings other than the four
    // spellings above from being converted as numbers.
    if (v.string() == nullptr && succeeded(v.toInt32(i))) {
        out = i != 0;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::toString(std::u16string& out) const
{
    if (const std::u16string* s = string()) {
        out = *s;
        return S_OK;
    }
    const Variant& v = resolved();
    return std::visit(
        [&out](const auto& value) -> HRESULT {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.clear();
                return S_OK;
            } else if constexpr (std::is_same_v<T, bool>) {
                out = value ? u"True" : u"False";
                return S_OK;
            } else if constexpr (std::is_same_v<
                                     T, std::int16_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>) {
                char buffer[64];
                // std::to_chars ignores the locale and writes the shortest text that reads back as
                // the same double, so 0.1 gives "0.1" and 2.0 gives "2". It adds no terminator, so
                // the length comes from ptr.
                const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
                if (ec != std::errc())
                    return DISP_E_TYPEMISMATCH;
                out = fromAscii(std::string_view(buffer, std::size_t(ptr - buffer)));
                return S_OK;
            } else {
                // Null, objects and references that lead to no value end here, with out unchanged.
                return DISP_E_TYPEMISMATCH;
            }
        },
        v.m_value);
}

} // namespace automation
