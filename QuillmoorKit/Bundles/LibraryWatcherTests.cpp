#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Bundles/LibraryWatcher.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

size_t openDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

struct Recorder {
    std::mutex mutex;
    std::vector<Clock::time_point> calls;
    void record()
    {
        std::lock_guard lock(mutex);
        calls.push_back(Clock::now());
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

}

TEST(LibraryWatcher, ABurstOfChangesGivesOneCallAfterTheQuietPeriod)
{
    TemporaryFolder folder;
    Recorder recorder;
    // A quiet period ten times the gap between events, so a loaded machine can't split the burst.
    LibraryWatcher watcher(1.0s, [&] { recorder.record(); });
    watcher.watch({ folder.path(), folder.path() / "missing" });
    Clock::time_point last;
    for (int i = 0; i < 10; ++i) {
        fs::create_directory(folder.path() / ("VM " + std::to_string(i) + ".quillmoor"));
        last = Clock::now();
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(recorder.count(), 1u);
    auto delay = recorder.calls[0] - last;
    EXPECT_GE(delay, 950ms);
    EXPECT_LT(delay, 2500ms); // generous: the suite runs in parallel under sanitizers

    // Content changes inside a bundle don't reach the library folder's watch.
    FileIO::writeAtomically(folder.path() / "VM 0.quillmoor" / "Config.json", "{}");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(LibraryWatcher, DeletingAWatchedFolderNotifiesOnceAndAnEmptyListDropsWhatWasPending)
{
    TemporaryFolder folder;
    auto library = folder.path() / "Library";
    fs::create_directory(library);
    Recorder recorder;
    LibraryWatcher watcher(0.2s, [&] { recorder.record(); });
    watcher.watch({ library });
    fs::remove(library);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(recorder.count(), 1u);
    fs::create_directory(library);
    fs::create_directory(library / "New.quillmoor");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(recorder.count(), 1u);

    watcher.watch({ library });
    fs::create_directory(library / "Other.quillmoor");
    std::this_thread::sleep_for(50ms);
    watcher.watch({});
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(LibraryWatcher, ReleaseClosesDescriptorsAndNoCallFollows)
{
    TemporaryFolder folder;
    auto before = openDescriptors();
    std::atomic<int> calls = 0;
    {
        LibraryWatcher watcher(0.1s, [&] { ++calls; });
        watcher.watch({ folder.path() });
        fs::create_directory(folder.path() / "A.quillmoor");
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(LibraryWatcher, ReleaseWhileChangesArriveIsSafe)
{
    // Changes keep arriving while watchers are released, so the release meets a change being
    // scheduled on the watcher's queue. Bounded: a fixed number of rounds.
    TemporaryFolder folder;
    std::atomic<bool> done = false;
    std::thread churn([&] {
        for (int i = 0; !done; ++i) {
            auto path = folder.path() / ("VM " + std::to_string(i % 8) + ".quillmoor");
            std::error_code ignored;
            if (!fs::create_directory(path, ignored))
                fs::remove(path, ignored);
        }
    });
    std::atomic<int> calls = 0;
    for (int round = 0; round < 150; ++round) {
        auto watcher = std::make_unique<LibraryWatcher>(std::chrono::duration<double>(0), [&] { ++calls; });
        watcher->watch({ folder.path() });
        if (round % 3 == 0)
            watcher->scheduleChange();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        watcher.reset();
    }
    done = true;
    churn.join();
    EXPECT_GT(calls, 0); // the changes did reach the watchers
}

TEST(LibraryWatcher, ReadingTheVolumeFactsIsNoChange)
{
    // The library model reads the volume's facts at every reload; were that seen as a change, it
    // would reload for ever.
    TemporaryFolder folder;
    Recorder recorder;
    LibraryWatcher watcher(0.1s, [&] { recorder.record(); });
    watcher.watch({ folder.path() });
    auto info = LibraryVolumeInfo::read(folder.path());
    EXPECT_TRUE(info.supportsCloning.has_value());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(LibraryRelocation, BundlesAndOutsideBundles)
{
    TemporaryFolder folder;
    auto old = folder.path() / "Old";
    fs::create_directories(old / "A.quillmoor");
    fs::create_directories(old / "B.QuillMoor");
    fs::create_directories(old / ".A.quillmoor.new-E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    fs::create_directories(old / "Folder.other");
    FileIO::writeAtomically(old / "File.quillmoor", "");
    auto found = LibraryRelocation::bundles(old);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<fs::path> { old / "A.quillmoor", old / "B.QuillMoor" }));
    EXPECT_TRUE(LibraryRelocation::bundles(folder.path() / "missing").empty());

    auto newFolder = folder.path() / "New";
    std::vector<fs::path> current { "/x/Z.quillmoor", newFolder / "Inside.quillmoor",
        newFolder / "Sub" / "Deep.quillmoor", old / "A.quillmoor" };
    EXPECT_EQ(LibraryRelocation::externalBundles(current, old, newFolder / "."),
        (std::vector<fs::path> {
            newFolder / "Sub" / "Deep.quillmoor", old / "A.quillmoor", old / "B.QuillMoor", "/x/Z.quillmoor" }));
    EXPECT_EQ(LibraryRelocation::externalBundles(current, old, old),
        (std::vector<fs::path> {
            newFolder / "Inside.quillmoor", newFolder / "Sub" / "Deep.quillmoor", "/x/Z.quillmoor" }));
}
