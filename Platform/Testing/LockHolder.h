#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Core/InstanceLock.h"
#include "Platform/Process/ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace qm {

// Another process holding the instance lock, as the last threads of an instance that has stopped
// listening hold it: util-linux's flock on the lock file, for as long as its input stays open.
class LockHolder {
public:
    static constexpr const char* program = "/usr/bin/flock";
    static bool available() { return ::access(program, X_OK) == 0; }

    explicit LockHolder(const std::filesystem::path& lockFile)
    {
        std::filesystem::create_directories(lockFile.parent_path());
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        FileDescriptor output(fds[0]);
        m_input.reset(fds[1]);
        SpawnOptions options;
        options.input = output.get();
        m_process = ChildProcess::spawn({ program, lockFile.string(), "cat" }, options);
        // Held once no launch can take it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (InstanceLock::acquire(lockFile) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holds() const { return m_process->isRunning(); }
    // Lets the lock go and waits until it has.
    void release()
    {
        m_input.reset();
        m_process->waitForExit();
    }

private:
    FileDescriptor m_input;
    std::shared_ptr<ChildProcess> m_process;
};

}
