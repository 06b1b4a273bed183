#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMAction.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

// What the run-time controllers use of the library model: its VMs, the runs that discard their
// changes, actions on a VM, the space check before a suspend and the installs under way. The
// library model implements it; main queue only.
class LibraryModel {
public:
    virtual ~LibraryModel() = default;

    // The library's VMs in library order; runs that discard their changes are not among them.
    virtual std::vector<std::shared_ptr<VMItem>> items() const = 0;
    // The throw-away clones of runs that discard their changes.
    virtual std::vector<std::shared_ptr<VMItem>> disposableItems() const = 0;
    virtual bool isDisposable(const UUID& id) const = 0;
    // Carries the action out; a failed resume reaches the application's problem alert. Returns at once.
    virtual void perform(VMAction action, const std::shared_ptr<VMItem>& item) = 0;
    // "Not Enough Space to Suspend" when the package's volume can't hold the saved state.
    virtual std::optional<VMProblem> checkSpaceToSuspend(const VMItem& item) const = 0;
    // One phase per install of the install coordinator.
    virtual std::vector<VMItem::InstallPhase> installPhases() const = 0;
    // Told after either list of items or the install phases changed.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;

    // The library's items, then those of the disposable runs.
    std::shared_ptr<VMItem> itemWithID(const UUID& id) const
    {
        for (auto& list : { items(), disposableItems() })
            for (auto& item : list)
                if (item->id() == id)
                    return item;
        return nullptr;
    }
};

}
