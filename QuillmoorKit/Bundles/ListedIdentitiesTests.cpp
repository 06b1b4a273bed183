/*
 * Tests the list of known packages against real files in temporary folders, and its merging rules
 * in memory. The tests of the file itself save a reading, load it back and often parse the JSON
 * too, since loading shows neither the version, nor the volumes, nor keys that others added. Those
 * of the record go through numbered saves, where the order of the numbers decides what is kept.
 * The mount test takes volumes away and brings them back between saves, so its steps depend on one
 * another and can't be reordered.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Testing/OwnMounts.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    // A reading that found exactly `listed`.
    ReadIdentities found(const KnownIdentities& listed)
    {
        // Each identifier turns into a filled optional, so a package listed under none of its own
        // can't come from here: a test that needs one adds it to the result with std::nullopt.
        return ReadIdentities(listed.begin(), listed.end());
    }

    // With this, a save forgets an unread package only when its identifier was found under another
    // path.
    const ListedIdentities::GoneFrom noneGone
        = [](const std::string&, const std::optional<std::string>&) { return false; };

    TEST(ListedIdentities, KeepsTheListAndWhatElseTheFileHolds)
    {
        TemporaryFolder folder;
        // Neither "data" nor "Quillmoor" exists yet: loading must take that as an empty list, and
        // the first save must make both folders.
        auto url = folder.path() / "data" / "Quillmoor" / "ListedIdentities.json";
        const auto a = UUID::random(), b = UUID::random();
        EXPECT_TRUE(ListedIdentities::load(url).empty());

        // JSON text is UTF-8, so the path with the byte FF can't be kept in the file. The save
        // must still succeed and only that entry be lost, which is why it is erased from the
        // expected list below. The escape ends at the dot, which is no hex digit.
        KnownIdentities listed { { "/l/Debian 13.quillmoor", a }, { "/l/B.quillmoor", b },
            { "/l/Not UTF-8 \xFF.quillmoor", b } };
        ASSERT_TRUE(ListedIdentities::save(url, found(listed), noneGone));
        listed.erase("/l/Not UTF-8 \xFF.quillmoor");
        EXPECT_EQ(ListedIdentities::load(url), listed);
        struct stat info { };
        ASSERT_EQ(::stat(url.c_str(), &info), 0);
        // The mask drops the file type bits; what is left must let only the owner read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // What a later version adds beside the list stays; entries that don't read are left out.
        auto json = JsonCoding::parse(FileIO::read(url));
        json["madeBy"] = "a later version";
        json["bundles"]["/l/Odd.quillmoor"] = "not an identifier";
        json["bundles"]["/l/Number.quillmoor"] = 7;
        FileIO::writeAtomically(url, JsonCoding::pretty(json));
        EXPECT_EQ(ListedIdentities::load(url), listed);
        // Everything is called gone here, yet B stays because this reading found it. The Debian
        // package wasn't read and goes, and so do the two odd entries, which the check of
        // "bundles" below would show.
        ASSERT_TRUE(ListedIdentities::save(url, found({ { "/l/B.quillmoor", b } }), [](auto&, auto&) { return true; }));
        json = JsonCoding::parse(FileIO::read(url));
        EXPECT_EQ(json["madeBy"], "a later version");
        EXPECT_EQ(json["schemaVersion"], 1);
        EXPECT_EQ(json["bundles"], Json({ { "/l/B.quillmoor", b.text() } }));

        // A newer version's file is read, never written over.
        json["schemaVersion"] = 2;
        const auto newer = JsonCoding::pretty(json);
        FileIO::writeAtomically(url, newer);
        EXPECT_EQ(ListedIdentities::load(url), (KnownIdentities { { "/l/B.quillmoor", b } }));
        EXPECT_FALSE(ListedIdentities::save(url, found(listed), noneGone));
        // Compared as text, not as parsed JSON, so that even a rewrite with the same content in
        // another layout would fail.
        EXPECT_EQ(FileIO::read(url), newer);

        // A damaged file reads as nothing and is replaced.
        FileIO::writeAtomically(url, "{ \"bundles\": ");
        EXPECT_TRUE(ListedIdentities::load(url).empty());
        ASSERT_TRUE(ListedIdentities::save(url, found(listed), noneGone));
        EXPECT_EQ(ListedIdentities::load(url), listed);
    }

    // Lists saved out of order leave the latest; one already saved isn't written again.
    TEST(ListedIdentities, TheRecordKeepsTheLatestList)
    {
        TemporaryFolder folder;
        ListedRecord record(folder.path() / "ListedIdentities.json");
        const auto a = UUID::random();
        const KnownIdentities earlier { { "/l/A.quillmoor", UUID::random() } };
        const KnownIdentities later { { "/l/A.quillmoor", a }, { "/l/B.quillmoor", UUID::random() } };
        // Reading 2 is saved first, so reading 1 comes too late and must leave the file as it is.
        record.save(2, found(later));
        record.save(1, found(earlier));
        EXPECT_EQ(ListedIdentities::load(record.url()), later);
        // With the file removed, a second write of the same list would show as a new file. Reading
        // 3 is newer but equal to the last one saved, so the record must not even notice that the
        // file is gone.
        fs::remove(record.url());
        record.save(3, found(later));
        EXPECT_FALSE(fs::exists(record.url())) << "the same list written again";
        // This differs from the last saved reading, so it is written. B was read but has no
        // identifier of its own, so it gets no entry and the file holds just A, under its earlier
        // identifier.
        auto read = found(earlier);
        read.emplace("/l/B.quillmoor", std::nullopt);
        record.save(4, read);
        EXPECT_EQ(ListedIdentities::load(record.url()), earlier);
    }

    // What a reading found replaces what was known of the packages it read; of the others, only
    // those gone for good and those whose identifier it found under another path are forgotten.
    TEST(ListedIdentities, AReadingReplacesWhatItReadAndKeepsTheRest)
    {
        // `gone` holds the paths that the check calls gone for good; `after` is the whole list
        // expected, so an entry too many fails as well as one missing.
        const auto a = UUID::random(), b = UUID::random();
        struct Case {
            const char* name;
            KnownIdentities before;
            ReadIdentities read;
            std::set<std::string> gone;
            KnownIdentities after;
        };
        // The last two cases differ only in what was found at /l/P. Under identifier a, it takes
        // the place of /m/P, which was known by the same one. With none, nothing says that a has
        // moved, so /m/P keeps it. In "read, gone for good since" the reading wins over the check.
        const Case cases[] = {
            { "read under another identity", { { "/l/P.quillmoor", a } }, { { "/l/P.quillmoor", b } }, {},
                { { "/l/P.quillmoor", b } } },
            { "read, listed under none of its own", { { "/l/P.quillmoor", a } }, { { "/l/P.quillmoor", std::nullopt } },
                {}, {} },
            { "not read, still there", { { "/l/P.quillmoor", a } }, { { "/m/Q.quillmoor", b } }, {},
                { { "/l/P.quillmoor", a }, { "/m/Q.quillmoor", b } } },
            { "not read, gone for good", { { "/l/P.quillmoor", a } }, { { "/m/Q.quillmoor", b } }, { "/l/P.quillmoor" },
                { { "/m/Q.quillmoor", b } } },
            { "read, gone for good since", { { "/l/P.quillmoor", a } }, { { "/l/P.quillmoor", a } },
                { "/l/P.quillmoor" }, { { "/l/P.quillmoor", a } } },
            { "nothing found", { { "/l/P.quillmoor", a } }, {}, {}, { { "/l/P.quillmoor", a } } },
            { "not read, its identifier found under another path", { { "/m/P.quillmoor", a } },
                { { "/l/P.quillmoor", a } }, {}, { { "/l/P.quillmoor", a } } },
            { "not read, its identifier found shared by a copy", { { "/m/P.quillmoor", a } },
                { { "/l/P.quillmoor", std::nullopt } }, {}, { { "/m/P.quillmoor", a } } },
        };
        for (auto& test : cases) {
            auto gone = [&](const std::string& path) { return test.gone.count(path) > 0; };
            EXPECT_EQ(ListedIdentities::merged(test.before, test.read, gone), test.after) << test.name;
        }
    }

    // The record kept through readings that didn't find every package: one on a volume that is
    // away (its folder left empty, or gone) stays, and comes back known with it; one removed alone,
    // or with its folder from a volume that is there, goes.
    TEST(ListedIdentities, TheRecordKeepsWhatAReadingDidntFindUntilItIsGoneForGood)
    {
        // Where this is false the test ends here and passes without having checked anything.
        if (!OwnMounts::entered())
            return;
        TemporaryFolder folder;
        // The volumes in the file are compared as text with paths built from this one, so links in
        // it are resolved first.
        const auto base = fs::canonical(folder.path());
        // Disk goes away and leaves its mount folder, Stick goes away and loses that folder too,
        // and Card stays mounted while a folder on it is deleted.
        OwnMounts::RemovableVolume disk(base / ".disk", base / "Disk"), stick(base / ".stick", base / "Stick"),
            card(base / ".card", base / "Card");
        ASSERT_TRUE(disk.attached && stick.attached && card.attached);
        ListedRecord record(base / "ListedIdentities.json");
        // An empty folder is enough, as the record is given the identifiers and reads none from
        // the package. The text returned is the key used in the list.
        auto package = [&](const fs::path& path) {
            fs::create_directories(path);
            return path.string();
        };
        const auto kept = package(base / "Library" / "Kept.quillmoor");
        const auto removed = package(base / "Library" / "Removed.quillmoor");
        const auto withFolder = package(base / "Library" / "Folder" / "Deleted.quillmoor");
        const auto unmounted = package(base / "Disk" / "VMs" / "Away.quillmoor");
        const auto emptied = package(base / "Stick" / "Left.quillmoor");
        const auto fromCard = package(base / "Card" / "VMs" / "Deleted.quillmoor");
        KnownIdentities all;
        for (auto& path : { kept, removed, withFolder, unmounted, emptied, fromCard })
            all.emplace(path, UUID::random());
        record.save(1, found(all));
        EXPECT_EQ(ListedIdentities::load(record.url()), all);
        // Beside the list, the file maps each package path to the mount point of its volume. The
        // next save needs this to tell Card's deleted folder from Disk's missing one.
        auto volumes = JsonCoding::parse(FileIO::read(record.url()))["volumes"];
        EXPECT_EQ(volumes[unmounted], (base / "Disk").string());
        EXPECT_EQ(volumes[emptied], (base / "Stick").string());
        EXPECT_EQ(volumes[fromCard], (base / "Card").string());

        fs::remove_all(removed);
        fs::remove_all(base / "Library" / "Folder");
        fs::remove_all(base / "Card" / "VMs");
        disk.detach();
        stick.detach();
        // This comes after the detach, since a folder can't be removed while a volume is mounted
        // on it.
        fs::remove(base / "Stick");
        // Only Kept is read, so the other five are judged by the volumes noted at the first save.
        // Removed, Deleted in Library and Deleted on Card are on volumes still there and go; Away
        // and Left stay.
        record.save(2, found({ { kept, all.at(kept) } }));
        auto expected = all;
        for (auto& path : { removed, withFolder, fromCard })
            expected.erase(path);
        EXPECT_EQ(ListedIdentities::load(record.url()), expected);

        // Back: known as before.
        ASSERT_TRUE(disk.attach() && stick.attach());
        record.save(3, found(expected));
        EXPECT_EQ(ListedIdentities::load(record.url()), expected);
    }

    // A file whose version says no version (nor anything a reading can use) is damaged, not a
    // newer version's: it is replaced. A newer version's is never written over.
    TEST(ListedIdentities, AFileWhoseVersionCantBeReadIsReplacedButANewerOneIsKept)
    {
        TemporaryFolder folder;
        const auto url = folder.path() / "ListedIdentities.json";
        const KnownIdentities listed { { "/l/A.quillmoor", UUID::random() } };
        struct Case {
            const char* version; // as written in the file; none leaves it out
            bool newer;
        };
        // "2.0" is a whole number above 1 and counts as newer, while "1.5" is no version at all.
        // Zero, negative numbers, text and the other JSON types don't count as newer either, so
        // those files are written.
        const Case cases[] = { { "2", true }, { "2.0", true }, { "1000000", true }, { "1", false }, { nullptr, false },
            { "\"2\"", false }, { "\"x\"", false }, { "null", false }, { "true", false }, { "1.5", false },
            { "0", false }, { "-3", false }, { "{}", false }, { "[2]", false } };
        for (auto& test : cases) {
            std::string text = "{ \"madeBy\": \"someone\", \"bundles\": {}";
            if (test.version)
                text += std::string(", \"schemaVersion\": ") + test.version;
            text += " }";
            FileIO::writeAtomically(url, text);
            auto label = test.version ? test.version : "no version";
            // A save returns false only for the newer files here, so the expected result is the
            // opposite of `newer`.
            EXPECT_EQ(ListedIdentities::save(url, found(listed), noneGone), !test.newer) << label;
            if (test.newer) {
                EXPECT_EQ(FileIO::read(url), text) << label;
                continue;
            }
            auto json = JsonCoding::parse(FileIO::read(url));
            EXPECT_EQ(json["schemaVersion"], ListedIdentities::currentSchemaVersion) << label;
            // Replacing a file with an odd version still keeps its other keys, as the rest of it
            // parses as an object.
            EXPECT_EQ(json["madeBy"], "someone") << label;
            EXPECT_EQ(ListedIdentities::load(url), listed) << label;
        }

        // Too large to be a record we wrote: it can't be read, and is replaced.
        FileIO::writeAtomically(url, "{}");
        // Truncating to a larger size extends the file with zero bytes, here to 65 << 20 =
        // 68157440 bytes, without writing them out. The cast makes the shift happen in off_t.
        ASSERT_EQ(::truncate(url.c_str(), off_t(65) << 20), 0);
        EXPECT_TRUE(ListedIdentities::save(url, found(listed), noneGone));
        EXPECT_EQ(ListedIdentities::load(url), listed);
    }

}
}
