#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Runtime/IdlePolicy.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class AutoPauseController;

// The two per-VM options the library's inspector changes at once, without a draft: what happens
// when the VM sits idle, and whether a Linux guest may run VMs of its own.
namespace MachineOptions {

    // Shown only for a readable, installed VM.
    bool isShown(const VMItem& item);

    struct IdleChoice {
        IdleAction action = IdleAction::none;
        std::string title;
    };
    const std::vector<IdleChoice>& idleActions();
    inline constexpr std::string_view idleTooltip = "What happens when its window isn't in front and it gets no "
                                                    "clicks or keys. VMs without a window are left running.";
    // The note under the menu while the policy is on: the controller's notice, else the rule.
    std::optional<std::string> idleNote(const VMItem& item, const AutoPauseController* controller);
    // Stores a new action or delay onto the item's stored policy (a delay that isn't offered
    // becomes 15 minutes) and restarts the VM's idle clock.
    void setIdlePolicy(const std::shared_ptr<VMItem>& item, std::optional<IdleAction> action,
        std::optional<int64_t> minutes, AutoPauseController* controller);

    // Linux guests, where the host supports it.
    bool offersNestedVirtualization(const VMItem& item, bool hostSupports);
    bool isNestedVirtualizationEnabled(const VMItem& item);
    std::string nestedVirtualizationTooltip(const VMItem& item);
    // Asks first for a suspended VM, whose saved state must go.
    void setNestedVirtualization(const std::shared_ptr<VMItem>& item, bool enabled, Prompter& prompter);

}

}
