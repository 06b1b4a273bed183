/*
 * Builds starting specs, moves them to and from JSON, and ties each issue to a form field. Reading
 * stops with an exception at the first missing or unreadable key, so a caller never gets a
 * half-filled spec. What toJson writes uses the same six keys that fromJson requires.
 */
#include "QuillmoorKit/Configuration/VMSpec.h"

namespace qm {

VMSpec VMSpec::defaults(GuestOS guest, CPUArch arch)
{
    // Filled by position, so the order must match the struct's fields. Linux keeps these sizes as
    // they are: 2 CPUs, 4096 MB and 32 GB.
    VMSpec spec { std::string(displayName(guest)), guest, arch, 2, 4096, 32 };
    switch (guest) {
    case GuestOS::macOS:
        spec.cpuCount = 4, spec.memoryMB = 8192, spec.diskGB = 80;
        break;
    case GuestOS::windows:
        spec.cpuCount = 4, spec.memoryMB = 8192, spec.diskGB = 64;
        break;
    case GuestOS::other:
        // Only memory differs here; the 2 CPUs and 32 GB set above remain.
        spec.memoryMB = 2048;
        break;
    case GuestOS::linux:
        break;
    }
    return spec;
}

VMSpec VMSpec::fromJson(const Json& json)
{
    using namespace JsonRead;
    VMSpec spec;
    spec.name = string(required(json, "name"), "name");
    spec.guest = guestOSFromJson(required(json, "guest"));
    spec.arch = enumeration<CPUArch>(required(json, "arch"), "CPUArch");
    spec.cpuCount = integer(required(json, "cpuCount"), "cpuCount");
    spec.memoryMB = integer(required(json, "memoryMB"), "memoryMB");
    spec.diskGB = integer(required(json, "diskGB"), "diskGB");
    return spec;
}

Json VMSpec::toJson() const
{
    return Json { { "name", name }, { "guest", toString(guest) }, { "arch", toString(arch) }, { "cpuCount", cpuCount },
        { "memoryMB", memoryMB }, { "diskGB", diskGB } };
}

VMSpec::Issue::Field VMSpec::Issue::field() const
{
    switch (kind) {
    case Kind::moreCPUsThanHost:
    case Kind::noCPUs:
        return Field::cpu;
    case Kind::tooLittleMemory:
    case Kind::tooMuchMemory:
        return Field::memory;
    case Kind::diskTooSmall:
    case Kind::lowFreeSpace:
        // Both disk kinds leave the switch for the return below, which also gives every path a
        // value.
        break;
    }
    return Field::disk;
}

std::string_view toString(VMSpec::Issue::Field field)
{
    switch (field) {
    case VMSpec::Issue::Field::cpu:
        return "cpu";
    case VMSpec::Issue::Field::memory:
        return "memory";
    case VMSpec::Issue::Field::disk:
        break;
    }
    return "disk";
}

template <> std::optional<VMSpec::Issue::Field> fromString<VMSpec::Issue::Field>(std::string_view text)
{
    using F = VMSpec::Issue::Field;
    // Compares with toString's output, so matching is exact: "CPU" gives nullopt.
    for (F field : { F::cpu, F::memory, F::disk })
        if (toString(field) == text)
            return field;
    return std::nullopt;
}

}
