#pragma once

#include "QuillmoorKit/EngineInstallation/EngineStore.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// What the engine's settings section shows for a status of the engine store: a line saying where
// the engine stands, and which of its buttons apply.
struct EngineAbout {
    static constexpr const char* title = "Quillmoor Engine";
    // The engine is made from the system's packages, so its source is the distribution's.
    static constexpr const char* sourceNote
        = "Made from this system's QEMU packages; their source comes with the distribution.";

    // False while the engine can't be offered at all: the section stays out.
    bool shown = true;
    std::string status;
    bool statusIsProblem = false;
    // "Install" (or "Try Again" after a failure). An installed engine is the system's packages, so it
    // offers neither "Reinstall" nor "Remove".
    std::optional<std::string> installTitle;
    bool canReinstall = false;
    bool canRemove = false;
    // Installed: the system's package manager keeps the engine, so the section offers no button.
    bool managedBySystem = false;
    // Whether the install button shows at all (dimmed while setting up): not for an installed
    // engine, nor where setting up again can't mend what went wrong.
    bool showsInstall = true;
    // The licence text inside the installed engine.
    std::optional<std::filesystem::path> licences;

    static EngineAbout of(const EngineStore::Status& status);
};

}
