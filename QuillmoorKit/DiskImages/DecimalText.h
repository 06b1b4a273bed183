#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

// Digits with an optional leading "+", as foreign descriptors write sizes; none on anything else
// or on overflow.
inline std::optional<uint64_t> unsignedDecimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}
