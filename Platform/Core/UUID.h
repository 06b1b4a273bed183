#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A 128-bit identifier. Text is upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing
// accepts either case.
struct UUID {
    std::array<uint8_t, 16> bytes {};

    // A random (version 4) identifier from the kernel's random source.
    static UUID random();
    static std::optional<UUID> parse(std::string_view text);

    std::string text() const;

    auto operator<=>(const UUID&) const = default;
};

// Fills the buffer from getrandom(2); never fails short of a broken kernel.
void secureRandomBytes(void* buffer, size_t size);

}

template <> struct std::hash<qm::UUID> {
    size_t operator()(const qm::UUID& id) const noexcept
    {
        uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) {
            a = a << 8 | id.bytes[size_t(i)];
            b = b << 8 | id.bytes[size_t(i + 8)];
        }
        return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
