#pragma once

#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"

#include <functional>
#include <memory>
#include <string>

namespace qm::StatusMenuActions {

// "Start in Background": the control command's headless start, so a saved state is resumed too and
// no window opens. A refusal or failure is shown as "Couldn't Start “name”"; success shows nothing.
Task<> startInBackground(ControlDispatcher& dispatcher, AppModel& model, std::shared_ptr<VMItem> item);

// "Copy IP Address": hands the VM's address to `copy`, or says it has none yet. Does nothing while
// the dispatcher has no address provider.
Task<> copyIPAddress(ControlDispatcher& dispatcher, AppModel& model, std::shared_ptr<VMItem> item,
    std::function<void(const std::string&)> copy);

}
