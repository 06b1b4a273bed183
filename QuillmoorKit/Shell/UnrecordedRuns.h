#pragma once

#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// Runs of VMs that neither their Config.json nor Quillmoor's record of unsaved runs could take
// (VMItem::hasRunFactsKeptNowhere): gone with the application, so said at the quit, and kept in
// the preferences, another folder, for the next launch to say.
namespace UnrecordedRuns {

    struct Run {
        std::string name;
        std::string package;
        // Why the settings couldn't take it, as the item says it.
        std::string reason;
        // What the run told includes that its disk has booted its seed.
        bool booted = false;
        bool operator==(const Run&) const = default;
    };

    inline constexpr const char* key = "launch.unrecordedRuns";
    inline constexpr const char* quitAnyway = "Quit Anyway";
    inline constexpr const char* dontQuit = "Don't Quit";

    // The library's VMs whose runs would be lost now, each tried once more first.
    std::vector<Run> find(const LibraryModel& library);
    // Asked at the quit: "Quit Anyway" or "Don't Quit".
    Alert quitAlert(const std::vector<Run>& runs);
    // Kept for the next launch in place of what was kept before.
    void keepForNextLaunch(Preferences& preferences, const std::vector<Run>& runs);
    // What the last session lost, said once: forgotten as it is read.
    std::optional<VMProblem> takeNotice(Preferences& preferences);
    VMProblem notice(const std::vector<Run>& runs);

}

}
