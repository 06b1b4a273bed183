/*
 * Pins down the exact stored form of a run record, what decoding refuses, and how a folder behaves
 * when records are written, replaced, removed and loaded. The tests start from `sampleRecord` and
 * change single fields or pieces of its encoded text, so that a failure points to one rule.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Sets both optional host fields and has one child without a start time and one with it, so both
// forms of a child pass through the encoder.
QEMURunRecord sampleRecord()
{
    QEMURunRecord record;
    record.id = "5C1F4D0E-7A43-4B8A-9D52-0F6A9E2B7C11";
    record.bundlePath = "/home/u/VMs/Win 11.quillmoor";
    record.hostPID = 4242;
    record.hostExecutable = "/usr/bin/quillmoor";
    record.hostToken = "TOKEN";
    record.children = { { 4300, "/e/bin/swtpm", std::nullopt }, { 4301, "/e/bin/qemu-system-x86_64", 987654 } };
    record.startedAt = *ISO8601::parse("2026-12-17T06:05:16Z");
    return record;
}

}

TEST(QEMURunRecord, IsWrittenCompactInFieldOrderAndReadBack)
{
    QEMURunRecord record = sampleRecord();
    // Compared as a whole string, because the order of the keys and the absence of spaces are part
    // of the format.
    EXPECT_EQ(record.encoded(),
        R"({"id":"5C1F4D0E-7A43-4B8A-9D52-0F6A9E2B7C11","bundlePath":"/home/u/VMs/Win 11.quillmoor","hostPID":4242,)"
        R"("hostExecutable":"/usr/bin/quillmoor","hostToken":"TOKEN","children":[{"pid":4300,"executable":"/e/bin/swtpm"},)"
        R"({"pid":4301,"executable":"/e/bin/qemu-system-x86_64","startTime":987654}],"startedAt":"2026-12-17T06:05:16Z"})");
    EXPECT_EQ(QEMURunRecord::decode(record.encoded()), record);

    // The opposite extreme: unset fields must leave no key behind, and the empty child list must
    // come back as a list.
    QEMURunRecord bare = record;
    bare.hostExecutable.reset();
    bare.hostToken.reset();
    bare.children.clear();
    EXPECT_EQ(bare.encoded().find("hostToken"), std::string::npos);
    EXPECT_EQ(QEMURunRecord::decode(bare.encoded()), bare);
}

TEST(QEMURunRecord, DecodingRefusesWhatIsNotARecord)
{
    std::string valid = sampleRecord().encoded();
    // `from` has to occur in the sample's text. If it doesn't, find returns npos and replace
    // throws std::out_of_range, so a changed sample can't go unnoticed.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each entry breaks one rule: no text, a list at the top, a fraction or an offset in the date,
    // a process id of 2^32 that doesn't fit 32 bits, an id given as text, a path as record id, a
    // negative start time, and a missing key.
    for (const std::string& text : {
             std::string(""),
             std::string("[]"),
             replaced("2026-12-17T06:05:16Z", "2026-12-17T06:05:16.5Z"),
             replaced("2026-12-17T06:05:16Z", "2026-12-17T06:05:16+01:00"),
             replaced("\"hostPID\":4242", "\"hostPID\":4294967296"),
             replaced("\"hostPID\":4242", "\"hostPID\":\"4242\""),
             replaced("5C1F4D0E-7A43-4B8A-9D52-0F6A9E2B7C11", "../../escape"),
             replaced("\"startTime\":987654", "\"startTime\":-1"),
             replaced(",\"bundlePath\":\"/home/u/VMs/Win 11.quillmoor\"", ""),
         }) {
        EXPECT_THROW(QEMURunRecord::decode(text), Error) << text;
    }
}

TEST(QEMURunRecord, WriteRemoveAndLoadAll)
{
    TemporaryFolder folder;
    auto runs = folder.path() / "Quillmoor" / "EngineRuns";
    // The folder doesn't exist yet; that counts as no records, not as an error.
    EXPECT_TRUE(QEMURunRecord::loadAll(runs).empty());

    // B is written before A, so the order checked below can only come from sorting by file name.
    QEMURunRecord second = sampleRecord();
    second.id = "B";
    QEMURunRecord first = sampleRecord();
    first.id = "A";
    auto file = QEMURunRecord::write(second, runs);
    EXPECT_EQ(file, runs / "B.json");
    QEMURunRecord::write(first, runs);
    // Same id, so the same file: the later load must show 7 and still count two records.
    first.hostPID = 7;
    QEMURunRecord::write(first, runs); // replaces

    // Text files, empty and undecodable records are passed over and left in place.
    FileIO::writeAtomically(runs / "notes.txt", "hello");
    FileIO::writeAtomically(runs / "empty.json", "");
    QEMURunRecord fractional = sampleRecord();
    fractional.id = "C";
    std::string text = fractional.encoded();
    // Turns the seconds "16Z" into "16.25Z", a date that the record's format doesn't allow.
    text.replace(text.find("16Z"), 3, "16.25Z");
    FileIO::writeAtomically(runs / "C.json", text);

    auto loaded = QEMURunRecord::loadAll(runs);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], first);
    EXPECT_EQ(loaded[1], second);
    EXPECT_TRUE(std::filesystem::exists(runs / "C.json"));

    QEMURunRecord::remove(first, runs);
    QEMURunRecord::remove(first, runs); // already gone: ignored
    ASSERT_EQ(QEMURunRecord::loadAll(runs).size(), 1u);
    EXPECT_EQ(QEMURunRecord::loadAll(runs)[0].id, "B");
}

TEST(QEMURunRecord, HostTokenIsFixedForTheProcessAndFoldersBesideTheEngine)
{
    EXPECT_EQ(QEMURunRecord::currentHostToken(), QEMURunRecord::currentHostToken());
    // A UUID as text: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(QEMURunRecord::currentHostToken().size(), 36u);
    EXPECT_EQ(QEMURunRecord::defaultDirectory().filename(), "EngineRuns");
    EXPECT_EQ(QEMURunRecord::defaultDirectory().parent_path().filename(), "Quillmoor");
}
