/*
 * Runs SnapshotStore against real files, with each disk test working in a small bundle inside its
 * own temporary folder. The fixture plants a few recognisable files, then a test takes snapshots,
 * changes the bundle through the fixture's helpers and checks what list, remove, restore or makeVM
 * leave on disk. Creation dates are passed in rather than read from a clock, so the expected order
 * is fixed. Several tests also count the entries of a folder afterwards, to show that no working
 * copies stay behind. The last test needs no files and calls restoredConfig on configurations in
 * memory.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Provisioning/GuestHostKeysTestSupport.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each call gives a new random id, so two configurations made here count as different VMs. The CPU
// count of 2 is what the restore test expects to get back after changing it to 8.
VMConfig makeConfig(const std::string& name)
{
    VMSpec spec;
    spec.name = name;
    spec.guest = GuestOS::linux;
    spec.arch = CPUArch::arm64;
    spec.cpuCount = 2;
    spec.memoryMB = 4096;
    spec.diskGB = 32;
    return VMConfig(UUID::random(), spec, std::nullopt);
}

// The order of the fields matters: url is built from folder, and store from url. The bundle is the
// only thing put in the temporary folder, so a test can treat any other entry there as left
// behind.
struct Fixture {
    TemporaryFolder folder;
    fs::path url = folder.path() / "Ubuntu.quillmoor";
    VMConfig config = makeConfig("Ubuntu");
    SnapshotStore store { VMBundle(url), FileCloner {} };

    // Config.json, Disk.img, Thumbnail.heic and the TPM folder belong to what a snapshot keeps.
    // Icon.png doesn't, which lets tests tell copied files from those that must stay with the
    // bundle.
    Fixture()
    {
        fs::create_directories(url);
        writeConfig(config);
        FileIO::writeAtomically(url / "Disk.img", "disk v1");
        FileIO::writeAtomically(url / "Thumbnail.heic", "thumb v1");
        FileIO::writeAtomically(url / "Icon.png", "icon");
        fs::create_directories(url / "TPM");
        FileIO::writeAtomically(url / "TPM" / "state", "tpm v1");
    }
    // Writes the file only: the config field keeps its first value, so tests can still compare
    // with the original id and addresses.
    void writeConfig(const VMConfig& value) { FileIO::writeAtomically(url / "Config.json", value.jsonData()); }
    VMConfig readConfig() { return VMConfig::decode(FileIO::read(url / "Config.json")).config; }
    std::string read(const fs::path& relative) { return FileIO::read(url / relative); }
    void write(const fs::path& relative, const std::string& text)
    {
        // Creates missing folders first, so that nested paths such as "Drives/sub/inner.img" can
        // be written directly.
        fs::create_directories((url / relative).parent_path());
        FileIO::writeAtomically(url / relative, text);
    }
    // Moments on one fixed base: at(10) is always ten seconds newer than at(0), however fast the
    // test runs.
    Date at(int seconds) { return Date(std::chrono::seconds(1'700'000'000 + seconds)); }
};

}

TEST(SnapshotStore, TakeBuildsTheChainAndCopiesWhatTheBundleHas)
{
    Fixture f;
    EXPECT_TRUE(f.store.list().empty());
    // The surrounding blanks and the line break are there to be trimmed from the name.
    auto [first, method] = f.store.take("  First\n", false, f.at(0));
    EXPECT_EQ(first.name, "First");
    EXPECT_FALSE(first.parentID);
    EXPECT_FALSE(first.includesRunningState);
    // Taking a snapshot moves the head to it, which is what makes it the parent of the next one.
    EXPECT_EQ(f.store.readHead(), first.id);
    auto folder = f.store.folderURL(first.id);
    EXPECT_EQ(FileIO::read(folder / "Disk.img"), "disk v1");
    EXPECT_EQ(FileIO::read(folder / "TPM" / "state"), "tpm v1");
    EXPECT_TRUE(fs::exists(folder / "Thumbnail.heic"));
    EXPECT_FALSE(fs::exists(folder / "Icon.png"));
    EXPECT_FALSE(fs::exists(folder / "Drives"));

    // Suspended, with drives and private screenshots.
    f.write("SavedState.vzvmsave", "state");
    f.write("SavedState.json", "{}");
    f.write("Drives/data.img", "drive");
    auto config = f.config;
    // With private screenshots on, the next snapshot must leave out the thumbnail even though
    // Thumbnail.heic is still in the bundle.
    config.setPrivateScreenshots(true);
    f.writeConfig(config);
    // An empty name gets a numbered one: this is the second snapshot, hence "Snapshot 2". The
    // automatic one further down gets a fixed name instead.
    auto second = f.store.take("", false, f.at(10)).first;
    EXPECT_EQ(second.name, "Snapshot 2");
    EXPECT_EQ(second.parentID, first.id);
    EXPECT_TRUE(second.includesRunningState);
    auto secondFolder = f.store.folderURL(second.id);
    EXPECT_TRUE(fs::exists(secondFolder / "SavedState.vzvmsave"));
    EXPECT_FALSE(fs::exists(secondFolder / "Thumbnail.heic"));
    EXPECT_EQ(FileIO::read(secondFolder / "Drives" / "data.img"), "drive");

    auto listed = f.store.list();
    ASSERT_EQ(listed.size(), 2u);
    // Newest first, so the snapshot from at(10) comes before the one from at(0).
    EXPECT_EQ(listed[0].id, second.id);
    EXPECT_EQ(f.store.timeline().size(), 2u);
    EXPECT_EQ(f.store.take("", true, f.at(20)).first.name, "Before Start");
    EXPECT_GT(f.store.allocatedSize(second.id), 0);
    (void)method;
}

// A folder counts as a snapshot only if its name is an id, its record can be read and the record
// carries that same id. Each folder made here breaks one of these, and list must pass over it
// without throwing.
TEST(SnapshotStore, ListSkipsWorkingFoldersDamagedRecordsAndMismatchedFolders)
{
    Fixture f;
    auto good = f.store.take("Good", false, f.at(0)).first;
    fs::create_directories(f.url / "Snapshots" / ".new-E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    fs::create_directories(f.url / "Snapshots" / "not-a-uuid");
    auto broken = UUID::random();
    fs::create_directories(f.store.folderURL(broken));
    // Valid JSON, but the id is a number where text is needed, so decoding the record fails.
    FileIO::writeAtomically(f.store.folderURL(broken) / "Snapshot.json", "{\"id\":1}");
    // A copied folder whose record carries another snapshot's id.
    auto copy = UUID::random();
    fs::copy(f.store.folderURL(good.id), f.store.folderURL(copy), fs::copy_options::recursive);

    auto listed = f.store.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, good.id);
    // The folder exists but its record names the good snapshot, so removal is refused and nothing
    // is deleted. Removing the good one must then take only its own folder, not the copy that
    // carries its id.
    EXPECT_THROW(f.store.remove(copy), SnapshotError);
    EXPECT_TRUE(fs::exists(f.store.folderURL(copy)));
    f.store.remove(good.id);
    EXPECT_TRUE(fs::exists(f.store.folderURL(copy)));

    // A head that can't be parsed and one without an id both read as no head, rather than as an
    // error.
    FileIO::writeAtomically(f.url / "Snapshots" / "Head.json", "garbage");
    EXPECT_FALSE(f.store.readHead());
    FileIO::writeAtomically(f.url / "Snapshots" / "Head.json", "{}");
    EXPECT_FALSE(f.store.readHead());
}

TEST(SnapshotStore, DeleteRepairsParentsAndHeadAndPruneKeepsManualOnes)
{
    Fixture f;
    auto a = f.store.take("A", false, f.at(0)).first;
    auto b = f.store.take("B", false, f.at(1)).first;
    auto c = f.store.take("C", false, f.at(2)).first;
    // The chain is A, B, C with C as the head. Removing B from the middle hands its parent to C,
    // so C now follows A.
    f.store.remove(b.id);
    EXPECT_EQ(f.store.find(c.id)->parentID, a.id);
    // Removing the head moves it to the removed snapshot's parent, here A because of the repair
    // above. A has no parent, so removing it leaves no head at all.
    f.store.remove(c.id);
    EXPECT_EQ(f.store.readHead(), a.id);
    f.store.remove(a.id);
    EXPECT_FALSE(f.store.readHead());
    try {
        f.store.remove(a.id);
        // Reached only if remove didn't throw; FAIL then ends the test.
        FAIL();
    } catch (const SnapshotError& error) {
        EXPECT_EQ(error.text(), "That snapshot no longer exists.");
    }

    auto manual = f.store.take("Manual", false, f.at(10)).first;
    // Automatic snapshots at 20 to 24. Keeping 3 leaves 24, 23 and 22; the manual one at 10 is
    // older than all of them but isn't counted, so the list has four entries, with 22 at index 2
    // and the manual one last.
    for (int i = 0; i < 5; ++i)
        f.store.take("", true, f.at(20 + i));
    f.store.pruneAutomatic(3);
    auto listed = f.store.list();
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed.back().id, manual.id);
    EXPECT_EQ(listed[2].createdAt, f.at(22));
    f.store.pruneAutomatic(0);
    EXPECT_EQ(f.store.list().size(), 1u);

    // A name of blanks only is empty once trimmed. Unlike take, rename has no default to fall back
    // on and throws.
    EXPECT_THROW(f.store.rename(manual.id, "   "), VMBundleError);
    f.store.rename(manual.id, " Renamed ");
    auto renamed = *f.store.find(manual.id);
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.createdAt, manual.createdAt);
}

// Separates what a restore takes from the snapshot (hardware settings, disk) from what it leaves
// as it is now (id, name, notes, tags, and files the snapshot doesn't hold).
TEST(SnapshotStore, RestoreBringsBackTheSnapshotKeepingIdentityAndEverythingElse)
{
    Fixture f;
    auto snapshot = f.store.take("Before", false, f.at(0)).first;

    // Life goes on after the snapshot.
    auto changed = f.readConfig();
    changed.spec.cpuCount = 8;
    changed.spec.name = "Renamed VM";
    changed.notes = "notes now";
    changed.tags = { "work" };
    // This choice stays with the present VM too, so the restore must not bring back the snapshot's
    // thumbnail.
    changed.setPrivateScreenshots(true);
    f.writeConfig(changed);
    f.write("Disk.img", "disk v2");
    f.write("SavedState.vzvmsave", "state");
    f.write("Unattend.iso", "unattend");
    f.write("Drives/added.img", "added later");
    f.write("Drives/sub/inner.img", "in a folder");
    // Lies inside the bundle that is about to be swapped, so it shows that the restore carries the
    // Snapshots folder over.
    auto later = f.store.take("Later", false, f.at(10)).first;

    f.store.restore(snapshot.id);
    auto restored = f.readConfig();
    EXPECT_EQ(restored.spec.cpuCount, 2);
    EXPECT_EQ(restored.spec.name, "Renamed VM");
    EXPECT_EQ(restored.notes, "notes now");
    EXPECT_EQ(restored.tags, std::vector<std::string> { "work" });
    EXPECT_EQ(restored.id, f.config.id);
    EXPECT_EQ(f.read("Disk.img"), "disk v1");
    // The snapshot was taken without a saved state. Keeping the present one would pair a state
    // saved beside "disk v2" with "disk v1".
    EXPECT_FALSE(fs::exists(f.url / "SavedState.vzvmsave"));
    EXPECT_FALSE(fs::exists(f.url / "Thumbnail.heic")); // private screenshots now
    EXPECT_EQ(f.read("Unattend.iso"), "unattend");
    EXPECT_EQ(f.read("Icon.png"), "icon");
    EXPECT_EQ(f.read("Drives/added.img"), "added later");
    EXPECT_EQ(f.read("Drives/sub/inner.img"), "in a folder");
    EXPECT_EQ(f.store.list().size(), 2u);
    // The head goes back to the restored snapshot, although a later one exists, so the next
    // snapshot branches off from here.
    EXPECT_EQ(f.store.readHead(), snapshot.id);
    (void)later;
    // The staged bundle and the swapped-out old one must both be gone from beside the bundle.
    for (auto& entry : fs::directory_iterator(f.folder.path()))
        EXPECT_EQ(entry.path(), f.url) << "left behind: " << entry.path();

    EXPECT_THROW(f.store.restore(UUID::random()), SnapshotError);
    // The folder and its record remain, so the snapshot is still found, but without settings it is
    // reported as damaged rather than missing.
    fs::remove(f.store.folderURL(snapshot.id) / "Config.json");
    try {
        f.store.restore(snapshot.id);
        FAIL();
    } catch (const SnapshotError& error) {
        EXPECT_EQ(error.text(), "The snapshot is damaged (its settings can't be read).");
    }
}

TEST(SnapshotStore, RestoreSurvivesAVolumeThatCannotSwapAndAFailedSwap)
{
    Fixture f;
    auto snapshot = f.store.take("Before", false, f.at(0)).first;
    f.write("Disk.img", "disk v2");

    // EINVAL stands for a volume that can't swap two items. The restore must then put the new
    // bundle in place another way and still succeed.
    f.store.restore(snapshot.id,
        [](const fs::path&, const fs::path& second) { throw FileClonerError::posix("swap", second.string(), EINVAL); });
    EXPECT_EQ(f.read("Disk.img"), "disk v1");
    EXPECT_EQ(f.store.list().size(), 1u);
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(f.folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    f.write("Disk.img", "disk v3");
    // Another error, here EIO, is passed on to the caller. The bundle must keep "disk v3" and its
    // snapshot, and the staged copy must be gone.
    EXPECT_THROW(f.store.restore(snapshot.id,
                     [](const fs::path&, const fs::path& second) {
                         throw FileClonerError::posix("swap", second.string(), EIO);
                     }),
        FileClonerError);
    EXPECT_EQ(f.read("Disk.img"), "disk v3");
    EXPECT_EQ(f.store.list().size(), 1u);
    entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(f.folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(SnapshotStore, MakeVMGivesANewIdentityAndNoSavedState)
{
    Fixture f;
    auto config = f.config;
    // A policy, the template mark and a host key alias are set before the snapshot is taken, so
    // the checks below can show that the new VM drops them.
    config.snapshotPolicy = SnapshotPolicy::make(true, 7);
    config.isTemplate = true;
    config.setHostKeyAlias(Text::lowercased(config.id.text()) + "-0123456789ab");
    f.writeConfig(config);
    f.write("MachineIdentifier", "machine");
    f.write("SavedState.vzvmsave", "state");
    f.write("Drives/data.img", "drive");
    auto snapshot = f.store.take("Base", false, f.at(0)).first;
    auto present = f.readConfig();
    // Changed after the snapshot was taken, so finding this text in the new VM proves that its
    // notes come from the present settings.
    present.notes = "present notes";
    f.writeConfig(present);

    auto destination = f.folder.path() / "Copy.quillmoor";
    auto [bundle, method] = f.store.makeVM(snapshot.id, "Copy", destination);
    EXPECT_EQ(bundle.url(), destination);
    auto made = VMConfig::decode(FileIO::read(destination / "Config.json")).config;
    EXPECT_NE(made.id, f.config.id);
    EXPECT_NE(made.network.macAddress, f.config.network.macAddress);
    EXPECT_EQ(made.spec.name, "Copy");
    EXPECT_FALSE(made.isTemplate);
    EXPECT_EQ(made.snapshotPolicy, SnapshotPolicy {});
    EXPECT_FALSE(made.lastRunAt);
    EXPECT_FALSE(made.hasBootedSeed()) << "a copy's disk boots its own seed";
    EXPECT_EQ(made.notes, "present notes");
    // The snapshot may hold both files, but a new VM gets neither: they belong to the identity and
    // the suspended session of the VM it came from.
    EXPECT_FALSE(fs::exists(destination / "MachineIdentifier"));
    EXPECT_FALSE(fs::exists(destination / "SavedState.vzvmsave"));
    EXPECT_EQ(FileIO::read(destination / "Drives" / "data.img"), "drive");
    // Snapshots don't hold the icon, so this one was copied from the present bundle.
    EXPECT_EQ(FileIO::read(destination / "Icon.png"), "icon");
    // Checks two things, since is_empty throws for a missing path: the folder is there, and none
    // of the source's snapshots came along.
    EXPECT_TRUE(fs::is_empty(destination / "Snapshots"));

    try {
        // The destination now exists from the first call, and makeVM must refuse it rather than
        // write over it.
        f.store.makeVM(snapshot.id, "Copy", destination);
        FAIL();
    } catch (const VMBundleError& error) {
        EXPECT_EQ(error.text(), "\u201CCopy\u201D already exists.");
    }
    (void)method;
}

TEST(SnapshotStore, CanCloneProbesAndLeavesNothing)
{
    Fixture f;
    // With cloning switched off in the cloner the answer is no, whatever the volume can do.
    EXPECT_FALSE((SnapshotStore { f.store.bundle, FileCloner { .allowsCloning = false } }.canClone()));
    f.store.canClone(); // depends on the volume; it must not leave its probe behind
    size_t entries = 0;
    // Nothing was snapshotted here, so the folder exists only because canClone made it. The
    // iterator would throw if it were missing.
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(f.url / "Snapshots"))
        ++entries;
    EXPECT_EQ(entries, 0u);
    fs::remove(f.url / "Config.json");
    EXPECT_FALSE(f.store.canClone());
}

// A restore brings back whether the disk had booted its seed with the disk, and with it the name
// its guest's keys were kept under: a snapshot from before the first boot brings back a disk that
// will make new keys, under a new name at its next start. What ssh keeps is never rewritten.
TEST(SnapshotStore, ARestoreTakesWhetherTheDiskHadBootedItsSeedFromTheSnapshot)
{
    Fixture f;
    const std::string own = Text::lowercased(f.config.id.text());
    // Both names a restored VM may end up with are planted up front, so that any rewriting during
    // the restores would show.
    GuestHostKeysTesting::Planted knownHosts(f.folder.path() / "data", { own, own + "-0123456789ab" });
    auto fresh = f.store.take("Fresh", false, f.at(0)).first;
    auto ran = f.config;
    ran.lastRunAt = f.at(5);
    f.writeConfig(ran);
    // Has a last run but no recorded alias. Restoring it gives the plain id as alias, because a
    // disk that has run already has keys under that name.
    auto fromBefore = f.store.take("From an earlier version", false, f.at(6)).first;
    ran.setHostKeyAlias(own + "-0123456789ab");
    f.writeConfig(ran);
    auto booted = f.store.take("Booted", false, f.at(10)).first;
    // Taken of the VM under another id, before the fact was kept (a copy whose snapshots came along).
    auto renamed = f.config;
    // With another id and no recorded alias, there is no telling that the keys are under this VM's
    // name, so the expected alias is none while the last run is still taken over.
    renamed.id = UUID::random();
    renamed.lastRunAt = f.at(20);
    f.writeConfig(renamed);
    auto ofAnother = f.store.take("Taken under another id", false, f.at(30)).first;
    // Puts the VM's own id back, so the restores below start from the right identity.
    f.writeConfig(ran);

    // The cases run in order on one bundle, each starting from what the one before left. "Booted"
    // comes first and last, to show that the restores without an alias between them don't stick.
    struct Case {
        VMSnapshot snapshot;
        std::optional<std::string> alias;
        std::optional<Date> lastRunAt;
    } cases[] = {
        { booted, own + "-0123456789ab", f.at(5) },
        { fresh, std::nullopt, std::nullopt },
        { fromBefore, own, f.at(5) },
        { ofAnother, std::nullopt, f.at(20) },
        { booted, own + "-0123456789ab", f.at(5) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot.name);
        f.store.restore(c.snapshot.id);
        auto restored = f.readConfig();
        EXPECT_EQ(restored.id, f.config.id);
        EXPECT_EQ(restored.hostKeyAlias(), c.alias);
        EXPECT_EQ(restored.lastRunAt, c.lastRunAt);
        EXPECT_TRUE(knownHosts.untouched());
    }
}

// A snapshot taken of the VM it was copied from (carried along by a copy made by hand) gives the
// copy none of that VM's card addresses when restored; the VM's own snapshot brings its cards back
// as they were.
TEST(SnapshotStore, ARestoreOfTheOriginalsSnapshotKeepsTheCopysCards)
{
    // Takes the configuration by value, so the one passed in stays as it was. Each extra card gets
    // its own random id and address.
    auto withCards = [](VMConfig config, size_t extra) {
        std::vector<NetworkCardConfig> cards;
        for (size_t i = 0; i < extra; ++i)
            cards.push_back({ UUID::random(), MACAddress::random().description(), NetworkCardMode::vmNetwork() });
        config.setNetworkCards(cards);
        return config;
    };
    const auto original = withCards(makeConfig("A1"), 2);
    // The copy as it has its identity (its own id and addresses), one extra card removed since.
    auto copy = original;
    copy.id = UUID::random();
    copy.network.macAddress = MACAddress::random().description();
    // Renews both extra cards before the second is dropped, so the remaining one already has an
    // address that differs from the original's.
    copy.renewExtraCardMACs();
    copy.setNetworkCards(std::vector<NetworkCardConfig> { copy.networkCards()->front() });

    auto restored = SnapshotStore::restoredConfig(original, copy);
    EXPECT_EQ(restored.id, copy.id);
    EXPECT_EQ(restored.network.macAddress, copy.network.macAddress);
    auto cards = restored.networkCards().value();
    ASSERT_EQ(cards.size(), 2u) << "the snapshot's cards are its own";
    // The card the copy still has keeps the copy's address. The one it had removed comes back, but
    // with an address that isn't the original's, so the two VMs never share one.
    EXPECT_EQ(cards[0].macAddress, copy.networkCards()->front().macAddress);
    EXPECT_NE(cards[1].macAddress, original.networkCards()->back().macAddress);
    EXPECT_TRUE(restored.networkCardProblems().empty());

    // Its own, from before a new card: as the snapshot has them.
    auto renewed = original;
    renewed.network.macAddress = MACAddress::random().description();
    renewed.renewExtraCardMACs();
    restored = SnapshotStore::restoredConfig(original, renewed);
    EXPECT_EQ(restored.network.macAddress, original.network.macAddress);
    EXPECT_EQ(restored.networkCards(), original.networkCards());
}
