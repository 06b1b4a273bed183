#pragma once

#include "Platform/Core/Json.h"
#include "QuillmoorKit/Control/ControlCommand.h"
#include "QuillmoorKit/Control/VMRemovalMode.h"
#include "QuillmoorKit/Control/VMSettingsChangeSet.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// One control request: what the command-line tool, a link or a Shortcuts action asks of the application.
struct ControlRequest {
    static constexpr int64_t currentVersion = 1;

    int64_t version = currentVersion;
    ControlCommand command = ControlCommand::list;
    // As the user typed it; the application resolves it with VMMatcher.
    std::optional<std::string> vm;
    bool force = false;
    bool headless = false;
    bool disposable = false;
    std::optional<std::string> argument;
    std::optional<VMSettingsChangeSet> settings;
    std::optional<VMRemovalMode> removal;
    bool keepInstaller = false;

    static ControlRequest make(ControlCommand command, std::optional<std::string> vm = std::nullopt, bool force = false,
        bool headless = false, bool disposable = false, std::optional<std::string> argument = std::nullopt,
        std::optional<VMSettingsChangeSet> settings = std::nullopt, std::optional<VMRemovalMode> removal = std::nullopt,
        bool keepInstaller = false);

    // Leaves out absent members (never null) and keepInstaller unless it is true.
    Json toJson() const;
    // A missing version is 1; null counts as absent; unknown keys are ignored. Fails with DecodingError.
    static ControlRequest fromJson(const Json& object);

    bool operator==(const ControlRequest&) const = default;
};

}
