/*
 * Reads and writes two settings kept in a VM's configuration. Each setter changes a copy of the
 * item's stored configuration and hands it to `saveConfig`, so nothing waits to be applied later.
 * The configuration is optional: without one the yes-or-no queries answer false and the setters
 * return without writing. Only the nested virtualization setter looks at the run state and may put
 * a question first.
 */
#include "QuillmoorKit/VMSettings/MachineOptions.h"

#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "QuillmoorKit/Runtime/NestedVirtualization.h"

#include <algorithm>

namespace qm::MachineOptions {

bool isShown(const VMItem& item)
{
    return item.config() && item.config()->isInstalled();
}

const std::vector<IdleChoice>& idleActions()
{
    static const std::vector<IdleChoice> choices { { IdleAction::none, "Do Nothing" }, { IdleAction::pause, "Pause" },
        { IdleAction::suspend, "Suspend" } };
    return choices;
}

std::optional<std::string> idleNote(const VMItem& item, const AutoPauseController* controller)
{
    if (!item.config() || !IdlePolicy::forConfig(*item.config()).isEnabled())
        return std::nullopt;
    if (controller) {
        auto found = controller->notices().find(item.id());
        if (found != controller->notices().end())
            return found->second;
    }
    return std::string(IdlePolicy::explanation);
}

void setIdlePolicy(const std::shared_ptr<VMItem>& item, std::optional<IdleAction> action,
    std::optional<int64_t> minutes, AutoPauseController* controller)
{
    if (!item->config())
        return;
    auto config = *item->config();
    auto policy = IdlePolicy::forConfig(config);
    if (action)
        policy.action = *action;
    if (minutes)
        policy.minutes = *minutes;
    // The check covers the merged policy, not just the argument. With pause after 10 minutes
    // stored, a call that only passes suspend ends as suspend after 15, as 10 isn't among the
    // presets.
    auto& offered = IdlePolicy::presetMinutes;
    if (std::find(offered.begin(), offered.end(), policy.minutes) == offered.end())
        policy.minutes = 15;
    policy.store(config);
    item->saveConfig(config);
    if (controller)
        controller->resetIdleClock(item);
}

bool offersNestedVirtualization(const VMItem& item, bool hostSupports)
{
    return item.config() && NestedVirtualization::isAvailable(item.config()->spec.guest, hostSupports);
}

bool isNestedVirtualizationEnabled(const VMItem& item)
{
    return item.config() && NestedVirtualization::isEnabled(*item.config());
}

std::string nestedVirtualizationTooltip(const VMItem& item)
{
    if (isActive(item.runner()->state()))
        return "Shut down the VM to change this.";
    return "Lets Linux run its own VMs (KVM). Takes effect the next time it starts.";
}

void setNestedVirtualization(const std::shared_ptr<VMItem>& item, bool enabled, Prompter& prompter)
{
    if (!item->config() || isActive(item->runner()->state()))
        return;
    // This has to come before the question, or a suspended VM would be asked to give up its state
    // for a value it already has.
    if (NestedVirtualization::isEnabled(*item->config()) == enabled)
        return;
    if (item->hasSavedState()) {
        Alert alert;
        alert.style = Alert::Style::warning;
        alert.messageText = "Discard the Saved State of “" + VMFormat::isolated(item->name()) + "”?";
        alert.informativeText
            = "It's suspended. Changing this means it starts fresh next time. Unsaved work in the VM is lost.";
        alert.buttons = { { "Discard and Change", true }, { "Cancel", false } };
        // Button 0 is the first one listed above; with any other answer both the saved state and
        // the setting stay.
        if (prompter.runModal(alert).button != 0)
            return;
        try {
            item->bundle().discardSavedState();
        } catch (const std::exception&) {
            // The change goes ahead; the refresh below shows whatever state is left.
        }
        item->refresh();
    }
    // The prompt let the event loop run: the settings may have changed meanwhile.
    if (!item->config())
        return;
    // Copied only now, after the prompt, so settings stored while it was up are kept and just this
    // one changes.
    auto config = *item->config();
    NestedVirtualization::setEnabled(enabled, config);
    item->saveConfig(config);
}

}
