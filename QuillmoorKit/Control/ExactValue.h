#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Typed core counts, memory and disk sizes turned into the whole numbers a configuration stores
// (cores, MB on a 512 MB grid, decimal GB) and back.
namespace ExactValue {

    enum class Kind { cores, memory, disk };
    enum class Unit { megabytes, gigabytes, terabytes };

    inline constexpr int64_t memoryStepMB = 512;
    inline constexpr int64_t maxCores = 512;
    inline constexpr int64_t maxMemoryMB = 1'048'576;
    inline constexpr int64_t maxDiskGB = 65'536;

    struct Amount {
        double value = 0;
        std::optional<Unit> unit;
        bool operator==(const Amount&) const = default;
    };

    // A positive, finite amount with an optional unit suffix; a comma is a decimal point.
    std::optional<Amount> readAmount(std::string_view text);

    // The stored value, rounded half away from zero and held within the kind's bounds; none when
    // the text isn't a value of that kind. A disk size below `diskNowGB` (the size the disk has now)
    // stays below it, so that it is refused as a shrink instead of being taken for the size the
    // disk already has.
    std::optional<int64_t> parse(std::string_view text, Kind kind, std::optional<int64_t> diskNowGB = std::nullopt);

    // A typed disk size in decimal MB, held within the disk's bounds; none when the text isn't a
    // disk size or when it is a whole number of GB.
    std::optional<int64_t> partDiskMB(std::string_view text);
    // A disk size in whole GB, rounded and held as `parse` holds it.
    int64_t wholeDiskGB(double gigabytes, std::optional<int64_t> diskNowGB);

    // The text an editing field shows ("8", "8.5" for memory in GB).
    std::string format(int64_t value, Kind kind);

    // Moved by a number of steps (half gigabytes for memory) and held within bounds.
    int64_t step(int64_t value, int64_t steps, Kind kind);

    // "GB" for memory and disk; none for cores.
    std::optional<std::string> unitLabel(Kind kind);

}

}
