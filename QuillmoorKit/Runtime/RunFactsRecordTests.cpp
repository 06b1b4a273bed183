/*
 * Runs the record against real files in a temporary folder. The first test takes one file through
 * keeping, replacing, rereading and forgetting, with members added from outside to see that they
 * survive. The second gives it newer, damaged and unreadable files and checks what is left on disk
 * and the exact error text. Fresh instances are used where the file, not an instance's copy in
 * memory, is to be checked.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Json.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using Entry = RunFactsRecord::Entry;

    Date at(int seconds)
    {
        return Date(std::chrono::seconds(1'800'000'000 + seconds));
    }

    // Kept by VM, each replacing the last for its VM, what else the file holds kept too; a later
    // reader (the next launch) finds them; the file goes with its last entry.
    TEST(RunFactsRecord, KeepsEachVMsFactsUntilTheyAreForgotten)
    {
        TemporaryFolder folder;
        // Neither inner folder exists yet, so the first keep has to make both.
        auto url = folder.path() / "data" / "Quillmoor" / "UnsavedRuns.json";
        RunFactsRecord record(url);
        // One entry has only a date and the other, at first, only an alias, so each fact is shown
        // to be enough alone.
        const Entry a { UUID::random(), "Debian 13", "/l/Debian 13.quillmoor", at(0), std::nullopt };
        Entry b { UUID::random(), "B", "/l/B.quillmoor", std::nullopt, "b-0123456789ab" };
        // This lookup makes the instance remember that there is no document; the keep that follows
        // has to replace that.
        EXPECT_EQ(record.find(a.vm), std::nullopt);
        record.keep(a);
        record.keep(b);
        b.lastRunAt = at(60);
        record.keep(b);
        struct stat info { };
        ASSERT_EQ(::stat(url.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        auto json = Json::parse(FileIO::read(url));
        EXPECT_EQ(json["schemaVersion"], 1);
        // Unknown data goes in at three places: the document, a valid entry and a key that is no
        // identifier. The last carries a good date, so only its key can make it be skipped.
        json["later"] = "a later version's";
        json["vms"][b.vm.text()]["more"] = true;
        json["vms"]["not an identifier"] = { { "lastRunAt", "2027-01-15T08:00:00Z" } };
        FileIO::writeAtomically(url, json.dump());

        // A new instance is needed: `record` still holds the document from before the edit.
        RunFactsRecord next(url);
        EXPECT_EQ(next.find(a.vm), a);
        EXPECT_EQ(next.find(b.vm), b);
        EXPECT_EQ(next.entries().size(), 2u);
        next.forget(a.vm);
        json = Json::parse(FileIO::read(url));
        EXPECT_EQ(json["later"], "a later version's");
        EXPECT_EQ(json["vms"][b.vm.text()]["more"], true);
        EXPECT_FALSE(json["vms"].contains(a.vm.text()));
        EXPECT_EQ(RunFactsRecord(url).find(a.vm), std::nullopt);

        // With nothing of ours left beside the entries, the file goes with the last one.
        json.erase("later");
        // Reading skips this entry, but it would keep "vms" from being empty and so the file from
        // being removed.
        json["vms"].erase("not an identifier");
        FileIO::writeAtomically(url, json.dump());
        RunFactsRecord last(url);
        last.forget(b.vm);
        EXPECT_FALSE(fs::exists(url));
        // With the file gone, forgetting again must simply return.
        last.forget(b.vm);
    }

    // A newer version's file, or one that can't be read, is never written over; a damaged one is
    // replaced; a folder that can't be written says which file couldn't.
    TEST(RunFactsRecord, NeverOverwritesWhatItCantRead)
    {
        TemporaryFolder folder;
        auto url = folder.path() / "UnsavedRuns.json";
        const Entry entry { UUID::random(), "A", "/l/A.quillmoor", at(0), "a-0123456789ab" };
        struct Case {
            const char* label;
            std::string text;
            bool replaced;
        };
        // Only a whole version above the current one is refused. The fraction 1.5 is above 1 too,
        // yet has to be treated as damage.
        const Case cases[] = {
            { "a newer version's", R"({"schemaVersion": 2, "vms": {}})", false },
            { "damaged", "{\"schemaVersion\": 1, \"vms\": ", true },
            { "not an object", "[]", true },
            { "a version said as a fraction", R"({"schemaVersion": 1.5})", true },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.label);
            FileIO::writeAtomically(url, c.text);
            RunFactsRecord record(url);
            if (c.replaced) {
                record.keep(entry);
                EXPECT_EQ(RunFactsRecord(url).find(entry.vm), entry);
            } else {
                try {
                    record.keep(entry);
                    ADD_FAILURE() << "written over";
                } catch (const RunFactsRecordError& error) {
                    EXPECT_EQ(std::string(error.what()),
                        "\u201C" + url.string() + "\u201D was saved by a newer version of Quillmoor");
                }
                EXPECT_EQ(FileIO::read(url), c.text);
            }
        }

        // Permission bits don't hold root back, so neither refusal below would come.
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes in any folder";
        // With no file to read, keep gets past reading and fails at the write, which is the
        // message wanted here.
        fs::remove(url);
        // The execute bit stays so that the path can still be looked up; without it the read would
        // already fail, with the other message.
        fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
        RunFactsRecord record(url);
        try {
            record.keep(entry);
            ADD_FAILURE() << "kept in a folder that can't be written";
        } catch (const RunFactsRecordError& error) {
            EXPECT_EQ(
                std::string(error.what()), "\u201C" + url.string() + "\u201D couldn't be written: permission denied");
        }
        // Restored so that the next file can be written and the folder cleaned up.
        fs::permissions(folder.path(), fs::perms::owner_all);
        FileIO::writeAtomically(url, "{}");
        ::chmod(url.c_str(), 0);
        try {
            RunFactsRecord(url).keep(entry);
            ADD_FAILURE() << "a file it can't read was replaced";
        } catch (const RunFactsRecordError& error) {
            EXPECT_EQ(std::string(error.what()), "\u201C" + url.string() + "\u201D can't be read: permission denied");
        }
        ::chmod(url.c_str(), 0600);
        // The folder is writable again and would allow a replacement, so the unchanged text shows
        // that keep stopped at the failed read.
        EXPECT_EQ(FileIO::read(url), "{}");
    }

}
}
