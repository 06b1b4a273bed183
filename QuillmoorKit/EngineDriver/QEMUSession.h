#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/Engine/VirtualMachineEngine.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qm {

// What the VM window shows of one engine run. Follows the engine's states from the moment it is
// made; every change happens on the main queue. Dropping the session stops the following.
class QEMUSession : public std::enable_shared_from_this<QEMUSession> {
public:
    struct Published {
        EngineRunState state = EngineRunState::stopped();
        // The display socket's path while the engine reports one.
        std::optional<std::string> displaySocket;
        // The message of the last error state; never cleared.
        std::optional<std::string> errorMessage;
        bool operator==(const Published&) const = default;
    };

    static std::shared_ptr<QEMUSession> make(
        std::shared_ptr<VirtualMachineEngine> engine, std::filesystem::path bundle, MainQueue& queue);
    ~QEMUSession();
    QEMUSession(const QEMUSession&) = delete;
    QEMUSession& operator=(const QEMUSession&) = delete;

    // The engine's bundle folder.
    const std::filesystem::path& id() const { return m_bundle; }
    const std::shared_ptr<VirtualMachineEngine>& engine() const { return m_engine; }

    const EngineRunState& state() const { return m_published.get().state; }
    const std::optional<std::string>& displaySocket() const { return m_published.get().displaySocket; }
    const std::optional<std::string>& errorMessage() const { return m_published.get().errorMessage; }
    // Called on the main queue whenever what the session shows changes.
    [[nodiscard]] Subscription subscribe(std::function<void(const Published&)> handler)
    {
        return m_published.subscribe(std::move(handler));
    }

    // Called on the main queue with every state the engine reports, after the session took it.
    void setOnStateChange(std::function<void(const EngineRunState&)> hook) { m_onStateChange = std::move(hook); }

private:
    QEMUSession(std::shared_ptr<VirtualMachineEngine> engine, std::filesystem::path bundle, MainQueue& queue);
    void follow();
    void apply(const EngineRunState& state, const EngineDisplay& display);

    std::shared_ptr<VirtualMachineEngine> m_engine;
    std::filesystem::path m_bundle;
    MainQueue& m_queue;
    Observable<Published> m_published;
    std::function<void(const EngineRunState&)> m_onStateChange;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::thread m_follower;
};

}
