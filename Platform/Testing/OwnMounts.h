#pragma once

// Mounts of a test's own, in a user and mount namespace of its own process (OwnProcess): a small
// disk that fills up, or a mount that nothing can remove, reaching no other test.
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/OwnProcess.h"
#include "Platform/Testing/PeerProgram.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace qm::OwnMounts {

// The first words that give a test's own process a mount namespace of its own.
inline const std::vector<std::string> prefix { "unshare", "--user", "--map-root-user", "--mount" };

// Whether this account can have one here.
inline bool available()
{
    auto words = prefix;
    words.push_back("true");
    return PeerProgram::status(words) == 0;
}

// True in the test's own process with a mount namespace of its own, where the test goes on;
// elsewhere as OwnProcess::entered, the test skipped where no namespace can be had.
inline bool entered()
{
    if (!std::getenv(OwnProcess::marker) && !available()) {
        [] { GTEST_SKIP() << "this account can't have a user and mount namespace of its own here"; }();
        return false;
    }
    return OwnProcess::entered(prefix);
}

// A tmpfs of its own at `path` while it lives.
struct Tmpfs {
    std::filesystem::path path;
    bool mounted;
    Tmpfs(std::filesystem::path at, std::string_view size)
        : path(std::move(at))
        , mounted(::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0)
    {
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    ~Tmpfs()
    {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

inline std::filesystem::path madeFolder(std::filesystem::path path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

// A volume that can be taken away and brought back with what it holds, as a removable disk is: a
// tmpfs of its own at `store`, mounted at `path` while attached.
struct RemovableVolume {
    Tmpfs store;
    std::filesystem::path path;
    bool attached = false;
    RemovableVolume(std::filesystem::path storeAt, std::filesystem::path at)
        : store(madeFolder(std::move(storeAt)), "16m")
        , path(std::move(at))
    {
        attach();
    }
    RemovableVolume(const RemovableVolume&) = delete;
    RemovableVolume& operator=(const RemovableVolume&) = delete;
    ~RemovableVolume() { detach(); }
    bool attach()
    {
        madeFolder(path);
        attached = attached || ::mount(store.path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return attached;
    }
    // Its folder stays, empty, as where a volume is mounted does.
    void detach()
    {
        if (attached)
            ::umount2(path.c_str(), MNT_DETACH);
        attached = false;
    }
};

// Fills the volume of `file`'s folder with `file`; true once a write found no room left.
inline bool fillUp(const std::filesystem::path& file)
{
    std::vector<char> block(64 << 10, 'f');
    FileDescriptor filler(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!filler.isOpen())
        return false;
    while (::write(filler.get(), block.data(), block.size()) > 0) { }
    return errno == ENOSPC;
}

}
