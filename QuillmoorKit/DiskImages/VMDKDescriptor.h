#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The text descriptor of a VMware disk: its create type, parent and extents.
struct VMDKDescriptor {
    struct Extent {
        enum class Kind { sparse, flat, zero, vmfs, vmfsSparse, seSparse, vmfsRDM, vmfsRaw };

        std::string access;
        uint64_t sectors = 0;
        Kind kind = Kind::sparse;
        std::optional<std::string> fileName;
        uint64_t offset = 0;

        bool operator==(const Extent&) const = default;
    };

    std::string createType;
    std::optional<std::string> parentCID;
    std::optional<std::string> parentFileNameHint;
    std::vector<Extent> extents;

    bool operator==(const VMDKDescriptor&) const = default;

    // Sum of the extents' sectors; the parser keeps it below 2^55 so bytes fit 64 bits.
    uint64_t totalSectors() const;
    bool hasParent() const;

    // Throws VMDKError.
    static VMDKDescriptor parse(std::string_view text);

    // Sector counts at or above this do not fit 64 bits once turned into bytes.
    static constexpr uint64_t sectorLimit = uint64_t(1) << 55;
};

std::string toString(VMDKDescriptor::Extent::Kind kind);
std::optional<VMDKDescriptor::Extent::Kind> vmdkExtentKindFromString(std::string_view text);

}
