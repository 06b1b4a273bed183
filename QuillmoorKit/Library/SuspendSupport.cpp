#include "QuillmoorKit/Library/SuspendSupport.h"

#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm::SuspendSupport {

int64_t estimatedStateBytes(int64_t memoryMB)
{
    return memoryMB * 1'048'576 + 67'108'864;
}

std::optional<std::string> spaceProblem(int64_t memoryMB, std::optional<int64_t> freeBytes)
{
    if (!freeBytes)
        return std::nullopt;
    int64_t needed = estimatedStateBytes(memoryMB) + 2'000'000'000;
    if (*freeBytes >= needed)
        return std::nullopt;
    return "Suspending needs about " + VMFormat::bytes(needed) + " free on the disk that holds this VM, but only "
        + VMFormat::bytes(std::max<int64_t>(*freeBytes, 0)) + " is free.";
}

std::string reason(const Devices& devices)
{
    if (devices.usbStorage)
        return "Eject the CD/DVD and remove USB drives to suspend this VM. USB disks can't be suspended.";
    if (devices.serialConsole)
        return "Detach the serial console to suspend this VM.";
    if (devices.clipboardAgent)
        return "Turn off clipboard sharing to suspend this VM.";
    if (devices.rosetta)
        return "Turn off Rosetta to suspend this VM.";
    return "This VM's devices can't be suspended. Shut it down instead.";
}

}
