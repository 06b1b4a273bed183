#pragma once

#include <string>
#include <vector>

namespace qm {

// What a person is told when the guest didn't act on the shut down or restart they asked for:
// the quit's words, with Force Stop offered.
namespace ShutDownLapse {
    inline constexpr const char* forceStopWarning
        = "Force Stop is like pulling the plug: unsaved work in the VM is lost.";

    struct Prompt {
        std::string message;
        std::string informative;
        // Force Stop first; the second leaves the VM running.
        std::vector<std::string> buttons;
        bool operator==(const Prompt&) const = default;
    };

    // "“<name>” Didn't Shut Down", or "Didn't Restart" for a restart.
    std::string title(const std::string& vmName, bool restart = false);
    Prompt prompt(const std::string& vmName, bool restart);
}

}
