#pragma once

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"

#include <filesystem>
#include <string>
#include <vector>

// For tests: a known_hosts file of plain entries, as ssh writes them with HashKnownHosts off.
namespace qm::GuestHostKeysTesting {

inline void write(const std::filesystem::path& file, const std::vector<std::string>& vmIDs)
{
    std::string lines;
    for (const auto& id : vmIDs)
        lines += GuestHostKeys::alias(id) + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE7x2Zc1gq0bM3m5mJxv2r3fW0lY\n";
    std::filesystem::create_directories(file.parent_path());
    FileIO::writeAtomically(file, lines, 0600);
}

inline bool knows(const std::filesystem::path& file, const std::string& vmID)
{
    return ("\n" + FileIO::read(file)).find("\n" + GuestHostKeys::alias(vmID) + " ") != std::string::npos;
}

}
