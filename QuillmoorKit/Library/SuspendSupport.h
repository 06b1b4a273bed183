#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Whether a VM can be suspended: the devices in the way, and the space its saved state needs.
namespace qm::SuspendSupport {

// The devices of a running machine that stand in the way of saving its state.
struct Devices {
    bool usbStorage = false;
    bool serialConsole = false;
    bool clipboardAgent = false;
    bool rosetta = false;

    bool operator==(const Devices&) const = default;
};

// The expected size of the saved state: the memory plus 64 MiB.
int64_t estimatedStateBytes(int64_t memoryMB);
// Why there is too little room to suspend, or none (also when the free space is unknown).
std::optional<std::string> spaceProblem(int64_t memoryMB, std::optional<int64_t> freeBytes);
// What the user must change so that the VM can be suspended.
std::string reason(const Devices& devices);

}
