#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// How a network card is attached. Identified by its stored text.
struct NetworkCardMode {
    enum class Kind { bridged, nat, vmNetwork };
    Kind kind = Kind::nat;
    std::string interfaceName; // bridged only

    static NetworkCardMode bridged(std::string interfaceName) { return { Kind::bridged, std::move(interfaceName) }; }
    static NetworkCardMode nat() { return { Kind::nat, {} }; }
    static NetworkCardMode vmNetwork() { return { Kind::vmNetwork, {} }; }
    // The modes offered without an interface: nat, vmNetwork.
    static std::vector<NetworkCardMode> allCases() { return { nat(), vmNetwork() }; }

    // "nat", "vmNetwork", or "bridged:" and 1-15 of [A-Za-z0-9_.]; exact case.
    static std::optional<NetworkCardMode> parse(std::string_view text);
    std::string storedText() const;
    std::string id() const { return storedText(); }
    std::string label() const;
    std::string shortLabel() const;
    int64_t minimumMacOSMajor() const { return kind == Kind::vmNetwork ? 26 : 11; }
    bool isAvailable(int64_t hostMajor) const { return hostMajor >= minimumMacOSMajor(); }

    bool operator==(const NetworkCardMode&) const = default;

    // Fails with "Unknown network mode <text>".
    static NetworkCardMode fromJson(const Json& json);
    Json toJson() const { return storedText(); }
};

// One extra network card.
struct NetworkCardConfig {
    UUID id;
    std::string macAddress;
    NetworkCardMode mode;

    bool operator==(const NetworkCardConfig&) const = default;

    // Lenient per card: no readable "id" gives an id derived from the card's position and
    // address (the same at every read); no readable "mode" gives nat. A missing or non-text
    // "macAddress" fails.
    static NetworkCardConfig fromJson(const Json& json, size_t position);
    Json toJson() const;
    // The id of a card stored without one.
    static UUID derivedID(size_t position, std::string_view macAddress);
};

// A card as lists and the machine builder see it, primary or extra.
struct NetworkCardSummary {
    std::string macAddress;
    NetworkCardMode mode;

    bool operator==(const NetworkCardSummary&) const = default;
};

}
