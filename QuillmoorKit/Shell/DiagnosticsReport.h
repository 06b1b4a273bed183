#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Configuration/VMEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The plain-text report a user sends to support, and the redaction that keeps private data out of it.
namespace DiagnosticsReport {
    // Hides, in order: the home folder, VM names (whatever their case; a one-character name only as a
    // word of its own), quoted file names other than a VM package's own, quoted paths, and bare paths,
    // relative ones too.
    std::string redact(const std::string& text, const std::vector<std::string>& names, const std::string& home);

    // A distribution id as the report shows it: a plain catalogue-style id, else "custom", since the
    // id is free text in a hand-editable file.
    std::string distributionText(const std::string& id);

    struct Setting {
        std::string name;
        std::string value;
        bool operator==(const Setting&) const = default;
    };
    struct Host {
        std::string appVersion;
        // The operating system's name and version, as the first line of its block shows it.
        std::string osVersion;
        std::string chip;
        int64_t cpuCount = 0;
        uint64_t memoryBytes = 0;
        std::optional<int64_t> freeBytes;
        std::optional<bool> supportsCloning;
        std::vector<Setting> settings;
        bool operator==(const Host&) const = default;
    };
    struct Machine {
        VMConfig config;
        // The run state's word, capitalised ("Stopped", "Running").
        std::string state;
        bool hasSavedState = false;
        int64_t snapshotCount = 0;
        std::optional<std::string> engine;
        bool operator==(const Machine&) const = default;
    };

    // The header, the settings and one block per VM (or "No VMs."), ending in one line feed.
    std::string render(const Host& host, const std::vector<Machine>& machines, Date date, const std::string& home);
    std::vector<std::string> machineLines(
        const Machine& machine, int number, const std::vector<std::string>& names, const std::string& home);
    // The engine's name as the report shows it.
    std::string engineName(VMEngine engine);

    // Where problem reports go; an endpoint setting.
    inline constexpr const char* supportAddress = "support@tarnwell.app";
    // The mail to support with the version in its subject and a body that asks what happened; the
    // report itself travels through the clipboard.
    std::optional<std::string> mailURL(const std::string& version);
}

}
