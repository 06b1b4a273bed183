#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A network card's six-byte hardware address. Text form: lower-case "02:1a:3b:00:ff:09".
struct MACAddress {
    std::vector<uint8_t> bytes;

    // A unicast, locally administered address from the system's secure random source.
    static MACAddress random();
    // The same from a caller's generator, one draw per byte (the low 8 bits are used).
    static MACAddress random(const std::function<uint64_t()>& generator);

    // Six pieces of two hex digits separated by ":" or "-" (mixed allowed, empty pieces dropped).
    // Blanks are not trimmed.
    static std::optional<MACAddress> parse(std::string_view text);

    std::string description() const;
    bool isUnicast() const { return !bytes.empty() && (bytes[0] & 1) == 0; }
    bool isLocallyAdministered() const { return !bytes.empty() && (bytes[0] & 2) != 0; }

    bool operator==(const MACAddress&) const = default;
};

}

template <> struct std::hash<qm::MACAddress> {
    size_t operator()(const qm::MACAddress& address) const noexcept
    {
        size_t h = address.bytes.size();
        for (uint8_t byte : address.bytes)
            h = h * 131 + byte;
        return h;
    }
};
