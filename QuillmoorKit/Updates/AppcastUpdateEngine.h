#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Network/HTTPTransport.h"
#include "QuillmoorKit/Updates/UpdateEngine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qm {

// How one check ended.
struct UpdateCheckOutcome {
    enum class Kind { upToDate, updateFound, failed };
    Kind kind = Kind::upToDate;
    // The newer release, as the feed's signature vouches for it.
    std::optional<AppcastItem> update;
    std::string failure;
    bool operator==(const UpdateCheckOutcome&) const = default;
};

// The update engine of this build: reads the appcast over HTTP(S), checks the Ed25519 signature the
// feed carries over itself, and picks the newest release above ours from the signed bytes alone.
// It installs nothing and fetches no enclosure: the system's package manager installs, so a release
// is offered through its release page, which the same signature vouches for.
class AppcastUpdateEngine final : public UpdateEngine {
public:
    // The engine's own windows, which the application supplies.
    struct Windows {
        // A user-initiated check began; `cancel` ends it without a result.
        std::function<void(std::function<void()> cancel)> showChecking;
        // The result; `done` runs when the person has dealt with it.
        std::function<void(const UpdateCheckOutcome& outcome, std::function<void()> done)> showOutcome;
    };

    struct Dependencies {
        std::string feedURL;
        // Raw 32-byte Ed25519 key.
        std::string publicKey;
        std::string currentVersion;
        HTTPTransport& transport;
        MainQueue& queue;
        Preferences& preferences;
        UserDriverDelegate& delegate;
        Windows windows;
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        std::chrono::hours interval = std::chrono::hours(24);
        std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    };

    inline static const char* const automaticChecksKey = "updates.automaticChecks";
    inline static const char* const lastCheckKey = "updates.lastCheck";
    static constexpr int64_t feedLimit = 4 << 20;

    explicit AppcastUpdateEngine(Dependencies dependencies);
    ~AppcastUpdateEngine() override;

    void start() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    void checkForUpdates() override;
    // The scheduled check, also run by the timer.
    void checkInBackground();

private:
    void check(bool userInitiated);
    void fetch(const std::string& url, int64_t limit, std::function<void(std::string body)> then);
    void finish(UpdateCheckOutcome outcome);
    // Ends the check under way: no late answer or timeout reaches it.
    void stopChecking();
    void fail(const std::string& text) { finish({ UpdateCheckOutcome::Kind::failed, std::nullopt, text }); }
    void scheduleNext();

    Dependencies m_dependencies;
    bool m_started = false;
    bool m_checking = false;
    bool m_userInitiated = false;
    uint64_t m_generation = 0;
    std::optional<uint64_t> m_transfer;
    WorkItem m_timeout;
    WorkItem m_scheduled;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
