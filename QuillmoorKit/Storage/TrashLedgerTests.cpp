/*
 * Pins down how the trash ledger is stored, matched and pruned, and how it is merged with a
 * listing of the Trash. The ledger tests use made-up paths under /t that needn't exist, since the
 * probe is passed in as a function. The scan tests build real folders in a temporary directory.
 * The last test has the gio program trash a package, so that the listing is checked against
 * another implementation's Trash.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"
#include "QuillmoorKit/Storage/TrashLedger.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The parse result is dereferenced unchecked, so the text must be a valid ISO 8601 date.
    Date at(const char* text)
    {
        return *ISO8601::parse(text);
    }

    // Only the name, Trash path and date vary. The original path follows from the name and the
    // size is fixed, so equal arguments give equal entries.
    TrashedVM entry(const std::string& name, const fs::path& url, const char* date = "2025-03-01T09:30:00Z")
    {
        return { name, url, "/home/u/Library/" + name + ".quillmoor", 1234, at(date) };
    }

    TEST(TrashLedger, WritesTheDocumentFormAndReadsItBack)
    {
        TrashLedger ledger;
        ledger.record(entry("Alpha", "/t/files/Alpha 1.quillmoor"));
        auto text = ledger.encoded();
        // The path is stored as a file URL: the space becomes %20, slashes are escaped, and a
        // slash is added at the end because a package is a folder.
        EXPECT_NE(text.find(R"("trashURL": "file:\/\/\/t\/files\/Alpha%201.quillmoor\/")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("trashedAt": "2025-03-01T09:30:00Z")"), std::string::npos);
        EXPECT_NE(text.find(R"("originalPath": "\/home\/u\/Library\/Alpha.quillmoor")"), std::string::npos);
        // Sorted keys put "entries" first, although the struct declares schemaVersion before it.
        EXPECT_LT(text.find("\"entries\""), text.find("\"schemaVersion\""));
        // Equality also shows that decoding takes the added final slash off again, as
        // std::filesystem treats paths with and without it as different.
        EXPECT_EQ(TrashLedger::decode(text), ledger);
    }

    TEST(TrashLedger, OneBadEntryIsDroppedNotTheFile)
    {
        // A and E survive. B's date has fractional seconds, C has no "bytes" and D's address isn't
        // a file URL. The unknown "extra" key is ignored.
        auto ledger = TrashLedger::decode(R"({"schemaVersion": 2, "extra": true, "entries": [
            {"name": "A", "trashURL": "file:\/\/\/t\/A.quillmoor\/", "originalPath": "", "bytes": 1,
             "trashedAt": "2025-03-01T09:30:00Z"},
            {"name": "B", "trashURL": "file:///t/B.quillmoor/", "originalPath": "", "bytes": 1,
             "trashedAt": "2025-03-01T09:30:00.5Z"},
            {"name": "C", "trashURL": "file:///t/C.quillmoor/", "originalPath": "", "trashedAt": "2025-03-01T09:30:00Z"},
            {"name": "D", "trashURL": "https://x/D.quillmoor", "originalPath": "", "bytes": 1,
             "trashedAt": "2025-03-01T09:30:00Z"},
            {"name": "E", "trashURL": "file:///t/E.quillmoor/", "originalPath": "", "bytes": 1,
             "trashedAt": "2025-03-02T09:30:00Z"}]})");
        // The version is kept as read, although currentSchemaVersion is 1.
        EXPECT_EQ(ledger.schemaVersion, 2);
        ASSERT_EQ(ledger.entries.size(), 2u);
        EXPECT_EQ(ledger.entries[0].name, "A");
        EXPECT_EQ(ledger.entries[0].trashURL, "/t/A.quillmoor");
        EXPECT_EQ(ledger.entries[1].name, "E");
        // A missing schemaVersion or a top level that isn't an object fails as a whole, unlike a
        // bad entry.
        EXPECT_THROW(TrashLedger::decode(R"({"entries": []})"), TrashLedgerError);
        EXPECT_THROW(TrashLedger::decode("[1]"), TrashLedgerError);
    }

    TEST(TrashLedger, NeverReplacesAFileItCantReadOrANewerOne)
    {
        TemporaryFolder folder;
        auto url = folder.path() / "Quillmoor/Trashed.json";
        TrashLedger ledger;
        ledger.record(entry("Alpha", "/t/files/Alpha.quillmoor"));
        // The "Quillmoor" folder doesn't exist yet, so save has to create it.
        ledger.save(url);
        EXPECT_EQ(TrashLedger::load(url), ledger);

        // Loading throws for neither text; the refusal comes at save. Without it, the damaged file
        // would be replaced by a ledger holding only Beta.
        for (std::string stored : { std::string("{ damaged"), std::string(R"({"schemaVersion": 2, "entries": []})") }) {
            FileIO::writeAtomically(url, stored);
            auto loaded = TrashLedger::load(url);
            loaded.record(entry("Beta", "/t/files/Beta.quillmoor"));
            EXPECT_THROW(loaded.save(url), TrashLedgerError);
            EXPECT_EQ(FileIO::read(url), stored);
        }
    }

    TEST(TrashLedger, RecordForgetAndPrune)
    {
        TrashLedger ledger;
        ledger.record(entry("A", "/t/files/A.quillmoor", "2025-03-01T09:30:00Z"));
        ledger.record(entry("B", "/t/files/B.quillmoor", "2025-03-03T09:30:00Z"));
        // Standardized, this is the path of A, so A2 takes its place. The new entry goes to the
        // end, which leaves B, A2.
        ledger.record(entry("A2", "/t/files/./A.quillmoor/", "2025-03-02T09:30:00Z"));
        ASSERT_EQ(ledger.entries.size(), 2u);
        EXPECT_EQ(ledger.entries[1].name, "A2");

        // Forgetting compares the paths as written.
        ledger.forget(entry("X", "/t/files/A.quillmoor"));
        EXPECT_EQ(ledger.entries.size(), 2u);
        // A2 kept the spelling it was recorded with, so this one matches. The name X plays no
        // part.
        ledger.forget(entry("X", "/t/files/./A.quillmoor/"));
        EXPECT_EQ(ledger.entries.size(), 1u);

        ledger.record(entry("C", "/t/files/C.quillmoor", "2025-03-05T09:30:00Z"));
        ledger.record(entry("D", "/t/files/D.quillmoor", "2025-03-04T09:30:00Z"));
        // Only a definite "gone" drops an entry: C goes, while D stays although its state is
        // unknown.
        auto rows = ledger.pruned([](const fs::path& url) {
            return url.filename() == "C.quillmoor" ? TrashPresence::gone
                : url.filename() == "D.quillmoor"  ? TrashPresence::unknown
                                                   : TrashPresence::present;
        });
        ASSERT_EQ(rows.size(), 2u);
        // The rows run newest first, D of 4 March before B of 3 March, while the ledger below
        // keeps its recording order with B first.
        EXPECT_EQ(rows[0].entry.name, "D");
        EXPECT_EQ(rows[0].presence, TrashPresence::unknown);
        EXPECT_EQ(rows[1].entry.name, "B");
        EXPECT_EQ(ledger.entries.size(), 2u);
        EXPECT_EQ(ledger.entries[0].name, "B");
    }

    TEST(TrashScan, ListsProbesAndReconciles)
    {
        TemporaryFolder folder;
        auto files = folder.path() / "files";
        // An upper-case extension and a numeric suffix still make a package; "notes.txt" and the
        // suffix ".x" don't.
        for (auto name : { "Beta.QUILLMOOR", "Alpha.quillmoor", "Alpha.quillmoor.2", "notes.txt", "Gamma.quillmoor.x" })
            fs::create_directories(files / name);
        auto listing = TrashScan::list(files);
        EXPECT_EQ(listing.kind, TrashScan::Outcome::Kind::listed);
        EXPECT_EQ(listing.urls,
            (std::vector<fs::path> {
                files / "Alpha.quillmoor", files / "Alpha.quillmoor.2", files / "Beta.QUILLMOOR" }));
        EXPECT_EQ(TrashScan::list(folder.path() / "none").kind, TrashScan::Outcome::Kind::missing);
        FileIO::writeAtomically(folder.path() / "plain", "x");
        // A plain file in the folder's place is reported as missing, not thrown as an error.
        EXPECT_EQ(TrashScan::list(folder.path() / "plain").kind, TrashScan::Outcome::Kind::missing);

        fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling");
        EXPECT_EQ(TrashScan::probe(folder.path() / "dangling"), TrashPresence::present);
        EXPECT_EQ(TrashScan::probe(folder.path() / "none"), TrashPresence::gone);
        // Looking below a plain file gives ENOTDIR rather than ENOENT.
        EXPECT_EQ(TrashScan::probe(folder.path() / "plain/below"), TrashPresence::gone);

        // One row is in the listing, one belongs to the listed folder but isn't in it, and one
        // lies in another Trash the listing says nothing about.
        std::vector<TrashRow> rows { { entry("Alpha", files / "Alpha.quillmoor"), TrashPresence::unknown },
            { entry("Emptied", files / "Emptied.quillmoor"), TrashPresence::unknown },
            { entry("Elsewhere", "/media/disk/.Trash-1000/files/E.quillmoor"), TrashPresence::unknown } };
        auto merged = TrashLedger::reconciled(rows, listing, [](const fs::path&) { return int64_t(77); });
        // Alpha is confirmed, Emptied is dropped and Elsewhere stays as it was. The two packages
        // that no row knew, Alpha.quillmoor.2 and Beta, are added after them.
        ASSERT_EQ(merged.size(), 4u);
        EXPECT_EQ(merged[0], (TrashRow { rows[0].entry, TrashPresence::present }));
        EXPECT_EQ(merged[1], rows[2]);
        EXPECT_EQ(merged[2].entry.name, "Alpha");
        EXPECT_EQ(merged[2].entry.trashURL, files / "Alpha.quillmoor.2");
        EXPECT_EQ(merged[2].entry.originalPath, "");
        EXPECT_EQ(merged[2].entry.bytes, 77);
        // The exact date isn't known to the test, so it asks only for one after the start of 2020.
        EXPECT_GT(merged[2].entry.trashedAt, at("2020-01-01T00:00:00Z"));
        EXPECT_EQ(merged[3].entry.name, "Beta");

        // An empty but successful listing proves that both rows under this folder are gone. The
        // size function can be empty because no found package needs measuring.
        EXPECT_EQ(TrashLedger::reconciled(rows, { TrashScan::Outcome::Kind::listed, {}, files }, {}),
            std::vector<TrashRow> { rows[2] });
        // A refused listing proves nothing, so the rows come back unchanged.
        EXPECT_EQ(TrashLedger::reconciled(rows, { TrashScan::Outcome::Kind::notPermitted, {}, files }, {}), rows);
    }

    TEST(TrashScan, AGioTrashedPackageIsListed)
    {
        if (!PeerProgram::exists("gio"))
            GTEST_SKIP() << "gio is not installed";
        TemporaryFolder folder;
        // This must be in place before gio runs and before userTrashURL is asked, so that both use
        // data/Trash in the temporary folder.
        StorageTestSupport::ScopedDataHome home(folder.path() / "data");
        fs::create_directories(folder.path() / "data");
        fs::create_directories(folder.path() / "Peer.quillmoor");
        FileIO::writeAtomically(folder.path() / "Peer.quillmoor/Config.json", "{}");
        int status = PeerProgram::status({ "gio", "trash", (folder.path() / "Peer.quillmoor").string() });
        auto listing = TrashScan::list(TrashScan::userTrashURL());
        if (status != 0)
            GTEST_SKIP() << "gio can't trash here";
        EXPECT_EQ(listing.urls, std::vector<fs::path> { folder.path() / "data/Trash/files/Peer.quillmoor" });
        EXPECT_TRUE(TrashScan::liesInTrash(folder.path() / "data/Trash/files/Peer.quillmoor"));
        EXPECT_FALSE(TrashScan::liesInTrash(folder.path() / "Peer.quillmoor"));
        // A file inside a trashed package isn't directly in "files", so it doesn't count.
        EXPECT_FALSE(TrashScan::liesInTrash(folder.path() / "data/Trash/files/Peer.quillmoor/Config.json"));
    }

}
}
