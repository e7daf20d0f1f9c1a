// Interface and class identifiers, written as "{8-4-4-4-12}" text in the source
// and parsed at compile time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace automation {

struct Guid
{
    std::array<std::uint8_t, 16> bytes{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;

    // Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional); a
    // malformed literal fails to compile when used in a constant expression.
    static consteval Guid parse(std::string_view text)
    {
        if (text.size() == 38 && text.front() == '{' && text.back() == '}')
            text = text.substr(1, 36);
        if (text.size() != 36)
            throw "a GUID is 36 characters";
        Guid g;
        int out = 0;
        for (std::size_t i = 0; i < text.size();) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-')
                    throw "a GUID has dashes after 8, 12, 16 and 20 digits";
                ++i;
                continue;
            }
            g.bytes[std::size_t(out++)] = std::uint8_t(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
            i += 2;
        }
        return g;
    }

private:
    static consteval int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw "not a hexadecimal digit";
    }
};

} // namespace automation
