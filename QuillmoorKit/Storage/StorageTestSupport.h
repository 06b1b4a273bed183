#pragma once

#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleTestSupport.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace qm::StorageTestSupport {

// A process table of the test's making.
struct FakeProbe : QEMUProcessProbe {
    std::map<int32_t, std::string> running;
    bool isAlive(int32_t pid) const override { return running.count(pid) != 0; }
    std::optional<std::string> executablePath(int32_t pid) const override
    {
        auto found = running.find(pid);
        return found == running.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<uint64_t> startTime(int32_t) const override { return std::nullopt; }
    void signal(int, int32_t) const override { }
};

inline void writeFile(const std::filesystem::path& path, std::string_view bytes = "data")
{
    std::filesystem::create_directories(path.parent_path());
    FileIO::writeAtomically(path, bytes);
}

inline DriveConfig externalDrive(const std::filesystem::path& image)
{
    return { UUID::random(), DriveKind::disk, DriveSource::external, image.string(), false, DriveInterface::virtio };
}

// The removal folders inside a test folder.
inline VMRemovalLocations locations(const std::filesystem::path& root)
{
    return { root / "Caches/Disposable", root / "Support/EngineRuns", root / "Caches/Images" };
}

// Points $XDG_DATA_HOME somewhere else while it lives.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::filesystem::path& folder)
    {
        if (auto old = std::getenv("XDG_DATA_HOME"))
            m_saved = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ScopedDataHome()
    {
        if (m_saved)
            ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> m_saved;
};

// A library folder with the VM "Alpha" in it, and the removal folders beside it.
struct LibraryFixture : ::testing::Test {
    TemporaryFolder folder;
    std::filesystem::path library = folder.path() / "Library";
    VMRemovalLocations places = locations(folder.path());
    VMConfig alpha = BundleTestSupport::config("Alpha");
    VMBundle bundle { BundleTestSupport::package(library, "Alpha.quillmoor", alpha) };
    FakeProbe probe;
};

}
