#pragma once

#include "QuillmoorKit/Runtime/VMItem.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AppModel;
class DisposableRuns;

// The management items of one VM: the Machine menu carries them with shortcuts, the shelf's
// context menu without. Both decide and act through here.
namespace ManageMenu {
    enum class Command { runWithoutSaving, takeSnapshot, clone, useAsTemplate, exportVM, moveTo };

    struct Facts {
        bool hasItem = false;
        // Loaded, installed, and not itself a run without saving changes.
        bool usable = false;
        bool stoppedOrFailed = false;
        bool busy = false;
        bool canRunWithoutSaving = false;
        bool canTakeSnapshot = false;
        bool canClone = false;
        bool canMoveOrExport = false;
        bool isTemplate = false;
    };
    // `runs` is the registry of runs without saving changes; without one that item stays off.
    Facts facts(const AppModel& model, const std::shared_ptr<VMItem>& item, const DisposableRuns* runs);

    struct Entry {
        Command command;
        std::string title;
        // In the toolkit's portable text; only in the menu bar.
        std::string shortcut;
        bool enabled = false;
        bool checkable = false;
        bool checked = false;
        bool separatorBefore = false;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries(const Facts& facts, bool inMenuBar);

    // Carries out a command for the VM when its entry is enabled now; false when it was not.
    bool perform(AppModel& model, const std::shared_ptr<DisposableRuns>& runs, Command command,
        const std::shared_ptr<VMItem>& item);
    // "Use as Template" switched to `on`: saves a copy of the configuration only when it changes.
    bool setTemplate(const std::shared_ptr<VMItem>& item, bool on);
}

// The File menu's "Import Archive…" and the extras: screenshots and recordings of the VM whose
// window is in front (never the library selection), and the welcome sheet again.
namespace ExtrasMenu {
    inline constexpr const char* importArchiveTitle = "Import Archive\u2026";
    inline constexpr const char* welcomeTitle = "Welcome to Quillmoor";

    struct CaptureEntry {
        std::string title;
        bool enabled = false;
        bool operator==(const CaptureEntry&) const = default;
    };
    // `keyWindowVM`: the VM of the key window, or none.
    CaptureEntry screenshot(const VMItem* keyWindowVM);
    CaptureEntry recording(const VMItem* keyWindowVM, bool recording);
}

}
