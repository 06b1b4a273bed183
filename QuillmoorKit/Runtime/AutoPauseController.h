#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Runtime/IdlePolicy.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"
#include "QuillmoorKit/Runtime/PowerReading.h"
#include "QuillmoorKit/Runtime/SleepCoordinator.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMWindowSystem.h"

#include <map>
#include <memory>
#include <set>

namespace qm {

// Watches input in VM windows and pauses (or suspends) VMs whose window stayed in the background
// longer than their idle policy allows; on low battery it suspends every active VM once per
// discharge. Its automatic actions never raise alerts: failures leave one notice per VM. Main
// queue only.
class AutoPauseController : public std::enable_shared_from_this<AutoPauseController> {
public:
    using Completion = std::function<void(std::exception_ptr)>;
    // Told (on any thread) when the host's power source changes; dropping the subscription stops it.
    using PowerSourceWatcher = std::function<Subscription(std::function<void()> changed)>;

    static constexpr double minimumCheckInterval = 15;
    static constexpr double maximumCheckInterval = 300;
    static constexpr const char* batterySuspendKey = "energy.batterySuspend";
    static constexpr const char* batteryThresholdKey = "energy.batteryThreshold";

    static std::shared_ptr<AutoPauseController> make(LibraryModel& library, VMWindowSystem& windows,
        Preferences& preferences = Preferences::standard(), MainQueue& queue = MainQueue::shared());

    // Collaborators; tests replace them.
    VMActivity* activity = &VMActivity::shared();
    SleepCoordinator* sleepCoordinator = &SleepCoordinator::shared();
    std::function<PowerReading()> powerReading = [] { return PowerReading::current(); };
    PowerSourceWatcher watchPowerSource;
    // The install coordinator's problem for an error that is no VMProblem.
    std::function<std::optional<std::string>(std::exception_ptr)> problemFromError;
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };

    // Observed by views: VMs this controller paused, and the last automatic-action failure per VM.
    const std::set<UUID>& autoPaused() const { return m_autoPaused.get(); }
    void setAutoPaused(std::set<UUID> ids) { m_autoPaused.set(std::move(ids)); }
    const std::map<UUID, std::string>& notices() const { return m_notices.get(); }
    void setNotices(std::map<UUID, std::string> notices) { m_notices.set(std::move(notices)); }
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    bool isMonitoring() const { return m_monitoring; }
    bool hasIdleTimer() const { return bool(m_idleTimer); }
    std::optional<Date> lastInput(const UUID& id) const;
    const LowBatteryTrigger& battery() const { return m_battery; }

    // The library model's run-activity fan-out calls this after each change of a VM's run activity.
    void activityChanged(const std::shared_ptr<VMItem>& item, bool running);
    bool isAutoPaused(const VMItem& item) const;
    void resetIdleClock(const std::shared_ptr<VMItem>& item);
    void resetAllIdleClocks();
    void resumeAutoPaused(const std::shared_ptr<VMItem>& item);
    void pauseForIdle(const std::shared_ptr<VMItem>& item, Completion completion);
    void suspendForIdle(const std::shared_ptr<VMItem>& item, Completion completion);
    // Returns whether the event is consumed.
    bool handleEvent(const WindowInputEvent& event);
    void windowsChanged();
    void evaluate();
    void checkBattery();
    // The settings' battery switch or level changed: looks at the battery again while VMs are
    // watched. With none, the next start looks anyway, and this discharge's one action is kept.
    void batterySettingsChanged();
    void batterySuspend(const std::shared_ptr<VMItem>& item);
    void cancelIdleTimer();
    // Shares the sleep-pause record with the coordinator and gives it this controller's side.
    void connect(SleepCoordinator& coordinator);

    static bool shouldResume(const WindowInputEvent& event);
    std::optional<std::string> problemText(std::exception_ptr error) const;

private:
    AutoPauseController(LibraryModel& library, VMWindowSystem& windows, Preferences& preferences, MainQueue& queue);
    std::vector<std::shared_ptr<VMItem>> activeItems() const;
    std::shared_ptr<VMItem> itemForWindow(const std::optional<UUID>& vm) const;
    void resetClock(const UUID& id);
    void startMonitoring();
    void stopMonitoring();
    void reschedule();
    void performAutomatic(AutoAction action, const std::shared_ptr<VMItem>& item);
    void watchRunState(const std::shared_ptr<VMItem>& item);
    void runStateChanged(const std::weak_ptr<VMItem>& item);
    bool canSuspend(const VMItem& item) const;
    void setNotice(const UUID& id, std::optional<std::string> notice);
    void setMarked(const UUID& id, bool marked);

    LibraryModel& m_library;
    VMWindowSystem& m_windows;
    Preferences& m_preferences;
    MainQueue& m_queue;
    Observable<std::set<UUID>> m_autoPaused;
    Observable<std::map<UUID, std::string>> m_notices;
    std::map<UUID, Date> m_lastInput;
    std::map<UUID, IdleAttempts> m_attempts;
    bool m_monitoring = false;
    Subscription m_eventMonitor;
    Subscription m_observers;
    Subscription m_powerSource;
    WorkItem m_idleTimer;
    LowBatteryTrigger m_battery;
    std::map<UUID, Subscription> m_watches;
};

// What a VM window shows over a VM that was paused to save energy; choosing it resumes the VM.
struct AutoPausedOverlay {
    static constexpr const char* symbol = "leaf";
    static constexpr const char* title = "Paused to save energy";
    static constexpr const char* prompt = "Click to resume";

    std::shared_ptr<VMItem> item;
    void activate(AutoPauseController& controller) const { controller.resumeAutoPaused(item); }
};

}
