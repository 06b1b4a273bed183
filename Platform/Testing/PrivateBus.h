#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qm {

// A private D-Bus daemon for one test, listening in `folder`; `address` is empty when it couldn't start.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        FileDescriptor readEnd(out[0]), writeEnd(out[1]);
        SpawnOptions options;
        options.output = writeEnd.get();
        options.error = STDERR_FILENO;
        try {
            m_daemon = ChildProcess::spawn({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                                               "--address=unix:path=" + (folder / "bus").string() },
                options);
        } catch (const std::system_error&) {
            return;
        }
        writeEnd.reset();
        // The daemon prints its address once it listens.
        for (char c = 0;;) {
            ssize_t count = ::read(readEnd.get(), &c, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count != 1 || c == '\n')
                break;
            address += c;
        }
    }
    ~PrivateBus()
    {
        if (m_daemon) {
            m_daemon->terminate();
            m_daemon->waitForExit();
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address;

private:
    std::shared_ptr<ChildProcess> m_daemon;
};

}
