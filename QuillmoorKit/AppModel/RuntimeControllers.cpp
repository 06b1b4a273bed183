#include "QuillmoorKit/AppModel/RuntimeControllers.h"

namespace qm {

RuntimeControllers RuntimeControllers::connect(AppModel& model, SleepCoordinator& sleep,
    MemoryBalloonController& balloon, std::shared_ptr<IdleSleepInhibitor> inhibitor, bool hasBattery)
{
    std::weak_ptr<AppModel> weak = model.weak_from_this();
    RuntimeControllers controllers;

    sleep.items = [weak] {
        std::vector<SleepCoordinator::Item> items;
        if (auto self = weak.lock())
            for (auto& item : self->itemList())
                items.push_back({ item->id(), item->runner() });
        return items;
    };
    sleep.itemWithID = [weak](const UUID& id) -> std::optional<SleepCoordinator::Item> {
        auto self = weak.lock();
        auto item = self ? self->itemWithID(id) : nullptr;
        if (!item)
            return std::nullopt;
        return SleepCoordinator::Item { item->id(), item->runner() };
    };
    model.services.forgetSleepPause = [&sleep](const UUID& id) { sleep.tracker.forget(id); };

    controllers.autoPause = AutoPauseController::make(model, model.windows(), model.preferences(), model.queue());
    controllers.autoPause->activity = &model.activity();
    controllers.autoPause->connect(sleep);
    std::weak_ptr<AutoPauseController> autoPause = controllers.autoPause;
    model.services.autoPauseActivityChanged = [autoPause](const std::shared_ptr<VMItem>& item, bool active) {
        if (auto controller = autoPause.lock())
            controller->activityChanged(item, active);
    };

    auto balloonItem = [](const VMItem& item) {
        return MemoryBalloonController::Item { item.id(), item.runner(), item.config() };
    };
    balloon.items = [weak, balloonItem] {
        std::vector<MemoryBalloonController::Item> items;
        if (auto self = weak.lock()) {
            for (auto& item : self->itemList())
                items.push_back(balloonItem(*item));
            for (auto& item : self->disposableItems())
                items.push_back(balloonItem(*item));
        }
        return items;
    };
    balloon.isInFront = [weak](const UUID& id) {
        auto self = weak.lock();
        return self && self->windows().isInFront(id);
    };
    model.services.memoryBalloonActivityChanged
        = [&balloon, balloonItem](const std::shared_ptr<VMItem>& item, bool active) {
              balloon.activityChanged(balloonItem(*item), active);
          };

    controllers.keepAwake
        = KeepAwakeController::make(model, std::move(inhibitor), hasBattery, model.preferences(), model.queue());
    controllers.keepAwake->start();
    return controllers;
}

}
