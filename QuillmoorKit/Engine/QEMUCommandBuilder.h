#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Engine/QEMULaunchPlan.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// What the host machine adds to the emulator's command line.
struct QEMUHostProfile {
    // The accelerator for guests of the host's architecture ("kvm"); empty when the host has none,
    // and every guest is then emulated.
    std::string hardwareAccelerator;
    // The sound back end ("pa" for a PulseAudio or PipeWire server, else "none").
    std::string audioDriver = "none";

    // This machine: "kvm" when guests really run on KVM (KVMProbe), "pa" when a sound server answers.
    static QEMUHostProfile detect();

    bool operator==(const QEMUHostProfile&) const = default;
};

// The exact command lines of the engine's programs for one run.
struct QEMUCommandBuilder {
    QEMUMachineConfig config;
    std::filesystem::path bundle;
    // The engine folder, holding bin/ and share/qemu.
    std::filesystem::path engineRoot;
    QEMURuntimePaths runtime;
    CPUArch host = CPUArch::x86_64;
    bool useTPM = false;
    QEMUHostProfile profile;
    // Set when the builder is made: the engine has the secure-boot firmware for x86-64 guests.
    bool x86SecureBoot = false;

    QEMUCommandBuilder(QEMUMachineConfig config, std::filesystem::path bundle, std::filesystem::path engineRoot,
        QEMURuntimePaths runtime, CPUArch host, bool useTPM, QEMUHostProfile profile);

    // The guest runs with the host's accelerator rather than emulated.
    bool isAccelerated() const;

    QEMULaunchPlan systemPlan() const;
    QEMULaunchPlan tpmPlan() const;
    // Sizes are in GB of 10^9 bytes (at least 1), as everywhere else in the system.
    static QEMULaunchPlan diskCreatePlan(
        const std::filesystem::path& engineRoot, const std::filesystem::path& disk, int64_t sizeGB);
    static QEMULaunchPlan diskResizePlan(
        const std::filesystem::path& engineRoot, const std::filesystem::path& disk, int64_t sizeGB);

    // Doubles every "," so that a value stays one value inside an option string.
    static std::string escapeOptionValue(std::string_view text);
    // Absolute paths as they are; others inside the bundle folder.
    std::string resolveMediaPath(const std::string& path) const;
};

}
