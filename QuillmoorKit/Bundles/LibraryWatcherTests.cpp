#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Bundles/LibraryWatcher.h"

#include <atomic>
#include <fstream>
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

// As FileIO::writeAtomically, a hidden file renamed over the old one, but without its fsyncs: on a
// loaded disk one of them can outlast the quiet period and split what a step means as one burst.
void save(const fs::path& path, std::string_view bytes)
{
    auto temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, path);
}

struct Recorder {
    std::mutex mutex;
    std::vector<Clock::time_point> calls;
    std::vector<LibraryChanges> changes;
    void record(LibraryChanges changed = LibraryChanges::all())
    {
        std::lock_guard lock(mutex);
        calls.push_back(Clock::now());
        changes.push_back(std::move(changed));
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    LibraryChanges last()
    {
        std::lock_guard lock(mutex);
        return changes.empty() ? LibraryChanges {} : changes.back();
    }
    // Waits for the next call past `seen`, at most `limit`.
    bool waitPast(size_t seen, std::chrono::milliseconds limit = 5000ms)
    {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (count() > seen)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

}

TEST(LibraryWatcher, ABurstOfChangesGivesOneCallAfterTheQuietPeriod)
{
    TemporaryFolder folder;
    Recorder recorder;
    // A quiet period ten times the gap between events, so a loaded machine can't split the burst.
    LibraryWatcher watcher(1.0s, [&](LibraryChanges changes) { recorder.record(std::move(changes)); });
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

    EXPECT_TRUE(recorder.last().everything) << "bundles came: the watcher can't say which";

    // Content changes inside a bundle don't reach the library folder's watch.
    FileIO::writeAtomically(folder.path() / "VM 0.quillmoor" / "Config.json", "{}");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(recorder.count(), 1u);
}

// Changes inside watched bundles name those bundles; what changes the list of bundles, or ends
// a watch, can't be narrowed down.
TEST(LibraryWatcher, ChangesInsideABundleNameItAndBundlesComingOrGoingNameEverything)
{
    TemporaryFolder folder;
    auto library = folder.path() / "Library";
    auto outside = folder.path() / "Elsewhere" / "Outside.quillmoor";
    fs::create_directories(outside);
    std::vector<fs::path> bundles;
    for (auto name : { "A", "B", "C" }) {
        bundles.push_back(library / (std::string(name) + ".quillmoor"));
        fs::create_directories(bundles.back());
        FileIO::writeAtomically(bundles.back() / "Config.json", "{}");
    }
    FileIO::writeAtomically(bundles[2] / "Disk.img", "disk");
    bundles.push_back(outside);
    Recorder recorder;
    // A quiet period long enough that a loaded machine can't split one step's changes (a bundle's
    // files, then its folder) into two bursts.
    LibraryWatcher watcher(1.0s, [&](LibraryChanges changes) { recorder.record(std::move(changes)); });
    auto unwatched
        = watcher.watch({ library }, { bundles[0], bundles[1], bundles[2], outside, library / "Gone.quillmoor" });
    EXPECT_EQ(unwatched, (std::vector<fs::path> { library / "Gone.quillmoor" }));

    struct Step {
        const char* what;
        std::function<void()> change;
        LibraryChanges expected;
    };
    const std::vector<Step> steps {
        { "a configuration saved", [&] { save(bundles[0] / "Config.json", "{ }"); }, { false, { bundles[0] } } },
        { "two bundles in one burst",
            [&] {
                save(bundles[0] / "Thumbnail.heic", "picture");
                save(outside / "Config.json", "{}");
            },
            { false, { bundles[0], outside } } },
        { "a file written in place",
            [&] {
                std::ofstream disk(bundles[2] / "Disk.img", std::ios::in | std::ios::out | std::ios::binary);
                disk << "DISK";
            },
            { false, { bundles[2] } } },
        { "a file removed", [&] { fs::remove(bundles[2] / "Disk.img"); }, { false, { bundles[2] } } },
        { "a bundle added", [&] { fs::create_directory(library / "D.quillmoor"); }, LibraryChanges::all() },
        { "a bundle renamed", [&] { fs::rename(bundles[1], library / "E.quillmoor"); }, LibraryChanges::all() },
        { "an outside bundle removed", [&] { fs::remove_all(outside); }, LibraryChanges::all() },
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto seen = recorder.count();
        step.change();
        ASSERT_TRUE(recorder.waitPast(seen));
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(recorder.count(), seen + 1) << "one call per burst";
        EXPECT_EQ(recorder.last(), step.expected);
    }

    // Reading files is no change.
    auto seen = recorder.count();
    FileIO::read(bundles[0] / "Config.json");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(recorder.count(), seen);
}

// Watching a new set of bundles keeps the watches still asked for and the burst under way.
TEST(LibraryWatcher, ANewSetOfBundlesKeepsWhatIsPending)
{
    TemporaryFolder folder;
    auto a = folder.path() / "A.quillmoor", b = folder.path() / "B.quillmoor";
    fs::create_directories(a);
    fs::create_directories(b);
    Recorder recorder;
    // A quiet period far longer than the steps between the two changes, as in the burst above.
    LibraryWatcher watcher(1.0s, [&](LibraryChanges changes) { recorder.record(std::move(changes)); });
    watcher.watch({ folder.path() / "Library" }, { a });
    save(a / "Config.json", "{}");
    std::this_thread::sleep_for(50ms);
    watcher.watch({ folder.path() / "Library" }, { a, b });
    save(b / "Config.json", "{}");
    ASSERT_TRUE(recorder.waitPast(0));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.last(), (LibraryChanges { false, { a, b } }));

    // A bundle no longer asked for is no longer heard.
    watcher.watch({ folder.path() / "Library" }, { b });
    save(a / "Config.json", "{ }");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(LibraryWatcher, DeletingAWatchedFolderNotifiesOnceAndAnEmptyListDropsWhatWasPending)
{
    TemporaryFolder folder;
    auto library = folder.path() / "Library";
    fs::create_directory(library);
    Recorder recorder;
    LibraryWatcher watcher(0.2s, [&](LibraryChanges changes) { recorder.record(std::move(changes)); });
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
        LibraryWatcher watcher(0.1s, [&](LibraryChanges) { ++calls; });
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
        auto watcher
            = std::make_unique<LibraryWatcher>(std::chrono::duration<double>(0), [&](LibraryChanges) { ++calls; });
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
    LibraryWatcher watcher(0.1s, [&](LibraryChanges changes) { recorder.record(std::move(changes)); });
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
