#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"
#include "QuillmoorKit/SerialConsole/ConsoleBuffer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// The console text of one VM. It outlives the VM's runs and the windows that show it. Main
// queue only.
class ConsoleLog {
public:
    static constexpr int64_t bufferLimit = 1'000'000;

    ConsoleLog();

    const ConsoleBuffer& buffer() const { return m_buffer; }
    bool isConnected() const { return m_connected.get(); }
    void setConnected(bool connected) { m_connected.set(connected); }

    void append(std::string_view bytes);
    void appendLine(std::string_view line);
    // An empty edit follows, which tells a window to reload the text.
    void clear();

    // The window that shows the log; not observed.
    std::function<void(const ConsoleBuffer::Edit&)> onEdit;
    // Told after every change of the text.
    [[nodiscard]] Subscription observeBuffer(std::function<void()> changed);
    [[nodiscard]] Subscription observeConnected(std::function<void()> changed);

private:
    void changed(const ConsoleBuffer::Edit& edit, bool tellEmpty);

    ConsoleBuffer m_buffer;
    Observable<bool> m_connected { false };
    Observable<uint64_t> m_revision { 0 };
};

// The serial consoles of VMs that run in the framework engine: one log per VM for the whole
// process, and one session (two pipes and a writer) per attached VM. Main queue only.
class SerialConsoleHub {
public:
    static constexpr int64_t writerCapacity = 262'144;
    static constexpr const char* writerLabel = "app.tarnwell.quillmoor.console-write";

    // Made on first use; it sets the process to ignore SIGPIPE.
    static SerialConsoleHub& shared();
    // Routes the framework engine's attach and detach to the shared hub.
    static void registerWithFrameworkEngine();

    explicit SerialConsoleHub(MainQueue& queue = MainQueue::shared(),
        std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now);
    ~SerialConsoleHub();
    SerialConsoleHub(const SerialConsoleHub&) = delete;
    SerialConsoleHub& operator=(const SerialConsoleHub&) = delete;

    // The descriptors handed to the VM: it reads its input from the first and writes its output
    // to the second. None when the pipes can't be made.
    std::optional<SerialPortAttachment> attach(const UUID& vm);
    void detach(const UUID& vm);
    std::shared_ptr<ConsoleLog> log(const UUID& vm);
    // Key input; lost without notice when the VM isn't attached.
    void send(std::string bytes, const UUID& vm);
    bool isAttached(const UUID& vm) const { return m_sessions.count(vm) != 0; }

private:
    class Session;

    MainQueue& m_queue;
    std::function<std::chrono::system_clock::time_point()> m_now;
    std::map<UUID, std::shared_ptr<ConsoleLog>> m_logs;
    std::map<UUID, std::unique_ptr<Session>> m_sessions;
};

}
