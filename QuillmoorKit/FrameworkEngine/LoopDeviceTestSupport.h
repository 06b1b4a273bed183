#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace qm::testing {

// A whole disk of the host for tests: a loop device over a small file whose first bytes are
// `marker`. `path` stays empty where loop devices can't be made (no root, no loop driver).
struct LoopDevice {
    std::filesystem::path file;
    std::string path;

    LoopDevice(std::filesystem::path backing, const std::string& marker)
        : file(std::move(backing))
    {
        FileIO::writeAtomically(file, marker + std::string(16 << 20, '\0').substr(marker.size()));
        if (::getuid() != 0 || !PeerProgram::exists("losetup"))
            return;
        auto made = PeerProgram::run({ "losetup", "--find", "--show", file.string() });
        if (made && made->status == 0) {
            std::string name = made->output;
            while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                name.pop_back();
            path = name;
        }
    }
    ~LoopDevice()
    {
        if (!path.empty())
            PeerProgram::run({ "losetup", "-d", path });
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
};

}
