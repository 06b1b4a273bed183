#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace qm::testing {

// A whole disk of the host for tests, whose first bytes are `marker`: one of the loop devices that
// root made and handed to the account running the tests (QUILLMOOR_TEST_LOOP_DEVICES, a list of
// paths; scripts/test sets it), taken by a lock so that no two tests share one, or else a loop
// device of our own over `backing`, which losetup makes for root or a member of the disk group.
// `path` stays empty where there is neither.
struct LoopDevice {
    std::filesystem::path file;
    std::string path;

    LoopDevice(std::filesystem::path backing, const std::string& marker)
        : file(std::move(backing))
    {
        std::string content = marker + std::string(16 << 20, '\0').substr(marker.size());
        if (const char* handed = std::getenv("QUILLMOOR_TEST_LOOP_DEVICES")) {
            std::istringstream list(handed);
            for (std::string device; std::getline(list, device, ':');) {
                FileDescriptor held(::open(device.c_str(), O_RDWR | O_CLOEXEC));
                if (held.get() < 0 || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
                    continue;
                if (::pwrite(held.get(), content.data(), content.size(), 0) != ssize_t(content.size())
                    || ::fsync(held.get()) != 0)
                    continue;
                m_held = std::move(held);
                path = device;
                return;
            }
        }
        FileIO::writeAtomically(file, content);
        if (!PeerProgram::exists("losetup"))
            return;
        auto made = PeerProgram::run({ "losetup", "--find", "--show", file.string() });
        if (made && made->status == 0) {
            std::string name = made->output;
            while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                name.pop_back();
            path = name;
            m_own = true;
        }
    }
    ~LoopDevice()
    {
        if (m_own)
            PeerProgram::run({ "losetup", "-d", path });
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

private:
    FileDescriptor m_held;
    bool m_own = false;
};

}
