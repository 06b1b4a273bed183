#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    TEST(ListedIdentities, KeepsTheListAndWhatElseTheFileHolds)
    {
        TemporaryFolder folder;
        auto url = folder.path() / "data" / "Quillmoor" / "ListedIdentities.json";
        const auto a = UUID::random(), b = UUID::random();
        EXPECT_TRUE(ListedIdentities::load(url).empty());

        KnownIdentities listed { { "/l/Debian 13.quillmoor", a }, { "/l/B.quillmoor", b },
            { "/l/Not UTF-8 \xFF.quillmoor", b } };
        ASSERT_TRUE(ListedIdentities::save(url, listed));
        listed.erase("/l/Not UTF-8 \xFF.quillmoor");
        EXPECT_EQ(ListedIdentities::load(url), listed);
        struct stat info { };
        ASSERT_EQ(::stat(url.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // What a later version adds beside the list stays; entries that don't read are left out.
        auto json = JsonCoding::parse(FileIO::read(url));
        json["madeBy"] = "a later version";
        json["bundles"]["/l/Odd.quillmoor"] = "not an identifier";
        json["bundles"]["/l/Number.quillmoor"] = 7;
        FileIO::writeAtomically(url, JsonCoding::pretty(json));
        EXPECT_EQ(ListedIdentities::load(url), listed);
        ASSERT_TRUE(ListedIdentities::save(url, { { "/l/B.quillmoor", b } }));
        json = JsonCoding::parse(FileIO::read(url));
        EXPECT_EQ(json["madeBy"], "a later version");
        EXPECT_EQ(json["schemaVersion"], 1);
        EXPECT_EQ(json["bundles"], Json({ { "/l/B.quillmoor", b.text() } }));

        // A newer version's file is read, never written over.
        json["schemaVersion"] = 2;
        const auto newer = JsonCoding::pretty(json);
        FileIO::writeAtomically(url, newer);
        EXPECT_EQ(ListedIdentities::load(url), (KnownIdentities { { "/l/B.quillmoor", b } }));
        EXPECT_FALSE(ListedIdentities::save(url, listed));
        EXPECT_EQ(FileIO::read(url), newer);

        // A damaged file reads as nothing and is replaced.
        FileIO::writeAtomically(url, "{ \"bundles\": ");
        EXPECT_TRUE(ListedIdentities::load(url).empty());
        ASSERT_TRUE(ListedIdentities::save(url, listed));
        EXPECT_EQ(ListedIdentities::load(url), listed);
    }

    // Lists saved out of order leave the latest; one already saved isn't written again.
    TEST(ListedIdentities, TheRecordKeepsTheLatestList)
    {
        TemporaryFolder folder;
        ListedRecord record(folder.path() / "ListedIdentities.json");
        const KnownIdentities earlier { { "/l/A.quillmoor", UUID::random() } };
        const KnownIdentities later { { "/l/A.quillmoor", UUID::random() }, { "/l/B.quillmoor", UUID::random() } };
        record.save(2, later);
        record.save(1, earlier);
        EXPECT_EQ(ListedIdentities::load(record.url()), later);
        fs::remove(record.url());
        record.save(3, later);
        EXPECT_FALSE(fs::exists(record.url())) << "the same list written again";
        record.save(4, earlier);
        EXPECT_EQ(ListedIdentities::load(record.url()), earlier);
    }

}
}
