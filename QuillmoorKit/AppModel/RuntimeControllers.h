#pragma once

#include "Platform/Power/IdleSleepInhibitor.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "QuillmoorKit/Runtime/KeepAwakeController.h"
#include "QuillmoorKit/Runtime/MemoryBalloonController.h"
#include "QuillmoorKit/Runtime/SleepCoordinator.h"

#include <memory>

namespace qm {

// The run-time controllers that follow the library's VMs: idle and low-battery pausing, the
// memory balloon, keeping the host awake, and pausing for host sleep. The application makes them
// once, right after the model; the model's run-state fan-out then tells them of every start and
// stop.
struct RuntimeControllers {
    std::shared_ptr<AutoPauseController> autoPause;
    std::shared_ptr<KeepAwakeController> keepAwake;

    // Points the controllers at the model's items and the model's fan-out at the controllers.
    // The sleep coordinator and the balloon controller must outlive the model.
    static RuntimeControllers connect(AppModel& model, SleepCoordinator& sleep, MemoryBalloonController& balloon,
        std::shared_ptr<IdleSleepInhibitor> inhibitor, bool hasBattery);
};

}
