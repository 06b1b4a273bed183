#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Power/IdleSleepInhibitor.h"
#include "QuillmoorKit/Runtime/KeepAwakePolicy.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

// Holds at most one idle-sleep assertion while VMs run or an OS is downloaded or installed, as
// the user's keep-awake setting says. Main queue only; outside notices only schedule an update.
class KeepAwakeController : public std::enable_shared_from_this<KeepAwakeController> {
public:
    using PowerSourceWatcher = std::function<Subscription(std::function<void()> changed)>;
    static constexpr const char* preferenceKey = "energy.keepAwake";

    // `hasBattery` is the host's at the time the controller is made.
    static std::shared_ptr<KeepAwakeController> make(LibraryModel& library,
        std::shared_ptr<IdleSleepInhibitor> inhibitor, bool hasBattery,
        Preferences& preferences = Preferences::standard(), MainQueue& queue = MainQueue::shared());

    // The engine store's side: whether the engine is downloading or installing, and its changes.
    std::function<bool()> engineIsTransferring;
    std::function<Subscription(std::function<void(bool)> changed)> observeEngineTransfers;
    std::function<PowerReading()> powerReading = [] { return PowerReading::current(); };
    PowerSourceWatcher watchPowerSource;
    // How many runners new to the lists are observed in one turn of the main queue; the rest are
    // in the next turns.
    size_t runnersObservedInOneTurn = 100;

    bool hasBattery() const { return m_hasBattery; }
    bool isHolding() const { return m_assertion != nullptr; }
    const std::optional<std::string>& assertionName() const { return m_assertionName; }
    bool isWatchingPowerSource() const { return m_watchingPower; }
    // Told when `isHolding` changes, for the status menu.
    [[nodiscard]] Subscription observeHolding(std::function<void(bool)> changed);

    // Once, after launch; later calls do nothing.
    void start();
    void update();
    // Requests before the next turn of the main queue make one update.
    void scheduleUpdate();
    KeepAwakeMode mode() const;
    KeepAwakeDemand currentDemand();

private:
    KeepAwakeController(LibraryModel& library, std::shared_ptr<IdleSleepInhibitor> inhibitor, bool hasBattery,
        Preferences& preferences, MainQueue& queue);
    void hold(const std::string& name);
    void release();
    void setPowerSourceWatching(bool on);
    void requestUpdate();
    std::function<void()> changedCallback();
    void scheduleObserving();
    // Runs `work` on the main queue once for the requests until it runs.
    void scheduleOnce(bool KeepAwakeController::*scheduled, void (KeepAwakeController::*work)());
    void observeSome();

    LibraryModel& m_library;
    std::shared_ptr<IdleSleepInhibitor> m_inhibitor;
    bool m_hasBattery;
    Preferences& m_preferences;
    MainQueue& m_queue;
    std::unique_ptr<IdleSleepAssertion> m_assertion;
    std::optional<std::string> m_assertionName;
    Observable<bool> m_holding { false };
    bool m_started = false;
    bool m_updateScheduled = false;
    bool m_watchingPower = false;
    Subscription m_powerSource;
    Subscription m_engineObserver;
    std::optional<bool> m_lastEngineTransfer;
    bool m_observingLibrary = false;
    bool m_observingScheduled = false;
    Subscription m_libraryObserver;
    struct ObservedRunner {
        std::weak_ptr<VMRunner> runner;
        Subscription subscription;
    };
    std::unordered_map<const VMRunner*, ObservedRunner> m_runnerObservers;
    // The runners listed when last looked at, and those of them not observed yet.
    std::vector<std::weak_ptr<VMRunner>> m_observedRunners, m_unobservedRunners;
};

// The settings' keep-awake section: a picker of modes over the stored preference.
class KeepAwakeSettingsSection {
public:
    static constexpr const char* pickerTitle = "Keep the computer awake";
    static constexpr const char* footer
        = "Also while an OS downloads or installs. Closing the lid still puts the computer to sleep.";
    static constexpr const char* defaultStored = "whileRunningOnPower";

    struct Row {
        KeepAwakeMode mode;
        std::string title;
        bool operator==(const Row&) const = default;
    };

    KeepAwakeSettingsSection(Preferences& preferences, bool hasBattery, KeepAwakeController* controller);
    std::vector<Row> rows() const;
    KeepAwakeMode selection() const;
    // Stores the mode's raw value; a change re-evaluates the controller at once.
    void choose(KeepAwakeMode mode);

private:
    Preferences& m_preferences;
    bool m_hasBattery;
    KeepAwakeController* m_controller;
};

}
