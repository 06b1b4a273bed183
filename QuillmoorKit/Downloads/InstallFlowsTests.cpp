/*
 * Drives whole installs and checks what they leave behind. A VM package is written with a pending
 * install, a run is started on it, and the main queue is pumped until the VM's entry leaves the
 * coordinator's tasks, which happens on success and on failure alike. Meanwhile the fixture
 * records the kinds of phase passed through and the VMs reported ready. Tests then compare the
 * saved configuration, the disk, the image cache and the shown phase. Some cases pause a run, fill
 * the disk or take away write permission midway, and check that a later start or retry recovers.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Testing/FillableDisk.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TestData.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Downloads/ImageCacheIndex.h"
#include "QuillmoorKit/Downloads/InstallCoordinator.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The install runs that `start` launches, end to end: images served by nginx, checked against the
// lists beside them, attached or converted into VM packages in a temporary library.

namespace {

using Kind = InstallPhase::Kind;

// The member order carries meaning: the root is chosen from the folder, and the cache is built
// from the root. The subscription stands below the history it writes to, so it ends before that
// map is destroyed.
struct FlowsFixture {
    NginxServer server;
    TemporaryFolder folder;
    // Where the library and the download cache are.
    fs::path root;
    MainQueue main;
    SerialQueue background { "app.tarnwell.quillmoor.test.install" };
    ImageCache cache { root / "Images" };
    ImageDownloader downloader { cache, HTTPTransport::make(), main };
    MemoryPreferences preferences;
    std::shared_ptr<InstallCoordinator> coordinator
        = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), main, background, preferences });
    std::vector<UUID> ready;
    // The kinds of phase each VM went through, repeats of one kind counted once.
    std::map<UUID, std::vector<Kind>> history;
    Subscription watching;
    MainQueuePump pump { main };

    // Given a folder, the library and the cache both go there, which is how a test puts them on a
    // small disk. Otherwise they share the temporary folder.
    explicit FlowsFixture(std::optional<fs::path> on = std::nullopt)
        : root(on.value_or(folder.path()))
    {
        fs::create_directories(root / "Library");
        coordinator->onReady = [this](const UUID& id) { ready.push_back(id); };
        watching = coordinator->phases.subscribe([this](const std::map<UUID, InstallPhase>& phases) {
            for (const auto& [id, phase] : phases)
                if (history[id].empty() || history[id].back() != phase.kind)
                    history[id].push_back(phase.kind);
        });
    }

    bool runUntil(const std::function<bool()>& condition) { return pump.runUntil(condition, 30s, 100ms); }

    std::shared_ptr<VMItem> makeVM(const std::string& name, const InstallSource& source, int64_t diskGB = 1)
    {
        VMConfig config(UUID::random(), VMSpec { name, GuestOS::linux, CPUArch::x86_64, 2, 2048, diskGB },
            DisplaySettings { 1280, 800, 144 });
        // The pending install is what a start looks for. It is put in before the package is
        // created, so the file on disk and the item in memory agree from the beginning.
        config.pendingInstall = PendingInstall { source, std::nullopt };
        auto bundle = VMBundle::create(config, root / "Library" / (name + ".quillmoor"));
        return VMItem::make(config.id, { bundle, config, std::nullopt }, nullptr, main, &background);
    }

    // Runs the install to its end: the VM was handed back or shows a failure.
    bool install(const std::shared_ptr<VMItem>& item)
    {
        coordinator->start(item, HostInfo {});
        // The task entry is there as soon as start returns, so its absence marks the end. The
        // phase wouldn't do for this, because a successful install removes it. A run still going
        // after 30 seconds gives false.
        return runUntil([&] { return !coordinator->tasks.contains(item->id()); });
    }

    std::optional<InstallPhase> phase(const UUID& id)
    {
        auto found = coordinator->phases.get().find(id);
        return found == coordinator->phases.get().end() ? std::nullopt : std::optional(found->second);
    }

    // Serves a file with a SHA256SUMS beside it; `listed` is the content the list vouches for.
    void serve(
        const std::string& name, const std::string& content, const std::string& listedName, const std::string& listed)
    {
        FileIO::writeAtomically(server.file(name), content);
        // The digest comes from the listed content, not the served one, so passing two different
        // contents produces a mismatch. The second entry makes the right line depend on the file
        // name. There is one SHA256SUMS per server, and another call replaces it.
        FileIO::writeAtomically(server.file("SHA256SUMS"),
            SHA256Hasher::hash(std::string_view(listed)) + "  " + listedName + "\n" + std::string(64, 'e')
                + "  unrelated.iso\n");
    }
};

InstallSource source(InstallSource::Kind kind, std::optional<std::string> remote,
    std::optional<std::string> checksumURL = std::nullopt, std::optional<std::string> localPath = std::nullopt)
{
    InstallSource source;
    source.kind = kind;
    source.title = "Test Linux";
    source.remoteURL = std::move(remote);
    source.checksumURL = std::move(checksumURL);
    source.localPath = std::move(localPath);
    return source;
}

// A qcow2 image made by qemu-img from raw bytes at the start of a disk of `size` bytes.
std::string qcow2Image(const fs::path& folder, const std::string& data, uint64_t size)
{
    auto raw = folder / "cloud.raw";
    auto image = folder / "cloud.qcow2";
    FileIO::writeAtomically(raw, data);
    // Growing the file fills the rest with zeros, which qemu-img leaves out of the qcow2. A few
    // megabytes of data can therefore stand in a disk of 2 GB without making the download large.
    fs::resize_file(raw, size);
    auto made = PeerProgram::run({ "qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), image.string() });
    // An empty result stands for a failed conversion, and callers check for it before they serve
    // the image.
    if (!made || made->status != 0)
        return {};
    return FileIO::read(image);
}

}

TEST(InstallFlows, AnInstallerDiscIsVerifiedAndAttachedInPlace)
{
    FlowsFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    auto content = randomBytes(1 << 20, 1);
    // The list knows the image by a name other than the one in its address, so the check can
    // succeed just through the checksum file name set on the source below.
    f.serve("disc.iso", content, "debian-12-amd64.iso", content);
    FileIO::writeAtomically(f.server.file("plain.iso"), content);
    auto chosen = f.folder.path() / "chosen.iso";
    FileIO::writeAtomically(chosen, "a disc the user chose");

    struct Case {
        const char* name;
        InstallSource source;
        std::vector<Kind> phases;
        fs::path attached;
    };
    auto withListName
        = source(InstallSource::Kind::linuxISO, f.server.url("/files/disc.iso"), f.server.url("/files/SHA256SUMS"));
    withListName.checksumFileName = "debian-12-amd64.iso";
    // The phases show which steps were left out: without a list nothing is verified, and a local
    // file is neither downloaded nor verified. The expected paths show that the disc is used where
    // it lies, in the cache or where the user put it.
    Case cases[] = {
        { "listed under its own name", withListName, { Kind::preparing, Kind::downloading, Kind::verifying },
            f.cache.fileURL(f.server.url("/files/disc.iso")) },
        { "no checksum list", source(InstallSource::Kind::linuxISO, f.server.url("/files/plain.iso")),
            { Kind::preparing, Kind::downloading }, f.cache.fileURL(f.server.url("/files/plain.iso")) },
        { "a file the user chose", source(InstallSource::Kind::linuxISO, std::nullopt, std::nullopt, chosen.string()),
            { Kind::preparing }, chosen },
    };
    for (const auto& c : cases) {
        auto item = f.makeVM(c.name, c.source);
        auto id = item->id();
        f.coordinator->start(item, HostInfo {});
        // The user renames the VM while it installs.
        auto renamed = *item->config();
        renamed.spec.name = std::string(c.name) + " (renamed)";
        // Saved after the run has started with its own view of the configuration. If the run wrote
        // that view back at its end, the new name would be lost, so it has to bring its changes
        // into what is on disk by then.
        item->bundle().writeConfig(renamed);

        ASSERT_TRUE(f.runUntil([&] { return !f.coordinator->tasks.contains(id); })) << c.name;
        EXPECT_EQ(f.history[id], c.phases) << c.name;
        EXPECT_FALSE(f.phase(id)) << c.name;
        EXPECT_EQ(f.ready, std::vector { id }) << c.name;
        // The list of ready VMs grows over the whole fixture, so it is emptied for the next case.
        f.ready.clear();
        auto saved = item->bundle().readConfig();
        EXPECT_EQ(saved.installerMedia, (AttachedMedia { c.attached.string(), true })) << c.name;
        EXPECT_FALSE(saved.pendingInstall) << c.name;
        EXPECT_EQ(saved.spec.name, renamed.spec.name) << c.name;
        // The item in memory must have taken over the same result as the file, the new name
        // included.
        EXPECT_EQ(item->config(), saved) << c.name;
        // The chosen file still has its 21 bytes and the cached one its full megabyte, so
        // attaching didn't alter either.
        EXPECT_EQ(FileIO::read(c.attached).size(), c.attached == chosen ? 21u : content.size()) << c.name;
        // Only images in the cache are indexed.
        auto record = ImageCacheIndex::load(f.cache).record(c.attached);
        EXPECT_EQ(record.has_value(), c.attached != chosen) << c.name;
        if (record) {
            EXPECT_EQ(record->usedBy, std::vector { id }) << c.name;
        }
    }
}

TEST(InstallFlows, ACloudImageBecomesTheDisk)
{
    FlowsFixture f;
    if (!f.server.running())
        GTEST_SKIP() << "nginx is not installed";
    if (!PeerProgram::exists("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    auto data = randomBytes(3 << 20, 2);
    // Not a whole number of GB, so the disk grows to the next one.
    uint64_t imageBytes = 2'000'000'512;
    auto image = qcow2Image(f.folder.path(), data, imageBytes);
    ASSERT_FALSE(image.empty());
    f.serve("cloud.qcow2", image, "cloud.qcow2", image);
    auto item = f.makeVM("Cloud",
        source(InstallSource::Kind::linuxCloudImage, f.server.url("/files/cloud.qcow2"),
            f.server.url("/files/SHA256SUMS")),
        2);
    auto id = item->id();
    ASSERT_TRUE(f.install(item));

    // Converting comes after verifying, so an image that fails its check never reaches the disk.
    EXPECT_EQ(f.history[id], (std::vector { Kind::preparing, Kind::downloading, Kind::verifying, Kind::installing }));
    EXPECT_EQ(f.ready, std::vector { id });
    auto saved = item->bundle().readConfig();
    EXPECT_EQ(saved.spec.diskGB, 3);
    EXPECT_FALSE(saved.installerMedia);
    EXPECT_FALSE(saved.pendingInstall);
    auto disk = item->bundle().disk();
    // The file keeps the image's own length although the configuration says 3 GB. Compare the 64
    // MiB image in the next test, which is smaller than its VM's 1 GB and whose disk file ends up
    // at 1,000,000,000 bytes.
    EXPECT_EQ(fs::file_size(disk), imageBytes);
    EXPECT_EQ(fileHead(disk, data.size()), data);
    // The conversion works in a hidden file beside the disk, and none may stay behind once the
    // disk is in place.
    EXPECT_FALSE(fs::exists(item->bundle().url() / ".Disk.img.converting"));
    auto record = ImageCacheIndex::load(f.cache).record(f.cache.fileURL(f.server.url("/files/cloud.qcow2")));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->usedBy, std::vector { id });
}

TEST(InstallFlows, OnlyABadCachedCloudImageIsFetchedOnceMore)
{
    if (!PeerProgram::exists("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder scratch;
    auto good = qcow2Image(scratch.path(), randomBytes(1 << 20, 3), 64 << 20);
    ASSERT_FALSE(good.empty());
    auto bad = good;
    // One flipped bit in the middle keeps the length and the header as they were, so the checksum
    // is what has to catch it.
    bad[bad.size() / 2] ^= 1;

    struct Case {
        const char* name;
        bool cachedBadCopy;
        std::string served;
        std::vector<Kind> phases;
        bool installed;
    };
    // A cached copy may have gone bad since it was fetched, so it gets one more download. When the
    // new copy is bad as well, the run fails without a third attempt. A file this very run has
    // downloaded gets no second try, because the server would most likely send the same again.
    Case cases[] = {
        { "a bad cached copy, a good server", true, good,
            { Kind::preparing, Kind::downloading, Kind::verifying, Kind::downloading, Kind::verifying,
                Kind::installing },
            true },
        { "a bad cached copy, a bad server", true, bad,
            { Kind::preparing, Kind::downloading, Kind::verifying, Kind::downloading, Kind::verifying, Kind::failed },
            false },
        { "a bad download of this run", false, bad,
            { Kind::preparing, Kind::downloading, Kind::verifying, Kind::failed }, false },
    };
    for (const auto& c : cases) {
        // A new fixture means an empty cache, so a copy left by one case can't change the path of
        // the next.
        FlowsFixture f;
        if (!f.server.running())
            GTEST_SKIP() << "nginx is not installed";
        // The list vouches for the good image in all three cases, whatever the server really
        // sends.
        f.serve("cloud.qcow2", c.served, "cloud.qcow2", good);
        auto url = f.server.url("/files/cloud.qcow2");
        if (c.cachedBadCopy) {
            f.cache.createDirectory();
            FileIO::writeAtomically(f.cache.fileURL(url), bad);
        }
        auto item
            = f.makeVM("Cloud", source(InstallSource::Kind::linuxCloudImage, url, f.server.url("/files/SHA256SUMS")));
        auto id = item->id();
        ASSERT_TRUE(f.install(item)) << c.name;
        EXPECT_EQ(f.history[id], c.phases) << c.name;
        auto saved = item->bundle().readConfig();
        if (c.installed) {
            EXPECT_FALSE(saved.pendingInstall) << c.name;
            EXPECT_EQ(f.ready, std::vector { id }) << c.name;
            EXPECT_EQ(fs::file_size(item->bundle().disk()), 1'000'000'000u) << c.name;
        } else {
            // The failure has to be in two places: in the phase for the running app, and as the
            // last error in the configuration, where it outlives the process. The bad file is gone
            // from the cache, so a later attempt downloads again.
            EXPECT_EQ(f.phase(id), InstallPhase::failed(InstallCoordinator::mismatchDeleted())) << c.name;
            ASSERT_TRUE(saved.pendingInstall) << c.name;
            EXPECT_EQ(saved.pendingInstall->lastError, InstallCoordinator::mismatchDeleted().message()) << c.name;
            EXPECT_TRUE(f.ready.empty()) << c.name;
            EXPECT_FALSE(f.coordinator->isCached(url)) << c.name;
        }
    }
}

TEST(InstallFlows, FailuresLeaveTheirProblemAndRetryStartsAfresh)
{
    FlowsFixture f;
    auto restoreImage = f.folder.path() / "UniversalMac.ipsw";
    FileIO::writeAtomically(restoreImage, "restore image");
    auto macOS = f.makeVM(
        "Mac", source(InstallSource::Kind::macOSRestoreImage, std::nullopt, std::nullopt, restoreImage.string()));
    ASSERT_TRUE(f.install(macOS));
    EXPECT_EQ(f.phase(macOS->id()), InstallPhase::failed(InstallCoordinator::needsAppleSilicon()));
    EXPECT_EQ(macOS->bundle().readConfig().pendingInstall->lastError,
        "macOS runs only on a Mac, so Quillmoor can't run it on Linux.");
    // This is the user's own file, so a failed install must leave it alone.
    EXPECT_TRUE(fs::exists(restoreImage));

    // The chosen disc is missing; once it is back, a retry installs it.
    auto disc = f.folder.path() / "later.iso";
    auto linux = f.makeVM("Linux", source(InstallSource::Kind::linuxISO, std::nullopt, std::nullopt, disc.string()));
    auto id = linux->id();
    ASSERT_TRUE(f.install(linux));
    EXPECT_EQ(f.phase(id), InstallPhase::failed(InstallCoordinator::installerMissing()));
    EXPECT_EQ(linux->config()->pendingInstall->lastError, InstallCoordinator::installerMissing().message());
    FileIO::writeAtomically(disc, "disc");
    f.coordinator->retry(linux, HostInfo {});
    // Checked before the queue is pumped: the retry itself replaces the failed phase and clears
    // the saved error, so the old problem is gone before the new run has done anything.
    EXPECT_EQ(f.phase(id), InstallPhase::preparing());
    EXPECT_FALSE(linux->bundle().readConfig().pendingInstall->lastError);
    ASSERT_TRUE(f.runUntil([&] { return !f.coordinator->tasks.contains(id); }));
    EXPECT_FALSE(f.phase(id));
    EXPECT_EQ(linux->bundle().readConfig().installerMedia, (AttachedMedia { disc.string(), true }));
    // Holds the Linux VM alone, so the failed macOS install was never reported as ready.
    EXPECT_TRUE(f.ready == std::vector { id });

    // A failing run whose configuration can't be read anywhere shows the failure and saves nothing.
    auto lost = f.makeVM("Lost", source(InstallSource::Kind::linuxISO, std::nullopt));
    // Copied while the file still exists, because the run below needs a configuration that can no
    // longer be read from the package or the item.
    auto config = *lost->config();
    fs::remove(lost->bundle().config());
    auto unreadable = VMItem::make(
        lost->id(), { lost->bundle(), std::nullopt, "Config.json is missing" }, nullptr, f.main, &f.background);
    auto token = UUID::random();
    auto task = InstallTask::make();
    // A start turns away an item without a configuration, so the run is launched by hand. Token
    // and task have to be in place first, as they are what marks this run as the current one.
    f.coordinator->runTokens[lost->id()] = token;
    f.coordinator->tasks[lost->id()] = task;
    f.coordinator->runInstall(unreadable, config, token, task);
    ASSERT_TRUE(f.runUntil([&] { return !f.coordinator->tasks.contains(lost->id()); }));
    EXPECT_EQ(f.phase(lost->id()), InstallPhase::failed(InstallCoordinator::installerMissing()));
    // Saving the failure must not create a new Config.json from the run's old copy.
    EXPECT_FALSE(fs::exists(lost->bundle().config()));
}

TEST(InstallFlows, StartRunsOneInstallPerVMAndOnlyWhenOneIsPending)
{
    FlowsFixture f;
    auto disc = f.folder.path() / "disc.iso";
    FileIO::writeAtomically(disc, "disc");
    auto item = f.makeVM("Linux", source(InstallSource::Kind::linuxISO, std::nullopt, std::nullopt, disc.string()));
    auto id = item->id();
    f.coordinator->setPaused(id, true);

    f.coordinator->start(item, HostInfo {});
    auto token = f.coordinator->runTokens.at(id);
    auto task = f.coordinator->tasks.at(id);
    // A sign that a second start would wipe out: beginning anew sets the phase to preparing, so
    // finding it still downloading shows that the call did nothing.
    f.coordinator->phases.modify([&](auto& phases) { phases[id] = InstallPhase::downloading({}); });
    f.coordinator->start(item, HostInfo {});
    EXPECT_EQ(f.coordinator->runTokens.at(id), token);
    EXPECT_EQ(f.coordinator->tasks.at(id), task);
    EXPECT_EQ(f.phase(id), InstallPhase::downloading({}));
    // Starting resumes a paused download.
    EXPECT_FALSE(f.coordinator->pausedIDs.get().contains(id));
    EXPECT_EQ(f.preferences.value("downloads.paused"), Json::array());
    // The source is a local file, so there is no address to record.
    EXPECT_FALSE(f.coordinator->remotes.contains(id));
    ASSERT_TRUE(f.runUntil([&] { return !f.coordinator->tasks.contains(id); }));
    EXPECT_EQ(f.ready, std::vector { id });

    // Installed now: nothing more to start. Neither is there for a VM whose configuration is unreadable.
    f.coordinator->start(item, HostInfo {});
    auto unreadable = VMItem::make(
        UUID::random(), { item->bundle(), std::nullopt, "Config.json is missing" }, nullptr, f.main, &f.background);
    f.coordinator->start(unreadable, HostInfo {});
    f.coordinator->retry(unreadable, HostInfo {});
    // A finished VM has no pending install and the other has no configuration, so neither start
    // nor retry may leave a task or a phase behind.
    EXPECT_TRUE(f.coordinator->tasks.empty());
    EXPECT_TRUE(f.coordinator->phases.get().empty());
}

TEST(InstallFlows, PausingEndsARunQuietlyAndResumingFinishesIt)
{
    for (bool resumeAtOnce : { false, true }) {
        FlowsFixture f;
        if (!f.server.running())
            GTEST_SKIP() << "nginx is not installed";
        auto content = randomBytes(2 << 20, 4);
        f.serve("slow.iso", content, "slow.iso", content);
        auto item = f.makeVM("Slow",
            source(InstallSource::Kind::linuxISO, f.server.url("/slow/slow.iso"), f.server.url("/files/SHA256SUMS")));
        auto id = item->id();
        f.coordinator->start(item, HostInfo {});
        ASSERT_TRUE(f.runUntil([&] { return f.phase(id) && f.phase(id)->progress.received > 0; }));

        // Pausing as the downloads model does it.
        f.coordinator->tasks.at(id)->cancel();
        f.coordinator->clear(id);
        f.coordinator->setPaused(id, true);
        // The cancelled transfer puts what it received on disk a moment later, on its own thread; a
        // resume before that would start over. The main queue is not drained meanwhile, so the old
        // run's end is still to come.
        auto url = f.server.url("/slow/slow.iso");
        // Waits 5 seconds at the most, 500 times 10 ms, and stops as soon as the partial file has
        // any bytes.
        for (int wait = 0; wait < 500 && f.cache.partialSize(url) == 0; ++wait)
            std::this_thread::sleep_for(10ms);
        if (!resumeAtOnce) {
            // The old run is over once nothing holds its VM entry any more.
            ASSERT_TRUE(f.runUntil([&] { return item.use_count() == 1; }));
            // A pause is not a failure: no phase is shown, no error is saved and the VM isn't
            // reported ready.
            EXPECT_FALSE(f.phase(id));
            EXPECT_TRUE(f.coordinator->isPaused(id));
            EXPECT_FALSE(item->bundle().readConfig().pendingInstall->lastError);
            EXPECT_TRUE(f.ready.empty());
        }

        // Resuming takes up the unfinished file; when the old run's end comes only now, it is dropped.
        f.coordinator->start(item, HostInfo {});
        ASSERT_TRUE(f.runUntil([&] { return !f.coordinator->tasks.contains(id); })) << resumeAtOnce;
        EXPECT_FALSE(f.phase(id)) << resumeAtOnce;
        EXPECT_FALSE(f.coordinator->isPaused(id)) << resumeAtOnce;
        EXPECT_EQ(f.ready, std::vector { id }) << resumeAtOnce;
        auto file = f.cache.fileURL(f.server.url("/slow/slow.iso"));
        EXPECT_EQ(item->bundle().readConfig().installerMedia, (AttachedMedia { file.string(), true })) << resumeAtOnce;
        // The file was put together from two transfers, so the hash shows that no bytes were lost
        // or repeated where they meet.
        EXPECT_EQ(SHA256Hasher::hashFile(file), SHA256Hasher::hash(std::string_view(content))) << resumeAtOnce;
    }
}

// With the library and the download cache on a small disk, the disk fills at one step of an
// install: the install fails, says the disk is full, and never hands the VM on as installed. A
// failure Config.json couldn't take is shown again at the next launch instead of a quiet new
// install; once there is room, Try Again installs it.
TEST(InstallFlows, ADiskThatFillsAtAnyStepFailsTheInstallUntilTryAgain)
{
    FillableDisk disk;
    if (!disk.usable())
        GTEST_SKIP() << "no fillable disk here: QUILLMOOR_TEST_FILLABLE_DISK names none";
    if (!PeerProgram::exists("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder scratch;
    auto disc = randomBytes(1 << 20, 5);
    auto cloud = qcow2Image(scratch.path(), randomBytes(1 << 20, 6), 64 << 20);
    ASSERT_FALSE(cloud.empty());
    auto chosen = scratch.path() / "chosen.iso";
    FileIO::writeAtomically(chosen, disc);

    struct Case {
        const char* name;
        InstallSource::Kind kind;
        // Served from this folder of the server; none for the disc the user chose.
        std::optional<std::string> served;
        // The disk fills as the run enters this phase.
        Kind filledAt;
        // The finished install's settings are what couldn't be written.
        bool atTheSave;
    };
    // What fails depends on who writes next. A download and a conversion run out of room in their
    // own files. Hashing and preparing write nothing large, so there the first write to fail is
    // that of the finished settings, and the message is expected to name the library folder.
    Case cases[] = {
        { "the download", InstallSource::Kind::linuxISO, "slow", Kind::downloading, false },
        { "the check of a download", InstallSource::Kind::linuxISO, "files", Kind::verifying, true },
        { "the conversion of a cloud image", InstallSource::Kind::linuxCloudImage, "files", Kind::installing, false },
        { "a disc the user chose", InstallSource::Kind::linuxISO, std::nullopt, Kind::preparing, true },
    };
    for (const auto& c : cases) {
        // Has to come before the fixture, which creates the library folder on this disk.
        disk.empty();
        FlowsFixture f(disk.path());
        if (!f.server.running())
            GTEST_SKIP() << "nginx is not installed";
        bool cloudImage = c.kind == InstallSource::Kind::linuxCloudImage;
        auto content = cloudImage ? cloud : disc;
        f.serve("image", content, "image", content);
        auto item = c.served ? f.makeVM("Filled",
                        source(c.kind, f.server.url("/" + *c.served + "/image"), f.server.url("/files/SHA256SUMS")))
                             : f.makeVM("Filled", source(c.kind, std::nullopt, std::nullopt, chosen.string()));
        auto id = item->id();
        bool filled = false;
        // Fills the disk from inside the phase change, so the step just entered already finds it
        // full. For a download it waits until bytes have arrived, which puts the failure in the
        // middle of the transfer. The flag makes it happen once, and the check after the install
        // uses it to prove the phase was reached.
        auto filling = f.coordinator->phases.subscribe([&](const std::map<UUID, InstallPhase>& phases) {
            auto found = phases.find(id);
            if (filled || found == phases.end() || found->second.kind != c.filledAt)
                return;
            if (c.filledAt == Kind::downloading && found->second.progress.received == 0)
                return;
            disk.fill();
            filled = true;
        });
        ASSERT_TRUE(f.install(item)) << c.name;
        ASSERT_TRUE(filled) << c.name;
        EXPECT_TRUE(f.ready.empty()) << c.name;
        auto phase = f.phase(id);
        ASSERT_TRUE(phase && phase->kind == Kind::failed && phase->problem) << c.name;
        auto failure = *phase->problem;
        EXPECT_EQ(failure.title(), "Disk Full") << c.name;
        EXPECT_EQ(failure.recovery(), VMProblem::Recovery::retry()) << c.name;
        if (c.atTheSave) {
            EXPECT_NE(failure.message().find("the disk holding \u201C" + (disk.path() / "Library").string()
                          + "\u201D is full (0 KB free)"),
                std::string::npos)
                << c.name << ": " << failure.message();
        }
        // Config.json is as it was: nothing written, no last error either.
        auto saved = item->bundle().readConfig();
        // With the disk full, the error can't be saved either. The package still says that an
        // install is pending and gives no reason, which alone would look like an install waiting
        // to start.
        ASSERT_TRUE(saved.pendingInstall) << c.name;
        EXPECT_FALSE(saved.pendingInstall->lastError) << c.name;
        EXPECT_EQ(item->config(), saved) << c.name;

        // The next launch, with room again: the failure shows, and Config.json now has it.
        disk.makeRoom();
        // A second coordinator with the same preferences plays the part of the next launch. It
        // knows nothing of the first one's phases, so the failure it shows must have been kept in
        // the preferences. The listener that fills the disk watches the first coordinator and
        // doesn't act again.
        auto relaunched = InstallCoordinator::make(
            { f.downloader, f.cache, HTTPTransport::make(), f.main, f.background, f.preferences });
        relaunched->onReady = [&](const UUID& ready) { f.ready.push_back(ready); };
        auto again = VMItem::make(id, { item->bundle(), saved, std::nullopt }, nullptr, f.main, &f.background);
        // Showing the kept failure also writes it to Config.json, now that there is room. Once it
        // is there the kept copy is dropped, so the second call finds nothing and returns false.
        EXPECT_TRUE(relaunched->showKeptFailure(again)) << c.name;
        EXPECT_EQ(relaunched->phases.get().at(id).problem->message(), failure.message()) << c.name;
        EXPECT_EQ(item->bundle().readConfig().pendingInstall->lastError, failure.message()) << c.name;
        EXPECT_FALSE(relaunched->showKeptFailure(again)) << c.name << ": kept after Config.json took it";

        relaunched->retry(again, HostInfo {});
        // Waits on the new coordinator's tasks, which is why the fixture's own install helper
        // can't be used here. Both coordinators share the main queue being pumped.
        ASSERT_TRUE(f.runUntil([&] { return !relaunched->tasks.contains(id); })) << c.name;
        EXPECT_EQ(f.ready, std::vector { id }) << c.name;
        EXPECT_FALSE(item->bundle().readConfig().pendingInstall) << c.name;
    }
}

// A finished install whose settings can't be written for another reason fails with that reason and
// the file it couldn't write.
TEST(InstallFlows, AnInstallWhoseSettingsCantBeWrittenFailsNamingTheFile)
{
    // Permission bits don't hold root back, so the save would succeed and there would be no
    // failure to look at.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a folder without write permission";
    FlowsFixture f;
    auto chosen = f.folder.path() / "chosen.iso";
    FileIO::writeAtomically(chosen, "disc");
    auto item = f.makeVM("Locked", source(InstallSource::Kind::linuxISO, std::nullopt, std::nullopt, chosen.string()));
    auto folder = item->bundle().url();
    // Without write permission on the package folder the settings can't be saved, while
    // Config.json stays readable for the run and for the checks below.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_TRUE(f.install(item));
    // Given back before the remaining checks, as one that stops the test early would otherwise
    // leave a folder whose contents can't be deleted with the temporary folder.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(f.ready.empty());
    auto phase = f.phase(item->id());
    ASSERT_TRUE(phase && phase->problem);
    EXPECT_EQ(phase->problem->title(), "Couldn't Finish Installing");
    const auto& message = phase->problem->message();
    EXPECT_NE(
        message.find("Config.json couldn't be written in \u201C" + folder.string() + "\u201D: permission denied."),
        std::string::npos)
        << message;
    // The message also tells the user how to put it right, with the command that restores the
    // permission.
    EXPECT_NE(message.find("chmod u+w"), std::string::npos) << message;
    // The error couldn't go into the locked package, so it is kept in the preferences under the
    // VM's id, ready to be shown at the next launch.
    EXPECT_FALSE(item->bundle().readConfig().pendingInstall->lastError);
    EXPECT_TRUE(AppPreferences::keptInstallFailure(f.preferences, item->id()));
}
