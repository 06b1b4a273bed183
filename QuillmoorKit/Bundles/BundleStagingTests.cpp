/*
 * Checks which hidden names count as staging or leftovers, how a staged bundle replaces the live
 * one, and what the launch sweep removes, rescues or leaves alone. The sweep tests work on real
 * files in a temporary folder and steer age through the cutoff alone: one a minute back leaves new
 * items untouched, one slightly ahead makes them all stale. Where several paths are removed, both
 * lists are sorted before comparing, because a directory is listed in no fixed order.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/FileCloner.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fixed, valid UUID, so that names can be built and spoiled in a known way; tests that need
// several distinct names draw random ones instead.
const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Writes just enough for a bundle: a Config.json and, for each name given, a snapshot folder whose
// Snapshot.json holds that name. With no names there is no "Snapshots" folder at all, which the
// rescue test depends on.
void makeBundle(const fs::path& bundle, std::vector<std::string> snapshots = {})
{
    fs::create_directories(bundle);
    FileIO::writeAtomically(bundle / "Config.json", "{}");
    for (auto& snapshot : snapshots) {
        fs::create_directories(bundle / "Snapshots" / snapshot);
        FileIO::writeAtomically(bundle / "Snapshots" / snapshot / "Snapshot.json", snapshot);
    }
}

// A cutoff five seconds ahead, so that items made a moment ago already count as stale and no test
// has to wait or change file dates.
Date later()
{
    return std::chrono::system_clock::now() + 5s;
}

}

TEST(BundleStaging, StagingNames)
{
    struct Case {
        std::string name;
        bool staging;
    };
    // A name needs the leading dot, a role and a whole UUID right after it. `id.substr(1)` leaves
    // 35 of the 36 characters and fails, as does a trailing "x". After an import's UUID a
    // ".quillmoor" ending is accepted, but only in lower case and no other extension; the UUID
    // itself may be in either case.
    for (const auto& [name, staging] : std::vector<Case> {
             { ".Ubuntu.quillmoor.restore-" + id, true },
             { ".Ubuntu.quillmoor.new-" + id, true },
             { ".new-" + id, true },
             { ".import-" + id + ".quillmoor", true },
             { ".import-" + id + ".QUILLMOOR", false },
             { ".import-" + id.substr(1), false },
             { ".import-" + id + ".zip", false },
             { ".deleting-" + id + "x", false },
             { "Ubuntu.quillmoor.new-" + id, false },
             { ".hidden", false },
             // A later occurrence still counts when an earlier one is followed by no UUID.
             { ".a.new-x.new-" + id, true },
             { ".a.moving-" + std::string("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), true },
         })
        EXPECT_EQ(BundleStaging::isStagingName(name), staging) << name;

    // The round trip: a name that stagingURL makes must be one that isStagingName knows, or the
    // sweep would never find the folder again.
    auto url = BundleStaging::stagingURL("/lib/Ubuntu.quillmoor", "restore-");
    EXPECT_EQ(url.parent_path(), "/lib");
    EXPECT_TRUE(url.filename().string().starts_with(".Ubuntu.quillmoor.restore-"));
    EXPECT_TRUE(BundleStaging::isStagingName(url.filename().string()));
}

TEST(BundleStaging, OriginalBundleNameNeverLeavesTheFolder)
{
    EXPECT_EQ(
        BundleStaging::originalBundleURL(".Ubuntu.quillmoor.restore-" + id, "/lib"), fs::path("/lib/Ubuntu.quillmoor"));
    // Nothing stands between the leading dot and the role, so there is no bundle name to go back
    // to.
    EXPECT_EQ(BundleStaging::originalBundleURL(".restore-" + id, "/lib"), std::nullopt);
    // Without the leading dot and ".restore-", the name left is ".", which would mean the folder
    // itself rather than an item in it.
    EXPECT_EQ(BundleStaging::originalBundleURL("...restore-" + id, "/lib"), std::nullopt);
    // A separator in the name would point into a subfolder, so it is refused too.
    EXPECT_EQ(BundleStaging::originalBundleURL(".a/b.restore-" + id, "/lib"), std::nullopt);
    EXPECT_EQ(BundleStaging::originalBundleURL(".new-" + id, "/lib"), std::nullopt);
}

TEST(BundleStaging, SweepRemovesOnlyStaleStagingFolders)
{
    TemporaryFolder folder;
    auto library = folder.path();
    auto stale = library / (".Ubuntu.quillmoor.new-" + id);
    fs::create_directory(stale);
    fs::create_directory(library / ".hidden-but-not-staging");
    fs::create_directory(library / (".import-" + id + ".QUILLMOOR"));
    makeBundle(library / "Ubuntu.quillmoor", { id });
    // A snapshot being made is staged inside the bundle's "Snapshots" folder, so the sweep has to
    // look there as well as in the library itself.
    auto innerStaging = library / "Ubuntu.quillmoor" / "Snapshots" / (".new-" + UUID::random().text());
    fs::create_directory(innerStaging);

    // Created after the cutoff: left alone.
    auto early = BundleStaging::sweep({ library }, std::chrono::system_clock::now() - 60s);
    EXPECT_EQ(early, BundleStaging::SweepResult {});

    // One library in three spellings, the last through a "sub" that doesn't exist. The exact
    // comparison below fails if an item is reported twice or under another spelling.
    auto result = BundleStaging::sweep({ library, library / ".", library / "sub" / ".." }, later());
    std::sort(result.removed.begin(), result.removed.end());
    std::vector<fs::path> expected { stale, innerStaging };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(result.removed, expected);
    EXPECT_TRUE(fs::exists(library / ".hidden-but-not-staging"));
    EXPECT_TRUE(fs::exists(library / (".import-" + id + ".QUILLMOOR")));
    EXPECT_TRUE(fs::exists(library / "Ubuntu.quillmoor" / "Snapshots" / id));
}

TEST(BundleStaging, SweepRemovesLeftoversOfKilledExportsAndSnapshotWrites)
{
    TemporaryFolder folder;
    auto library = folder.path();
    makeBundle(library / "Ubuntu.quillmoor", { id });
    // Both names follow the patterns of the two leftover checks, with the UUID just before the
    // ending. They are plain files, so this covers removal of files where the test above covers
    // folders.
    auto partial = library / (".Ubuntu.quillmoorarchive." + UUID::random().text() + ".partial");
    auto head = library / "Ubuntu.quillmoor" / "Snapshots" / (".Head.json." + UUID::random().text() + ".tmp");
    FileIO::writeAtomically(partial, "half an archive");
    FileIO::writeAtomically(head, "{");
    // Look-alikes that aren't of our making stay.
    std::vector<fs::path> foreign { library / ".Ubuntu.quillmoorarchive.partial", library / "Export.partial",
        library / (".x." + UUID::random().text() + ".partial.old"),
        library / "Ubuntu.quillmoor" / "Snapshots" / (".Head.json." + UUID::random().text() + ".bak"),
        library / "Ubuntu.quillmoor" / "Snapshots" / ".Head.json.tmp" };
    for (auto& path : foreign)
        FileIO::writeAtomically(path, "x");
    // Any other atomic write's temporary is ours too.
    auto other = library / "Ubuntu.quillmoor" / "Snapshots" / (".Other.json." + UUID::random().text() + ".tmp");
    FileIO::writeAtomically(other, "x");

    // The same files a minute too new for the cutoff: the whole result must be empty, as they
    // could belong to an export or write that is still running.
    EXPECT_EQ(BundleStaging::sweep({ library }, std::chrono::system_clock::now() - 60s), BundleStaging::SweepResult {});
    auto result = BundleStaging::sweep({ library }, later());
    std::sort(result.removed.begin(), result.removed.end());
    std::vector<fs::path> expected { partial, head, other };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(result.removed, expected);
    for (auto& path : foreign)
        EXPECT_TRUE(fs::exists(path)) << path;
    // The real snapshot next to the removed temporaries keeps its file.
    EXPECT_TRUE(fs::exists(library / "Ubuntu.quillmoor" / "Snapshots" / id / "Snapshot.json"));
}

TEST(BundleStaging, SweepRemovesEveryHiddenTemporaryAKilledProcessLeaves)
{
    TemporaryFolder folder;
    auto library = folder.path();
    auto bundle = library / "Ubuntu.quillmoor";
    makeBundle(bundle, { id });
    FileIO::writeAtomically(bundle / "efi_vars.fd", "vars");
    auto uuid = [] { return UUID::random().text(); };
    // One item for each kind of temporary, spread over the four levels the sweep must reach: the
    // library, the bundle, its "Snapshots" folder and a single snapshot.
    std::vector<fs::path> leftovers { library / (".Ubuntu.quillmoorarchive." + uuid() + ".partial"),
        library / (".import-" + uuid()), library / (".New.quillmoor.creating-" + uuid()),
        library / (".Order.json." + uuid() + ".tmp"), bundle / (".Config.json." + uuid() + ".tmp"),
        bundle / (".efi_vars.fd." + uuid() + ".tmp"), bundle / "Snapshots" / (".new-" + uuid()),
        bundle / "Snapshots" / id / (".Snapshot.json." + uuid() + ".tmp") };
    // The ".tmp" and ".partial" names become files, the rest folders. Those get a "Data" folder
    // inside, so that removing them only works if it is recursive.
    for (auto& path : leftovers) {
        if (path.filename().string().find(".tmp") != std::string::npos || path.extension() == ".partial")
            FileIO::writeAtomically(path, "half");
        else
            fs::create_directories(path / "Data");
    }
    // Look-alikes and the real files stay.
    std::vector<fs::path> kept { bundle / "Config.json", bundle / "efi_vars.fd",
        bundle / "Snapshots" / id / "Snapshot.json", library / ".New.quillmoor.creating-x",
        library / ("New.quillmoor.creating-" + uuid()), library / (".creating-" + uuid()),
        library / ("Order.json." + uuid() + ".tmp"), bundle / ".Config.json.tmp",
        bundle / (".Config.json." + uuid() + ".tmp.keep") };
    // The first three were written above and keep their content. The others each break one part of
    // a pattern: no valid UUID, no leading dot, no bundle name before ".creating-", no UUID at
    // all, or something after ".tmp".
    for (auto& path : kept)
        if (!fs::exists(path))
            FileIO::writeAtomically(path, "x");

    EXPECT_EQ(BundleStaging::sweep({ library }, std::chrono::system_clock::now() - 60s), BundleStaging::SweepResult {});
    auto result = BundleStaging::sweep({ library }, later());
    std::sort(result.removed.begin(), result.removed.end());
    std::sort(leftovers.begin(), leftovers.end());
    EXPECT_EQ(result.removed, leftovers);
    for (auto& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(BundleStaging, SweepGoesOnPastAFolderItCantResolve)
{
    TemporaryFolder folder;
    // A link that points to itself, so resolving any path through it fails with an error instead
    // of just finding nothing.
    fs::create_symlink(folder.path() / "loop", folder.path() / "loop");
    auto library = folder.path() / "Library";
    fs::create_directory(library);
    auto stale = library / (".Ubuntu.quillmoor.new-" + id);
    fs::create_directory(stale);
    BundleStaging::SweepResult result;
    // The bad folder comes first on purpose: the library after it must still be swept.
    EXPECT_NO_THROW(result = BundleStaging::sweep({ folder.path() / "loop" / "x", library }, later()));
    EXPECT_EQ(result.removed, std::vector<fs::path> { stale });
}

TEST(BundleStaging, SweepPutsBackABundleAnInterruptedRestoreMovedAside)
{
    TemporaryFolder folder;
    auto staged = folder.path() / (".Ubuntu.quillmoor.restore-" + id);
    // No "Ubuntu.quillmoor" exists here, as if the process died after the live bundle was moved
    // aside. The staged folder is then the only copy, so it must get its name back and be listed
    // as recovered, not removed.
    makeBundle(staged);
    auto result = BundleStaging::sweep({ folder.path() }, later());
    EXPECT_EQ(result.recoveredBundles, std::vector<fs::path> { folder.path() / "Ubuntu.quillmoor" });
    EXPECT_TRUE(result.removed.empty());
    EXPECT_TRUE(fs::exists(folder.path() / "Ubuntu.quillmoor" / "Config.json"));
}

// Here the live bundle exists, so the staged one is surplus except for its snapshots, which must
// be moved out before the folder is deleted. They go into the bundle if it has no "Snapshots"
// folder and beside it otherwise, so that the two sets never mix.
TEST(BundleStaging, SweepRescuesSnapshotsIntoTheBundleOrBesideIt)
{
    for (bool bundleHasSnapshots : { false, true }) {
        TemporaryFolder folder;
        auto bundle = folder.path() / "Ubuntu.quillmoor";
        makeBundle(bundle, bundleHasSnapshots ? std::vector<std::string> { "old" } : std::vector<std::string> {});
        // Takes the first choice of name, which forces the numbered one: "Ubuntu Snapshots
        // (Recovered) 2".
        if (bundleHasSnapshots)
            fs::create_directory(folder.path() / "Ubuntu Snapshots (Recovered)");
        auto staged = folder.path() / (".Ubuntu.quillmoor.restore-" + id);
        makeBundle(staged, { id });
        auto result = BundleStaging::sweep({ folder.path() }, later());
        auto expected = bundleHasSnapshots ? folder.path() / "Ubuntu Snapshots (Recovered) 2" : bundle / "Snapshots";
        EXPECT_EQ(result.recoveredSnapshots, std::vector<fs::path> { expected });
        EXPECT_EQ(result.removed, std::vector<fs::path> { staged });
        EXPECT_TRUE(fs::exists(expected / id / "Snapshot.json"));
    }
}

TEST(BundleStaging, NamelessOrCraftedRestoreFoldersRescueBesideAsVM)
{
    for (std::string name : { ".restore-" + id, "...restore-" + id }) {
        TemporaryFolder folder;
        auto library = folder.path() / "Library";
        fs::create_directory(library);
        makeBundle(folder.path() / "Library" / ".." / "Parent.quillmoor");
        auto staged = library / name;
        makeBundle(staged, { id });
        auto result = BundleStaging::sweep({ library }, later());
        EXPECT_TRUE(result.recoveredBundles.empty()) << name;
        EXPECT_EQ(result.recoveredSnapshots, std::vector<fs::path> { library / "VM Snapshots (Recovered)" }) << name;
        // Nothing may end up outside the library that was swept.
        EXPECT_FALSE(fs::exists(folder.path() / "Snapshots")) << name;
        EXPECT_FALSE(fs::exists(staged)) << name;
    }
}

TEST(BundleStaging, ExchangeFallsBackToTwoMovesWhereSwapIsUnsupported)
{
    TemporaryFolder folder;
    auto live = folder.path() / "Ubuntu.quillmoor", staged = folder.path() / (".Ubuntu.quillmoor.restore-" + id);
    fs::create_directories(live);
    fs::create_directories(staged);
    FileIO::writeAtomically(live / "Config.json", "old");
    FileIO::writeAtomically(staged / "Config.json", "new");

    // After a swap the old bundle sits where the staged one was, so the path returned is `staged`
    // itself.
    auto old = BundleStaging::exchange(live, staged, FileCloner::swapItems);
    EXPECT_EQ(old, staged);
    EXPECT_EQ(FileIO::read(live / "Config.json"), "new");
    EXPECT_EQ(FileIO::read(old / "Config.json"), "old");

    // Fails the way a file system without an atomic swap does, which sends exchange down its path
    // of two moves.
    auto unsupported = [](const fs::path&, const fs::path& second) {
        throw FileClonerError::posix("swap", second.string(), ENOTSUP);
    };
    // `old` now plays the staged bundle, so the live contents go back from "new" to "old". The
    // bundle moved aside gets a "restore-" name, which lets the sweep put it back if the process
    // dies between the two moves.
    auto aside = BundleStaging::exchange(live, old, unsupported);
    EXPECT_EQ(FileIO::read(live / "Config.json"), "old");
    EXPECT_EQ(FileIO::read(aside / "Config.json"), "new");
    EXPECT_TRUE(aside.filename().string().starts_with(".Ubuntu.quillmoor.restore-"));

    // The second move failing puts the live bundle back under its name.
    EXPECT_THROW(BundleStaging::exchange(live, folder.path() / "missing", unsupported), FileClonerError);
    EXPECT_EQ(FileIO::read(live / "Config.json"), "old");

    // Any error but "unsupported" has to reach the caller. `aside` exists, so two moves would
    // succeed here; the throw shows that they weren't tried.
    auto denied = [](const fs::path&, const fs::path& second) {
        throw FileClonerError::posix("swap", second.string(), EACCES);
    };
    EXPECT_THROW(BundleStaging::exchange(live, aside, denied), FileClonerError);
}

TEST(BundleStaging, MoveNeverReplacesAndStalenessFollowsDates)
{
    TemporaryFolder folder;
    fs::create_directory(folder.path() / "a");
    fs::create_directory(folder.path() / "b"); // an empty folder that plain rename would replace
    try {
        BundleStaging::move(folder.path() / "a", folder.path() / "b");
        FAIL();
    } catch (const FileClonerError& error) {
        // The error names the destination, which is the item in the way, and carries EEXIST.
        EXPECT_EQ(error, FileClonerError::posix("move", (folder.path() / "b").string(), EEXIST));
    }
    EXPECT_TRUE(fs::exists(folder.path() / "a"));
    EXPECT_TRUE(BundleStaging::isStale(folder.path() / "a", later()));
    EXPECT_FALSE(BundleStaging::isStale(folder.path() / "a", std::chrono::system_clock::now() - 60s));
    // A missing item has no date to judge by and counts as not stale, whatever the cutoff. In the
    // same way a missing folder has no entries, with no error.
    EXPECT_FALSE(BundleStaging::isStale(folder.path() / "missing", later()));
    EXPECT_FALSE(BundleStaging::hasEntries(folder.path() / "a"));
    EXPECT_FALSE(BundleStaging::hasEntries(folder.path() / "missing"));
}

TEST(BundleStaging, ProcessStartDateAgreesWithPs)
{
    auto start = BundleStaging::processStartDate();
    ASSERT_TRUE(start);
    // The "=" after etimes leaves out the header, so the output is just the number of seconds
    // since the process started.
    auto ps = PeerProgram::output({ "ps", "-o", "etimes=", "-p", std::to_string(::getpid()) });
    ASSERT_TRUE(ps);
    std::istringstream text(ps->text);
    long elapsed = -1;
    ASSERT_TRUE(text >> elapsed) << ps->text;
    auto expected = std::chrono::system_clock::now() - std::chrono::seconds(elapsed);
    // ps gives whole seconds and takes a moment to run, so the two dates can differ by a little
    // over a second.
    EXPECT_LT(std::chrono::abs(*start - expected), 2s);
}
