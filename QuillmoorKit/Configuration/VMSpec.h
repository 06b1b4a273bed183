#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qm {

// A VM's name, guest kind and sizes: the "spec" of its Config.json.
struct VMSpec {
    std::string name;
    GuestOS guest = GuestOS::linux;
    CPUArch arch = CPUArch::arm64;
    int64_t cpuCount = 0;
    int64_t memoryMB = 0; // MB of 1,048,576 bytes
    int64_t diskGB = 0;

    bool operator==(const VMSpec&) const = default;

    // The starting spec for a new VM of this kind (not yet fitted to the host).
    static VMSpec defaults(GuestOS guest, CPUArch arch);

    // All six keys are required; "guest" reads leniently, "arch" strictly.
    static VMSpec fromJson(const Json& json);
    Json toJson() const;

    // What can be wrong with a spec on this host.
    struct Issue {
        enum class Kind { moreCPUsThanHost, tooLittleMemory, tooMuchMemory, diskTooSmall, lowFreeSpace, noCPUs };
        enum class Field { cpu, memory, disk };

        Kind kind = Kind::noCPUs;
        // hostCPUs, minimumMB, maximumMB, minimumGB or freeGB, by kind; 0 for noCPUs.
        int64_t amount = 0;
        // lowFreeSpace only.
        int64_t neededGB = 0;

        static Issue moreCPUsThanHost(int64_t hostCPUs) { return { Kind::moreCPUsThanHost, hostCPUs, 0 }; }
        static Issue tooLittleMemory(int64_t minimumMB) { return { Kind::tooLittleMemory, minimumMB, 0 }; }
        static Issue tooMuchMemory(int64_t maximumMB) { return { Kind::tooMuchMemory, maximumMB, 0 }; }
        static Issue diskTooSmall(int64_t minimumGB) { return { Kind::diskTooSmall, minimumGB, 0 }; }
        static Issue lowFreeSpace(int64_t freeGB, int64_t neededGB) { return { Kind::lowFreeSpace, freeGB, neededGB }; }
        static Issue noCPUs() { return { Kind::noCPUs, 0, 0 }; }

        // The control of a form next to which the issue is shown.
        Field field() const;
        // Every issue but low free space stops this VMSpec from being used.
        bool isBlocking() const { return kind != Kind::lowFreeSpace; }

        bool operator==(const Issue&) const = default;
    };
};

std::string_view toString(VMSpec::Issue::Field field);
template <> std::optional<VMSpec::Issue::Field> fromString<VMSpec::Issue::Field>(std::string_view text);

}

template <> struct std::hash<qm::VMSpec> {
    size_t operator()(const qm::VMSpec& spec) const noexcept
    {
        size_t h = std::hash<std::string>()(spec.name);
        for (int64_t part : { int64_t(spec.guest), int64_t(spec.arch), spec.cpuCount, spec.memoryMB, spec.diskGB })
            h = h * 1099511628211ull ^ std::hash<int64_t>()(part);
        return h;
    }
};

template <> struct std::hash<qm::VMSpec::Issue> {
    size_t operator()(const qm::VMSpec::Issue& issue) const noexcept
    {
        return (size_t(issue.kind) * 1099511628211ull ^ std::hash<int64_t>()(issue.amount)) * 31
            + std::hash<int64_t>()(issue.neededGB);
    }
};
