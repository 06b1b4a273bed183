#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Updates/UpdateEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The application's one updater: decides at launch whether updates can work in this build, runs
// the update engine when they can, and publishes what menus and settings show. Main queue only.
class TarnwellUpdater : public std::enable_shared_from_this<TarnwellUpdater> {
public:
    using EngineMaker = std::function<std::unique_ptr<UpdateEngine>(
        const std::string& feedURL, UpdateEngine::UserDriverDelegate& delegate)>;

    inline static const char* const frameworkName = "Update engine";

    static std::shared_ptr<TarnwellUpdater> shared();
    static std::shared_ptr<TarnwellUpdater> make();

    Observable<bool> canCheckForUpdates { false };
    Observable<std::optional<Date>> lastUpdateCheckDate;
    Observable<std::optional<std::string>> pendingUpdateVersion;
    Observable<bool> isRunning { false };
    Observable<std::optional<std::string>> disabledReason { std::string("Updater not started.") };
    // Counts announcements of a coming change that no published value carries.
    Observable<uint64_t> willChange { 0 };

    // Brings the application to the front; whether it runs with a window of its own in the dock.
    std::function<void()> activateApplication;
    std::function<bool()> isRegularApplication;

    // Runs the launch checks with `info` and starts an engine from `makeEngine` when they pass.
    // Acts only while no engine exists.
    TarnwellUpdater& start(const std::optional<std::string>& feedURL, const Json& info, const EngineMaker& makeEngine);
    void checkForUpdates();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    std::optional<std::string> pendingUpdateMenuTitle() const;
    UpdateEngine* controller() const { return m_controller.get(); }

    static std::string updateAvailableTitle(std::string_view version);

private:
    class GentleReminderDelegate;
    TarnwellUpdater() = default;

    std::unique_ptr<GentleReminderDelegate> m_reminderDelegate;
    std::string m_feedURLString;
    std::unique_ptr<UpdateEngine> m_controller;
    Subscription m_canCheckSubscription;
    Subscription m_lastCheckSubscription;
};

}
