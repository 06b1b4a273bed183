#include "QuillmoorKit/Shell/ManageMenu.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"

namespace qm {

namespace ManageMenu {

    Facts facts(const AppModel& model, const std::shared_ptr<VMItem>& item, const DisposableRuns* runs)
    {
        Facts facts;
        if (!item)
            return facts;
        facts.hasItem = true;
        auto& config = item->config();
        bool disposable = model.isDisposable(item->id());
        facts.usable = config && config->isInstalled() && !disposable;
        auto state = item->runner() ? item->runner()->state() : VMState::stopped;
        facts.stoppedOrFailed = state == VMState::stopped || state == VMState::error;
        facts.busy = model.activity().isBusy(item->id());
        facts.canRunWithoutSaving = runs != nullptr;
        facts.canTakeSnapshot = !model.snapshotUnavailableReason(*item);
        facts.canClone = !VMCopies::cloneUnavailableReason(model, *item);
        facts.canMoveOrExport = !VMFileOperations::fileOperationUnavailableReason(model, *item);
        facts.isTemplate = config && config->isTemplate;
        return facts;
    }

    std::vector<Entry> entries(const Facts& f, bool inMenuBar)
    {
        std::vector<Entry> list;
        auto add = [&](Command command, std::string title, const char* shortcut, bool enabled) {
            list.push_back({ command, std::move(title), inMenuBar ? shortcut : "", f.hasItem && enabled });
        };
        add(Command::runWithoutSaving, "Run Without Saving Changes", "Ctrl+Alt+R",
            f.canRunWithoutSaving && f.usable && f.stoppedOrFailed && !f.busy);
        add(Command::takeSnapshot, "Take Snapshot", "Ctrl+Shift+S", f.canTakeSnapshot);
        add(Command::clone, "Clone", "Ctrl+D", f.canClone);
        list.back().separatorBefore = true;
        add(Command::useAsTemplate, "Use as Template", "", f.usable);
        list.back().checkable = true;
        list.back().checked = f.hasItem && f.isTemplate;
        add(Command::exportVM, "Export\u2026", "", f.canMoveOrExport);
        add(Command::moveTo, "Move To\u2026", "", f.canMoveOrExport);
        return list;
    }

    bool perform(AppModel& model, const std::shared_ptr<DisposableRuns>& runs, Command command,
        const std::shared_ptr<VMItem>& item)
    {
        // The state may have moved on since the menu was drawn: decide again.
        for (const auto& entry : entries(facts(model, item, runs.get()), false)) {
            if (entry.command != command)
                continue;
            if (!entry.enabled)
                return false;
            switch (command) {
            case Command::runWithoutSaving:
                runs->runWithoutSaving(item);
                break;
            case Command::takeSnapshot:
                model.takeSnapshot(item, "");
                break;
            case Command::clone:
                VMCopies::clone(model, item);
                break;
            case Command::useAsTemplate:
                setTemplate(item, !entry.checked);
                break;
            case Command::exportVM:
                VMFileOperations::showExportPanel(model, item);
                break;
            case Command::moveTo:
                VMFileOperations::showMovePanel(model, item);
                break;
            }
            return true;
        }
        return false;
    }

    bool setTemplate(const std::shared_ptr<VMItem>& item, bool on)
    {
        if (!item || !item->config() || item->config()->isTemplate == on)
            return false;
        auto changed = *item->config();
        changed.isTemplate = on;
        item->saveConfig(changed);
        return true;
    }

}

namespace ExtrasMenu {

    namespace {
        bool isLive(const VMItem* vm)
        {
            if (!vm || !vm->runner())
                return false;
            auto state = vm->runner()->state();
            return state != VMState::stopped && state != VMState::error;
        }
    }

    CaptureEntry screenshot(const VMItem* keyWindowVM)
    {
        return { "Take Screenshot", isLive(keyWindowVM) };
    }

    CaptureEntry recording(const VMItem* keyWindowVM, bool recording)
    {
        if (recording)
            return { "Stop Recording", true };
        return { "Start Recording", isLive(keyWindowVM) };
    }

}

}
