/*
 * Runs the library's operations on real folders made in temporary places, then compares both what
 * they return and what they leave on disk. Scans are checked with and without a cache, over
 * package folders, links, a plain file and a planted FIFO. The naming rules are checked first as
 * plain functions and then through the folders they name. The later tests follow a VM's identity
 * through trashing, duplicate detection, renewal and copying, where the order of writes decides
 * what a failure leaves behind.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/BundleTestSupport.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Provisioning/GuestHostKeysTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;
using BundleTestSupport::package;

namespace {

// Gives the folder names in the order of the entries, so a single comparison checks which packages
// were found and how they were sorted.
std::vector<std::string> names(const std::vector<LibraryEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.bundle.url().filename().string());
    return result;
}

}

// Finder order ignores case and compares digits as numbers: "vm 2" comes before "VM 9", and "VM 9"
// before "VM 10", where a comparison byte by byte would put "VM 10" first.
TEST(VMLibraryScan, FindsPackagesInFinderOrder)
{
    TemporaryFolder library, elsewhere;
    // The extension counts in any case, as "VM 9.QUILLMOOR" shows. The name with a leading dot is
    // skipped when the root is listed, so it is missing from the expected names.
    for (auto name : { "VM 10.quillmoor", "vm 2.quillmoor", "VM 9.QUILLMOOR", ".Hidden.quillmoor" })
        package(library.path(), name, BundleTestSupport::config(name));
    // Has the right extension but isn't a folder; the plain folder below is one without the
    // extension. Neither may turn up as an entry, not even as one with a problem.
    FileIO::writeAtomically(library.path() / "File.quillmoor", "not a folder");
    fs::create_directories(library.path() / "Folder");
    // A leading dot hides a package only from the listing of the root. This one is named by its
    // path, so the scan must give it.
    auto outside = package(elsewhere.path(), ".Outside.quillmoor", BundleTestSupport::config("Outside"));
    // A package is identified by its path, not by what the path leads to, so the link and its
    // target are two entries.
    fs::create_directory_symlink(outside, library.path() / "Linked.quillmoor");

    VMLibrary vms { library.path() };
    // Four packages come from the root. Of the outside paths, the repeated one counts once, the
    // one with a final slash is already found in the root, and the one that doesn't exist is
    // dropped without a problem entry: five in all.
    auto entries
        = vms.scan({ outside, outside, library.path() / "vm 2.quillmoor/", elsewhere.path() / "Gone.quillmoor" });
    EXPECT_EQ(names(entries),
        (std::vector<std::string> {
            ".Outside.quillmoor", "Linked.quillmoor", "vm 2.quillmoor", "VM 9.QUILLMOOR", "VM 10.quillmoor" }));
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.config.has_value());
        EXPECT_FALSE(entry.problem.has_value());
    }

    // A library folder that doesn't exist gives the outside packages only.
    EXPECT_EQ(names(VMLibrary { library.path() / "missing" }.scan({ outside })),
        (std::vector<std::string> { ".Outside.quillmoor" }));
}

// A package that can't be loaded stays in the list with its reason, and a scan leaves the settings
// it can't read as they are.
TEST(VMLibraryScan, ProblemsAdoptionAndWriteBack)
{
    TemporaryFolder library;
    fs::create_directories(library.path() / "Empty.quillmoor");
    auto newer = library.path() / "Newer.quillmoor";
    fs::create_directories(newer);
    auto newerJson = BundleTestSupport::config("Newer").toJson();
    // The scan takes this schema number for one from a newer version and must refuse the package
    // instead of reading the parts it knows.
    newerJson["schemaVersion"] = 3;
    // Kept to compare byte for byte after the scan: rewriting settings that weren't understood
    // could lose what the newer version stored there.
    auto newerBytes = JsonCoding::pretty(newerJson);
    FileIO::writeAtomically(newer / "Config.json", newerBytes);
    fs::create_directories(library.path() / "Engine.quillmoor");
    auto adopted = BundleTestSupport::config("Engine");

    VMLibrary vms { library.path() };
    // Runs before each package is read, so the settings written here are already found by this
    // same scan. The check for an existing file keeps it from replacing settings that are there.
    auto entries = vms.scan({}, [&](const VMBundle& bundle) {
        if (bundle.url().filename() == "Engine.quillmoor" && !fs::exists(bundle.config()))
            FileIO::writeAtomically(bundle.config(), adopted.jsonData());
    });
    // Stops the test on a wrong count, since the lines below index the entries: Empty, Engine,
    // Newer in sorted order.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].problem, "Its settings file can't be read (Config.json is missing).");
    EXPECT_FALSE(entries[0].config);
    EXPECT_EQ(entries[1].config, adopted);
    EXPECT_EQ(entries[2].problem, "This VM was made by a newer version of Quillmoor. Update Quillmoor to open it.");
    EXPECT_EQ(FileIO::read(newer / "Config.json"), newerBytes);

    // Needs no callback: Engine's settings are on disk since the first scan, so the result is the
    // same.
    auto again = vms.scan({});
    EXPECT_EQ(again, entries);
    // Shows that the comparison of entries can fail, without which the equality above would prove
    // little.
    EXPECT_NE(again[0], again[1]);
}

// Packages are looked up by name from the folder the root's path names, however that path is
// written, and each one's Config.json by the look that stamped it: a FIFO planted there is a
// problem, never a wait.
TEST(VMLibraryScan, ReadsPackagesAsTheirPathsNameThem)
{
    // One library reached by two spellings of its path, and another folder reached through a
    // symbolic link.
    TemporaryFolder base;
    const auto library = base.path() / "Library";
    fs::create_directories(base.path() / "Other");
    const auto a = BundleTestSupport::config("A"), b = BundleTestSupport::config("B");
    package(library, "A.quillmoor", a);
    package(base.path() / "Other", "B.quillmoor", b);
    fs::create_directory_symlink(base.path() / "Other", base.path() / "Link");
    // Opening a FIFO for reading normally waits until someone opens it for writing, so a scan that
    // simply opened Config.json could hang here.
    PlantedFIFO fifo(library / "Planted.quillmoor" / "Config.json");
    ASSERT_TRUE(fifo.made());

    for (const auto& root : { library, base.path() / "Other" / ".." / "Library" / "", base.path() / "Link" }) {
        SCOPED_TRACE(root);
        std::vector<LibraryEntry> entries;
        // The scan runs under the FIFO's guard, so a scan that waits shows up as a failed
        // assertion. The entries come out through the captured reference.
        ASSERT_TRUE(fifo.letsFinish([&] { entries = VMLibrary { root }.scan({}); }));
        if (root == base.path() / "Link") {
            ASSERT_EQ(names(entries), (std::vector<std::string> { "B.quillmoor" }));
            // The package's path keeps the link as it was given; it isn't replaced by the folder
            // the link points to.
            EXPECT_EQ(entries[0].bundle.url(), base.path() / "Link" / "B.quillmoor");
            EXPECT_EQ(entries[0].config, b);
            continue;
        }
        ASSERT_EQ(names(entries), (std::vector<std::string> { "A.quillmoor", "Planted.quillmoor" }));
        // For the root written with ".." and a final slash, the package's path comes out in its
        // short form, the same as for the plain spelling. Both spellings therefore give one
        // identity.
        EXPECT_EQ(entries[0].bundle.url(), library / "A.quillmoor");
        EXPECT_EQ(entries[0].config, a);
        // Anything but a regular settings file is reported in the same words as a missing one.
        EXPECT_EQ(entries[1].problem, "Its settings file can't be read (Config.json is missing).");
    }
}

// A scan that keeps what the last one found (its order, its listing) finds what a scan of its own
// finds, whichever package goes: the last one listed, the first, or one between.
TEST(VMLibraryScan, ACachedScanFollowsPackagesGoingAndComing)
{
    TemporaryFolder library, elsewhere;
    for (auto name : { "A", "B", "C", "D", "E" })
        package(library.path(), std::string(name) + ".quillmoor", BundleTestSupport::config(name));
    auto outside = package(elsewhere.path(), "Outside.quillmoor", BundleTestSupport::config("Outside"));
    // Gives the packages in the order the file system lists them, which needn't be by name. The
    // removals below pick the last, first and middle by this order, because the cache remembers
    // packages in the order found.
    auto listing = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(library.path()))
            found.push_back(entry.path());
        return found;
    };
    VMLibrary vms { library.path() };
    // With no settling time, stamps count almost at once, so scans made moments apart can take
    // packages from the cache. With the default of three seconds these fresh packages would be
    // read anew each time, and reuse would go untested.
    LibraryScanCache cache(std::chrono::nanoseconds(0));
    // Every step scans the same state twice, once through the shared cache and once without it.
    // Equal entries mean the same packages, contents and order.
    auto scanned = [&](const std::vector<fs::path>& outsiders) {
        auto entries = vms.scan(outsiders, {}, cache);
        EXPECT_EQ(entries, vms.scan(outsiders));
        return entries.size();
    };
    EXPECT_EQ(scanned({}), 5u);
    // The outside package comes and goes while the root stays the same: 5, then 5 + 1, then 5
    // again. An order kept from the scan before would be wrong in both steps.
    EXPECT_EQ(scanned({ outside }), 6u);
    EXPECT_EQ(scanned({}), 5u);
    fs::remove_all(listing().back());
    EXPECT_EQ(scanned({}), 4u);
    fs::remove_all(listing().front());
    EXPECT_EQ(scanned({}), 3u);
    // Three packages are left here, so the second one listed is the one between.
    fs::remove_all(listing()[1]);
    // Two in the root and the outside one: one package goes and another comes in the same step, so
    // the count stays at 3 though the packages differ.
    EXPECT_EQ(scanned({ outside }), 3u);
    package(library.path(), "F.quillmoor", BundleTestSupport::config("F"));
    EXPECT_EQ(scanned({ outside }), 4u);
    // The listing is a finished vector, so removing folders doesn't disturb a directory iteration
    // still under way.
    for (auto& path : listing())
        fs::remove_all(path);
    EXPECT_EQ(scanned({}), 0u);
    EXPECT_EQ(scanned({ outside }), 1u);
}

TEST(VMLibraryNames, Sanitized)
{
    // Spaces around the name go before the leading dots do: "  ..hidden" becomes "hidden", while
    // ". x" keeps the space that stood behind its dot. A name with nothing left gets the default
    // one. Separators turn into "-", control characters and the zero-width space into a space. The
    // last two cases sit on either side of the limit of 120.
    const std::vector<std::pair<std::string, std::string>> cases { { "a/b:c", "a-b-c" }, { "a\tb", "a b" },
        { "  ..hidden", "hidden" }, { ". x", " x" }, { "...", "Virtual Machine" }, { "   ", "Virtual Machine" },
        { "zero\u200Bwidth", "zero width" }, { "Caf\u00E9", "Caf\u00E9" },
        { std::string(121, 'a'), std::string(120, 'a') }, { std::string(120, 'b'), std::string(120, 'b') } };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(VMLibrary::sanitizedName(name), expected) << name;
    // Characters are user-perceived: 121 accented letters written with combining marks become 120.
    std::string accented;
    for (int i = 0; i < 121; ++i)
        accented += "e\u0301";
    // Each letter is one byte for "e" and two for the combining accent, so 120 letters make 360
    // bytes. Counting code points instead would keep 60 letters, or 180 bytes.
    EXPECT_EQ(VMLibrary::sanitizedName(accented).size(), 120u * 3);
}

// The comparison ignores case, but the result keeps the capitals of the name asked for.
TEST(VMLibraryNames, Unique)
{
    EXPECT_EQ(VMLibrary::uniqueName("Work", {}), "Work");
    EXPECT_EQ(VMLibrary::uniqueName("Work", { "work" }), "Work 2");
    // Numbering starts at 2 and each candidate is tested the same way: "Work" is taken, "Work 2"
    // clashes with "work 2", so "Work 3" is the first free one.
    EXPECT_EQ(VMLibrary::uniqueName("Work", { "Work", "work 2" }), "Work 3");
    // Case is ignored beyond ASCII too.
    EXPECT_EQ(VMLibrary::uniqueName("\u00C9t\u00E9", { "\u00E9t\u00E9" }), "\u00C9t\u00E9 2");

    TemporaryFolder library;
    fs::create_directories(library.path() / "Work.quillmoor");
    fs::create_directories(library.path() / "work 2.QUILLMOOR");
    // A plain file is no package, yet it occupies the name: a folder couldn't be created beside it
    // under the same one.
    FileIO::writeAtomically(library.path() / "Test.quillmoor", "file");
    VMLibrary vms { library.path() };
    EXPECT_EQ(vms.uniqueBundleName("work"), "work 3");
    EXPECT_EQ(vms.uniqueBundleName("Test"), "Test 2");
    // Leaving out a package's own name lets it change only its capitals, from "Work" to "work",
    // without getting a number.
    EXPECT_EQ(vms.uniqueBundleName("work", "Work"), "work");
    EXPECT_EQ(VMLibrary { library.path() / "missing" }.uniqueBundleName("Work"), "Work");
}

TEST(VMLibrary, CreateAndRename)
{
    TemporaryFolder folder;
    // This folder doesn't exist yet; creating the first package has to make it.
    VMLibrary vms { folder.path() / "Library" };
    auto bundle = vms.createBundle(BundleTestSupport::config("Work/Files"));
    EXPECT_EQ(bundle.url(), folder.path() / "Library" / "Work-Files.quillmoor");
    // Only the folder name is made fit for the file system. The settings keep the VM's name as it
    // was typed, slash included.
    EXPECT_EQ(bundle.readConfig().spec.name, "Work/Files");

    auto renamed = vms.rename(bundle, " work ");
    EXPECT_EQ(renamed.url(), folder.path() / "Library" / "work.quillmoor");
    EXPECT_EQ(renamed.readConfig().spec.name, "work");
    auto before = FileIO::read(renamed.config());
    // The package's own folder doesn't count as taken, so renaming it to the name it has gives the
    // same path and not "work 2".
    EXPECT_EQ(vms.rename(renamed, "work"), renamed);

    try {
        vms.rename(renamed, " \n ");
        FAIL();
    } catch (const VMBundleError& error) {
        EXPECT_EQ(error.text(), "Enter a name.");
    }
    // A name that is blank once trimmed is refused before anything is written, so the settings
    // still hold the same bytes.
    EXPECT_EQ(FileIO::read(renamed.config()), before);

    // A package outside the library keeps its folder name.
    auto outside = VMBundle(package(folder.path(), "Outside.quillmoor", BundleTestSupport::config("Outside")));
    EXPECT_EQ(vms.rename(outside, "Inside"), outside);
    EXPECT_EQ(outside.readConfig().spec.name, "Inside");

    // The folder name taken by another package: the move picks a free one and never replaces it.
    fs::create_directories(folder.path() / "Library" / "Busy.quillmoor");
    auto moved = vms.rename(renamed, "Busy");
    EXPECT_EQ(moved.url().filename(), "Busy 2.quillmoor");
    EXPECT_TRUE(fs::is_directory(folder.path() / "Library" / "Busy.quillmoor"));
}

TEST(VMLibrary, MoveToTrash)
{
    TemporaryFolder home;
    // The environment belongs to the whole process, so the old value is copied before it is
    // changed: setenv may invalidate the text getenv pointed to.
    auto previous = std::getenv("XDG_DATA_HOME");
    std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    auto item = package(home.path(), "Old VM.quillmoor", BundleTestSupport::config("Old VM"));
    // Has the same folder name as the first item but another parent, so the two collide in the
    // Trash.
    auto second = package(home.path() / "other", "Old VM.quillmoor", BundleTestSupport::config("Old VM"));

    // Both moves come before the variable is restored, and the assertions after it, because a
    // failed ASSERT leaves the test at once and would skip the restoring.
    auto trashed = VMLibrary::moveToTrash(item);
    auto trashedSecond = VMLibrary::moveToTrash(second);
    if (previous)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    ASSERT_TRUE(trashed && trashedSecond);
    EXPECT_EQ(*trashed, home.path() / "data" / "Trash" / "files" / "Old VM.quillmoor");
    EXPECT_NE(*trashedSecond, *trashed);
    EXPECT_TRUE(fs::exists(*trashed / "Config.json"));
    EXPECT_FALSE(fs::exists(item));
    auto info = FileIO::read(home.path() / "data" / "Trash" / "info" / "Old VM.quillmoor.trashinfo");
    // The info file records where the item came from, percent-encoded, so the space in "Old VM"
    // appears as "%20".
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + FreedesktopTrash::percentEncoded(item.string()) + "\n"));
    EXPECT_NE(info.find("Old%20VM.quillmoor"), std::string::npos);
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos);
    // The item has already gone, and a missing item is an error, not an empty result.
    EXPECT_THROW(VMLibrary::moveToTrash(item), FileError);
}

TEST(VMLibrary, DuplicateIdentities)
{
    auto shared = BundleTestSupport::config("A");
    // Copies of one configuration share its identifier, so these differ only in the date that
    // should decide between them.
    auto earlier = shared, later = shared;
    earlier.createdAt = ISO8601::parse("2025-01-01T00:00:00Z").value();
    later.createdAt = ISO8601::parse("2026-01-01T00:00:00Z").value();
    auto other = BundleTestSupport::config("B");
    auto ran = shared;
    ran.lastRunAt = ISO8601::parse("2026-02-01T00:00:00Z").value();
    // An entry has either a configuration or a problem. Members in braces are initialized from
    // left to right, and a moved-from optional still reports that it holds a value, so the test
    // after the move still tells the two cases apart.
    auto entry = [](const std::string& path, std::optional<VMConfig> config) {
        return LibraryEntry { VMBundle(path), std::move(config),
            config ? std::nullopt : std::optional<std::string>("x") };
    };
    using Paths = std::vector<std::string>;
    const auto sharedID = shared.id;
    // An identity that none of the entries carries, for paths the library knew as some other VM.
    const auto elsewhere = UUID::random();
    struct Case {
        const char* what;
        std::vector<LibraryEntry> entries;
        KnownIdentities known;
        Paths duplicates;
    };
    // Each case lists the entries, the identity the library knew at each path, and the paths that
    // must give theirs up. A path known under the shared identity wins first; among equals it goes
    // on to the last run, the creation date, the shorter path and the place in the list. With
    // three alike, all but the first are given back.
    const Case cases[] = {
        { "no identity shared", { entry("/l/A.quillmoor", shared), entry("/l/B.quillmoor", other) }, {}, {} },
        // The VM the library knew keeps its identity, whatever the newcomer's name or date.
        { "known, the newcomer shorter", { entry("/l/Debian 13.quillmoor", shared), entry("/l/D.quillmoor", shared) },
            { { "/l/Debian 13.quillmoor", sharedID } }, { "/l/D.quillmoor" } },
        { "known, the newcomer shorter and listed first",
            { entry("/l/D.quillmoor", shared), entry("/l/Debian 13.quillmoor", shared) },
            { { "/l/Debian 13.quillmoor", sharedID } }, { "/l/D.quillmoor" } },
        { "known, the newcomer longer", { entry("/l/D.quillmoor", shared), entry("/l/Debian 13.quillmoor", shared) },
            { { "/l/D.quillmoor", sharedID } }, { "/l/Debian 13.quillmoor" } },
        { "known and newer, the newcomer older",
            { entry("/l/Old.quillmoor", earlier), entry("/l/New.quillmoor", later) },
            { { "/l/New.quillmoor", sharedID } }, { "/l/Old.quillmoor" } },
        { "known and older, the newcomer newer",
            { entry("/l/New.quillmoor", later), entry("/l/Old.quillmoor", earlier) },
            { { "/l/Old.quillmoor", sharedID } }, { "/l/New.quillmoor" } },
        // Both known: the one run last keeps it, then as if neither were.
        { "both known, the longer one run last", { entry("/l/D.quillmoor", shared), entry("/l/X.quillmoor", ran) },
            { { "/l/D.quillmoor", sharedID }, { "/l/X.quillmoor", sharedID } }, { "/l/D.quillmoor" } },
        { "both known, neither run", { entry("/l/Longer.quillmoor", shared), entry("/l/A.quillmoor", shared) },
            { { "/l/Longer.quillmoor", sharedID }, { "/l/A.quillmoor", sharedID } }, { "/l/Longer.quillmoor" } },
        // Known at its path under another identity (listed before its settings could be read, or
        // under one of its own while it shared this one): no claim to this one.
        { "the newcomer listed under another identity",
            { entry("/l/Debian 13.quillmoor", shared), entry("/l/D.quillmoor", shared) },
            { { "/l/Debian 13.quillmoor", sharedID }, { "/l/D.quillmoor", elsewhere } }, { "/l/D.quillmoor" } },
        { "both listed under another identity, the shorter one",
            { entry("/l/Debian 13.quillmoor", shared), entry("/l/D.quillmoor", shared) },
            { { "/l/D.quillmoor", elsewhere }, { "/l/Debian 13.quillmoor", UUID::random() } },
            { "/l/Debian 13.quillmoor" } },
        // Neither known: the older VM keeps it, then the shorter path, then the first listed.
        { "neither known, dates differ", { entry("/l/New.quillmoor", later), entry("/l/Old.quillmoor", earlier) }, {},
            { "/l/New.quillmoor" } },
        { "neither known, the older one longer",
            { entry("/l/D.quillmoor", later), entry("/l/Debian 13.quillmoor", earlier) }, {}, { "/l/D.quillmoor" } },
        { "neither known, same date", { entry("/l/Longer.quillmoor", shared), entry("/l/A.quillmoor", shared) }, {},
            { "/l/Longer.quillmoor" } },
        { "neither known, three alike",
            { entry("/l/A.quillmoor", shared), entry("/l/B.quillmoor", shared), entry("/l/C.quillmoor", shared) }, {},
            { "/l/B.quillmoor", "/l/C.quillmoor" } },
        // Entries without configuration never take part.
        { "one without configuration", { entry("/l/X.quillmoor", std::nullopt), entry("/l/A.quillmoor", shared) },
            { { "/l/X.quillmoor", sharedID } }, {} },
    };
    for (const auto& c : cases) {
        Paths found;
        // Keeps the order of the result, so the comparison also checks in which order duplicates
        // are given.
        for (const auto& duplicate : VMLibrary::duplicateIdentities(c.entries, c.known))
            found.push_back(duplicate.id());
        EXPECT_EQ(found, c.duplicates) << c.what;
    }

    auto config = BundleTestSupport::config("Fresh");
    // A second card, so that the addresses of additional cards are checked along with the primary
    // one's.
    config.addNetworkCard(NetworkCardMode::nat());
    auto fresh = withFreshIdentity(config);
    EXPECT_NE(fresh.id, config.id);
    EXPECT_NE(fresh.network.macAddress, config.network.macAddress);
    EXPECT_NE(fresh.networkCards()->front().macAddress, config.networkCards()->front().macAddress);
    // Puts back just the identifier and the network parts. If the result equals the original,
    // nothing else was changed.
    auto back = fresh;
    back.id = config.id;
    back.network = config.network;
    back.setNetworkCards(config.networkCards());
    EXPECT_EQ(back, config);
}

// A copy's settings are written with a disk that hasn't booted its seed, whatever its original had
// been through (a folder copied by hand keeps when the original last ran): its guest makes new keys
// under a new name. A new card keeps the guest and the fact. Nothing rewrites what ssh keeps.
TEST(VMLibrary, ACopysIdentityIsADiskThatHasntBootedItsSeedANewCardKeepsTheFact)
{
    TemporaryFolder folder;
    auto config = BundleTestSupport::config("Copy");
    const std::string own = Text::lowercased(config.id.text());
    // Plants host keys under this VM's own name and under an unrelated one, so that a change to
    // either would be noticed.
    GuestHostKeysTesting::Planted knownHosts(folder.path() / "data", { own, UUID::random().text() });
    VMBundle bundle(package(folder.path(), "Copy.quillmoor", config));
    // Both rounds use the same package. Each starts by writing its own settings, so the second
    // doesn't depend on what the first left.
    for (bool legacy : { true, false }) {
        SCOPED_TRACE(legacy ? "run before the fact was kept" : "booted under an alias");
        auto ran = config;
        ran.lastRunAt = config.createdAt;
        if (!legacy)
            ran.setHostKeyAlias(own + "-0123456789ab");
        writeIdentity(bundle, ran, IdentityChange::networkCard);
        EXPECT_EQ(bundle.readConfig(), ran);
        // Without a stored alias, the name falls back to the VM's identifier in lower case; a
        // stored alias is kept as it is.
        EXPECT_EQ(bundle.readConfig().hostKeyAlias(), legacy ? own : own + "-0123456789ab");

        auto copy = withFreshIdentity(ran);
        writeCopyIdentity(bundle, copy);
        auto written = bundle.readConfig();
        EXPECT_FALSE(written.hasBootedSeed());
        // The date of the last run survives in the copy, so it can't serve as the sign that the
        // seed was booted; that fact is kept apart from it.
        EXPECT_EQ(written.lastRunAt, ran.lastRunAt);
        EXPECT_EQ(written.id, copy.id);
        EXPECT_TRUE(knownHosts.untouched());
    }
}

TEST(VMLibrary, Duplicate)
{
    TemporaryFolder folder;
    VMLibrary vms { folder.path() / "Library" };
    // Sets the fields a copy must reset to values other than their defaults; otherwise a copy that
    // left them alone would pass too.
    auto config = BundleTestSupport::config("Work");
    config.isTemplate = true;
    config.snapshotPolicy = SnapshotPolicy::make(true, 7);
    config.lastRunAt = config.createdAt;
    auto source = vms.createBundle(config);
    // Of these files only the thumbnail may reach the copy. The others hold the state, identity or
    // log of the original machine.
    for (auto file : { VMBundle::File::savedState, VMBundle::File::savedStateInfo, VMBundle::File::machineIdentifier,
             VMBundle::File::unattendDisc, VMBundle::File::engineLog, VMBundle::File::thumbnail })
        FileIO::writeAtomically(source.fileURL(file), "x");
    fs::create_directories(source.snapshots() / "S");
    // A folder of extra files inside the package has to come along with its contents.
    fs::create_directories(source.url() / "Drives");
    FileIO::writeAtomically(source.url() / "Drives" / "Extra.img", "drive");

    FileCloner cloner;
    auto first = vms.duplicate(source, std::nullopt, cloner);
    auto second = vms.duplicate(source, std::nullopt, cloner);
    EXPECT_EQ(first.bundle.url().filename(), "Work copy.quillmoor");
    EXPECT_EQ(second.bundle.url().filename(), "Work copy 2.quillmoor");
    EXPECT_EQ(first.method, CloneMethod::copy);
    auto copy = first.bundle.readConfig();
    EXPECT_EQ(copy.spec.name, "Work copy");
    EXPECT_NE(copy.id, config.id);
    EXPECT_NE(copy.network.macAddress, config.network.macAddress);
    EXPECT_FALSE(copy.isTemplate);
    EXPECT_EQ(copy.snapshotPolicy, SnapshotPolicy {});
    EXPECT_EQ(copy.lastRunAt, std::nullopt);
    for (auto file : { VMBundle::File::savedState, VMBundle::File::savedStateInfo, VMBundle::File::machineIdentifier,
             VMBundle::File::unattendDisc, VMBundle::File::engineLog })
        EXPECT_FALSE(fs::exists(first.bundle.fileURL(file))) << VMBundle::fileName(file);
    EXPECT_TRUE(fs::exists(first.bundle.thumbnail()));
    // The copy has an empty snapshots folder rather than none: is_empty throws for a path that
    // doesn't exist.
    EXPECT_TRUE(fs::is_empty(first.bundle.snapshots()));
    EXPECT_EQ(FileIO::read(first.bundle.url() / "Drives" / "Extra.img"), "drive");
    // Copying must leave the original's settings as they were, its template mark and snapshot
    // policy included.
    EXPECT_EQ(source.readConfig(), config);

    // A taken name stays the VM's name; the folder gets a free one.
    auto named = vms.duplicate(source, "Work", cloner);
    EXPECT_EQ(named.bundle.url().filename(), "Work 2.quillmoor");
    EXPECT_EQ(named.bundle.readConfig().spec.name, "Work");
    // A name already ending in "copy" isn't given a second one. "Work copy" and "Work copy 2"
    // exist by now, so the next is "Work copy 3".
    EXPECT_EQ(vms.uniqueCopyName("Work copy"), "Work copy 3");
    EXPECT_EQ(vms.uniqueCopyName("Other copy"), "Other copy");

    // A failed copy leaves nothing behind.
    auto progressFailure = [](int64_t) { return false; };
    // Gives the disk a mebibyte of real data, and cloning is turned off below, so there are bytes
    // to copy and progress to report.
    FileIO::writeAtomically(source.disk(), std::string(1 << 20, 'd'));
    EXPECT_THROW(
        vms.duplicate(source, "Cancelled", FileCloner { .allowsCloning = false }, progressFailure), FileClonerError);
    // A name with a leading dot would be an unfinished copy left in the library.
    for (const auto& item : fs::directory_iterator(folder.path() / "Library"))
        EXPECT_FALSE(item.path().filename().string().starts_with(".")) << item.path();
    EXPECT_FALSE(fs::exists(folder.path() / "Library" / "Cancelled.quillmoor"));

    // A seed the copy couldn't have renewed fails it before anything is copied.
    FileIO::writeAtomically(CloudInitSeed::discURL(source.url()), std::string(40000, 'x'));
    // Counts the bytes reported while copying. It must stay at 0, which shows that the seed is
    // checked before the copy starts and not after it.
    int64_t copied = 0;
    auto counted = [&](int64_t bytes) {
        copied += bytes;
        return true;
    };
    // Counts every item in the folder, hidden ones too, so even a leftover under a temporary name
    // would change the number.
    auto before = std::distance(fs::directory_iterator(folder.path() / "Library"), fs::directory_iterator());
    EXPECT_THROW(
        vms.duplicate(source, "Unrenewable", FileCloner { .allowsCloning = false }, counted), SeedRenewalError);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "Library"), fs::directory_iterator()), before);
}
