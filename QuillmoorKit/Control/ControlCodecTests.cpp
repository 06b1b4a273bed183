/*
 * Fixes the control protocol down to the byte: command words, timeouts, key order, defaults and
 * the inputs that must be refused. Expected JSON is spelled out for fixed samples, and round trips
 * check that decoding gives back an equal value. The last two tests compare writers with each
 * other, so a change to the output of one has to be matched in the other. The helpers at the top
 * supply sample values that the tests alter as they need.
 */
#include "QuillmoorKit/Control/ControlCodec.h"

#include <cstdint>
#include <gtest/gtest.h>

using namespace qm;

namespace {

// One member is set and the rest keep their defaults, so the JSON holds cpus and the flag
// discardSavedState, which is written even when false.
VMSettingsChangeSet cores4()
{
    VMSettingsChangeSet changes;
    changes.cpus = 4;
    return changes;
}

// osVersion and withoutSavingChanges are left alone, so the JSON expected for this sample has
// neither key. The id is parsed from lower case but written in upper case.
VMSummary sampleSummary()
{
    VMSummary summary;
    summary.id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    summary.name = "Dev";
    summary.os = "linux";
    summary.state = "running";
    summary.cpus = 4;
    summary.memoryMB = 8192;
    summary.diskGB = 64;
    summary.path = "/home/a/.local/share/Quillmoor/Library/Dev.quillmoor";
    return summary;
}

}

// One table covers the order of allCases, the word conversion in both directions, the timeout and
// whether a VM is needed. Row i is compared with case i, so the rows must keep the order of
// allCases.
TEST(ControlCommand, WireWordsTimeoutsAndVMNeeds)
{
    struct Row {
        ControlCommand command;
        const char* word;
        double timeout;
        bool needsVM;
    };
    const Row rows[] = {
        { ControlCommand::list, "list", 30, false },
        { ControlCommand::start, "start", 180, true },
        { ControlCommand::stop, "stop", 180, true },
        { ControlCommand::suspend, "suspend", 180, true },
        { ControlCommand::pause, "pause", 180, true },
        { ControlCommand::resume, "resume", 180, true },
        { ControlCommand::open, "open", 30, true },
        { ControlCommand::clone, "clone", 600, true },
        { ControlCommand::snapshotCreate, "snapshot-create", 180, true },
        { ControlCommand::snapshotList, "snapshot-list", 30, true },
        { ControlCommand::snapshotRestore, "snapshot-restore", 180, true },
        { ControlCommand::snapshotDelete, "snapshot-delete", 180, true },
        { ControlCommand::ip, "ip", 30, true },
        { ControlCommand::set, "set", 600, true },
        { ControlCommand::exportVM, "export", 14400, true },
        { ControlCommand::importVM, "import", 14400, false },
        { ControlCommand::deleteVM, "delete", 600, true },
    };
    // This has to stop the test, because with more rows than cases the loop would read past the
    // end of allCases. It also fails when a command is added without a row.
    ASSERT_EQ(std::size(rows), ControlCommandInfo::allCases.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].word);
        EXPECT_EQ(ControlCommandInfo::allCases[i], rows[i].command);
        EXPECT_EQ(toString(rows[i].command), rows[i].word);
        EXPECT_EQ(fromString<ControlCommand>(rows[i].word), rows[i].command);
        EXPECT_EQ(timeout(rows[i].command), rows[i].timeout);
        EXPECT_EQ(needsVM(rows[i].command), rows[i].needsVM);
    }
    // The names of enum cases aren't wire words: importVM travels as "import". Matching is
    // case-sensitive, and an empty word gives no command.
    for (const char* caseName : { "importVM", "snapshotCreate", "deleteVM", "exportVM", "LIST", "" })
        EXPECT_FALSE(fromString<ControlCommand>(caseName)) << caseName;
}

TEST(ControlRequest, EncodingLeavesOutAbsentMembersButAlwaysWritesTheFlags)
{
    // The three flags and the version are written even at their defaults, while a member such as
    // vm leaves no key at all rather than a null.
    EXPECT_EQ(ControlCodec::encode(ControlRequest::make(ControlCommand::list)),
        R"({"command":"list","disposable":false,"force":false,"headless":false,"version":1})");

    ControlRequest full = ControlRequest::make(
        ControlCommand::deleteVM, "a/b", true, true, true, "/tmp/x", cores4(), VMRemovalMode::trash, true);
    // Keys are sorted inside settings as well, and the slashes in the argument and the VM name
    // stay unescaped.
    EXPECT_EQ(ControlCodec::encode(full),
        R"({"argument":"/tmp/x","command":"delete","disposable":true,"force":true,"headless":true,)"
        R"("keepInstaller":true,"removal":"trash","settings":{"cpus":4,"discardSavedState":false},"version":1,"vm":"a/b"})");
    EXPECT_EQ(ControlCodec::decodeRequest(ControlCodec::encode(full)), full);
}

TEST(ControlRequest, DecodingDefaultsNullsAndUnknownKeys)
{
    // Only the command is given. The flags and the version must come out as make sets them.
    ControlRequest plain = ControlCodec::decodeRequest(R"({"command":"list"})");
    EXPECT_EQ(plain, ControlRequest::make(ControlCommand::list));

    // An explicit null counts as absent, even for the flag force, and an unknown key is passed
    // over together with its nested value.
    ControlRequest nulls = ControlCodec::decodeRequest(
        R"({"command":"start","vm":null,"argument":null,"settings":null,"removal":null,"force":null,"future":{"x":[1]}})");
    EXPECT_EQ(nulls, ControlRequest::make(ControlCommand::start));

    // Decoding doesn't refuse another version; it hands the number on as it came.
    EXPECT_EQ(ControlCodec::decodeRequest(R"({"command":"stop","version":2,"vm":"Web"})").version, 2);
}

TEST(ControlRequest, UndecodableRequests)
{
    // Broken or trailing text, a wrong top-level type, a missing or null command, unknown words
    // and members of the wrong type. Nothing is converted to fit: "1" and 1.5 are both refused as
    // a version, and "yes" as a flag.
    const char* bad[] = {
        "",
        "not json",
        "[]",
        R"({"command":"importVM"})",
        R"({"command":"snapshotCreate"})",
        R"({"vm":"Web"})",
        R"({"command":null})",
        R"({"command":1})",
        R"({"command":"start","vm":7})",
        R"({"command":"start","force":"yes"})",
        R"({"command":"start","version":"1"})",
        R"({"command":"start","version":1.5})",
        R"({"command":"delete","removal":"shred"})",
        R"({"command":"set","settings":{"cpus":"4"}})",
        R"({"command":"set","settings":[]})",
        R"({"command":"list"} trailing)",
    };
    for (const char* text : bad)
        EXPECT_THROW(ControlCodec::decodeRequest(text), ControlCodecError) << text;

    // Nesting is bounded before the decoder recurses.
    std::string deep = R"({"command":"list","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The brackets are balanced and the key is unknown, so apart from its depth, far beyond
    // maxDepth, this request would decode like the plain list command.
    EXPECT_THROW(ControlCodec::decodeRequest(deep), ControlCodecError);
}

TEST(VMSettingsChangeSet, JsonFormAndEmptiness)
{
    VMSettingsChangeSet cores = cores4();
    EXPECT_EQ(JsonCoding::compact(cores.toJson()), R"({"cpus":4,"discardSavedState":false})");

    // discardSavedState is a permission and not a change, so a set with nothing else counts as
    // empty although it differs from a default one.
    VMSettingsChangeSet permissionOnly = VMSettingsChangeSet::fromJson(Json::parse(R"({"discardSavedState":true})"));
    EXPECT_TRUE(permissionOnly.discardSavedState);
    EXPECT_TRUE(permissionOnly.isEmpty());
    EXPECT_FALSE(VMSettingsChangeSet::fromJson(Json::parse("{}")).discardSavedState);
    EXPECT_NE(permissionOnly, VMSettingsChangeSet {});

    // Values go by position, five numbers and then seven flags. Neighbours differ, so a member
    // read back from the key next to it would break the round trip.
    VMSettingsChangeSet all { 1, 2, 3, 4, 5, true, false, true, false, true, false, true };
    EXPECT_FALSE(all.isEmpty());
    EXPECT_EQ(VMSettingsChangeSet::fromJson(all.toJson()), all);
    // A flag set to false is a change to apply and must not be taken for one that was never set.
    for (auto flag : { &VMSettingsChangeSet::microphone, &VMSettingsChangeSet::retina }) {
        VMSettingsChangeSet one;
        one.*flag = false;
        EXPECT_FALSE(one.isEmpty());
    }
}

TEST(ControlResponse, MembersAndKeyOrder)
{
    EXPECT_EQ(ControlCodec::encode(ControlResponse::failure("No.")), R"({"error":"No.","ok":false})");

    // An empty list is written as [], while a list that was never set leaves no key, so a reader
    // can tell the two apart.
    ControlResponse empty;
    empty.ok = true;
    empty.vms = std::vector<VMSummary> {};
    EXPECT_EQ(ControlCodec::encode(empty), R"({"ok":true,"vms":[]})");

    ControlResponse listed = ControlResponse::success("Started “Dev”.", sampleSummary());
    EXPECT_EQ(ControlCodec::encode(listed),
        R"({"message":"Started “Dev”.","ok":true,"vm":{"cpus":4,"diskGB":64,"headless":false,)"
        R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","memoryMB":8192,"name":"Dev","os":"linux",)"
        R"("path":"/home/a/.local/share/Quillmoor/Library/Dev.quillmoor","state":"running"}})");
    EXPECT_EQ(ControlCodec::decodeResponse(ControlCodec::encode(listed)), listed);

    // Without a size the key is left out. The date is a whole second in UTC and must come back in
    // the same form.
    SnapshotSummary snapshot { "5E3A0F52-7D10-4E65-9C3A-0B1C2D3E4F50", "Before",
        *ISO8601::parse("2026-03-01T10:20:30Z"), std::nullopt };
    EXPECT_EQ(JsonCoding::compact(snapshot.toJson()),
        R"({"createdAt":"2026-03-01T10:20:30Z","id":"5E3A0F52-7D10-4E65-9C3A-0B1C2D3E4F50","name":"Before"})");
    // Too large for 32 bits, so narrowing anywhere on the way out and back would show.
    snapshot.sizeBytes = 5'000'000'000;
    ControlResponse withSnapshots;
    withSnapshots.ok = true;
    withSnapshots.snapshots = std::vector { snapshot };
    withSnapshots.ip = "192.168.64.5";
    EXPECT_EQ(ControlCodec::decodeResponse(ControlCodec::encode(withSnapshots)), withSnapshots);

    ControlResponse forwarded;
    forwarded.ok = true;
    forwarded.ip = "10.0.2.15";
    forwarded.sshHost = "127.0.0.1";
    forwarded.sshPort = 40222;
    // Checked against the literal, against the general writer and by reading it back. The same
    // three checks follow with the alias, whose key sorts between sshHost and sshPort.
    EXPECT_EQ(ControlCodec::encode(forwarded), R"({"ip":"10.0.2.15","ok":true,"sshHost":"127.0.0.1","sshPort":40222})");
    EXPECT_EQ(ControlCodec::encode(forwarded), JsonCoding::compact(forwarded.toJson()));
    EXPECT_EQ(ControlCodec::decodeResponse(ControlCodec::encode(forwarded)), forwarded);
    forwarded.sshHostKeyAlias = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab";
    EXPECT_EQ(ControlCodec::encode(forwarded),
        R"({"ip":"10.0.2.15","ok":true,"sshHost":"127.0.0.1","sshHostKeyAlias":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0123456789ab","sshPort":40222})");
    EXPECT_EQ(ControlCodec::encode(forwarded), JsonCoding::compact(forwarded.toJson()));
    EXPECT_EQ(ControlCodec::decodeResponse(ControlCodec::encode(forwarded)), forwarded);

    // A missing ok, a VM with an unreadable id, an object where a list belongs, and dates that
    // can't be used. A shape error deep inside a list must still surface as ControlCodecError.
    for (const char* bad : { R"({"error":"x"})", R"({"ok":true,"vm":{"id":"nope"}})", R"({"ok":true,"vms":{}})",
             R"({"ok":true,"snapshots":[{"id":"a","name":"b","createdAt":"yesterday"}]})",
             // Beyond what a Date holds: refused rather than wrapped round.
             R"({"ok":true,"snapshots":[{"id":"a","name":"b","createdAt":"4488-03-01T10:20:30Z"}]})" })
        EXPECT_THROW(ControlCodec::decodeResponse(bad), ControlCodecError) << bad;
}

TEST(VMSummary, StateWords)
{
    struct Row {
        VMStatus status;
        const char* word;
    };
    // Several statuses share a word: installing with or without progress, and failed with a busy
    // error. A busy status is named after the state it carries, except that saving reads
    // "suspending".
    const Row rows[] = {
        { VMStatus::installing(0.3), "installing" },
        { VMStatus::installing(std::nullopt), "installing" },
        { VMStatus::installFailed(), "install-failed" },
        { VMStatus::stopped(), "stopped" },
        { VMStatus::suspended(), "suspended" },
        { VMStatus::starting(), "starting" },
        { VMStatus::running(), "running" },
        { VMStatus::paused(), "paused" },
        { VMStatus::failed(), "error" },
        { VMStatus::busy(VMState::stopped), "stopped" },
        { VMStatus::busy(VMState::starting), "starting" },
        { VMStatus::busy(VMState::running), "running" },
        { VMStatus::busy(VMState::pausing), "pausing" },
        { VMStatus::busy(VMState::paused), "paused" },
        { VMStatus::busy(VMState::resuming), "resuming" },
        { VMStatus::busy(VMState::stopping), "stopping" },
        { VMStatus::busy(VMState::saving), "suspending" },
        { VMStatus::busy(VMState::restoring), "restoring" },
        { VMStatus::busy(VMState::error), "error" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(VMSummary::stateWord(row.status), row.word);
}

// Sends awkward texts and extreme numbers through both writers, which must agree byte for byte.
// That includes invalid UTF-8, where the direct writer gives up and the general one produces the
// reply.
TEST(ControlCodec, DirectResponseWriterMatchesTheGeneralWriter)
{
    // Covers escapes, multi-byte text and malformed UTF-8: a stray byte, a cut sequence, an
    // overlong form, a surrogate and a code point above U+10FFFF. The text with a zero byte needs
    // its length of 12 spelled out, or it would end after "nul ". The longest one puts a single
    // escape between two runs of 5000 plain bytes.
    const std::string texts[] = {
        "plain",
        "",
        "quote \" backslash \\ slash / tab \t newline \n return \r bell \x07 escape \x1b del \x7f",
        "Café – 日本語 😀",
        std::string("nul \0 inside", 12),
        "bad \xff byte",
        "cut \xe2\x82",
        "overlong \xc0\xaf",
        "surrogate \xed\xa0\x80",
        "too high \xf4\x90\x80\x80",
        "\"quoted at both ends\"",
        "\\",
        "\x01",
        "é",
        "ends in a byte that can't start \xe2\x82\xac\x80",
        std::string(5000, 'x') + "\n" + std::string(5000, 'y') + "\xc3\xa9",
    };
    for (const std::string& text : texts) {
        VMSummary summary = sampleSummary();
        summary.name = text;
        summary.osVersion = text;
        ControlResponse response = ControlResponse::success(text, summary);
        response.error = text;
        response.ip = text;
        // The second summary is plain, so after a bad text the list ends with a valid element,
        // which must not reset the failure.
        response.vms = std::vector { summary, sampleSummary() };
        response.snapshots = std::vector { SnapshotSummary { text, text, Date {}, 12 } };
        EXPECT_EQ(ControlCodec::encode(response), JsonCoding::compact(response.toJson())) << text;
    }
    // INT64_MIN is the longest number to write and has no positive counterpart, so a writer that
    // negates it first would overflow.
    for (int64_t number : { int64_t(0), int64_t(-1), int64_t(7), INT64_MAX, INT64_MIN }) {
        VMSummary summary = sampleSummary();
        summary.cpus = number;
        summary.memoryMB = number;
        summary.diskGB = number;
        ControlResponse response = ControlResponse::success("numbers", summary);
        response.snapshots = std::vector { SnapshotSummary { "id", "name", Date {}, number } };
        EXPECT_EQ(ControlCodec::encode(response), JsonCoding::compact(response.toJson())) << number;
    }
    ControlResponse bare;
    bare.vms = std::vector<VMSummary> {};
    bare.snapshots = std::vector<SnapshotSummary> {};
    EXPECT_EQ(ControlCodec::encode(bare), JsonCoding::compact(bare.toJson()));
    // The comparison above would also pass if both writers were wrong in the same way, so the text
    // is spelled out too.
    EXPECT_EQ(ControlCodec::encode(bare), R"({"ok":false,"snapshots":[],"vms":[]})");
}

// One cache lives through all the steps, so each reply meets the entries left by those before it
// and the order of the steps is part of the test. The expected bytes come from the encoder without
// a cache.
TEST(ControlCodec, RememberedSummaryBytesMatchAFreshWrite)
{
    // Builds count summaries that differ in id and name. The one at index changed is "stopped"
    // instead of "running", and -1 changes none. Two id bytes hold the index, so ids stay distinct
    // past 255: 300 would give 44 and 1.
    auto listOf = [](int count, int changed) {
        ControlResponse response;
        response.ok = true;
        response.vms = std::vector<VMSummary> {};
        for (int i = 0; i < count; ++i) {
            VMSummary summary = sampleSummary();
            summary.id.bytes[0] = uint8_t(i);
            summary.id.bytes[1] = uint8_t(i >> 8);
            summary.name = "VM " + std::to_string(i);
            if (i == changed)
                summary.state = "stopped";
            response.vms->push_back(summary);
        }
        return response;
    };
    ControlCodec::SummaryBytes cache;
    // "back" undoes the change, so the entry for VM 1 is rewritten twice. "grown" leaves 200
    // entries, and the next list of 2 allows 2 * 2 + 64 = 68, so all but those 2 are dropped. The
    // empty list allows 64, so both stay.
    std::vector<std::pair<const char*, ControlResponse>> steps {
        { "first", listOf(3, -1) },
        { "again", listOf(3, -1) },
        { "one changed", listOf(3, 1) },
        { "back", listOf(3, -1) },
        { "grown", listOf(200, 7) },
        { "shrunk past what is kept", listOf(2, -1) },
        { "empty", listOf(0, -1) },
    };
    // VM 2 was dropped when the list shrank, so its entry is made anew with the bad name. The step
    // after it must replace that entry and its failed flag.
    auto badName = listOf(3, -1);
    (*badName.vms)[2].name = "bad \xff byte";
    steps.emplace_back("invalid UTF-8", badName);
    steps.emplace_back("valid again", listOf(3, -1));
    // The id stays the same while the name and osVersion change, so a lookup that went by id alone
    // would return stale bytes.
    auto renamed = listOf(3, -1);
    (*renamed.vms)[0].name = "Café \"quoted\"";
    (*renamed.vms)[0].osVersion = "12";
    steps.emplace_back("renamed", renamed);
    for (const auto& [step, response] : steps)
        EXPECT_EQ(ControlCodec::encode(response, cache), ControlCodec::encode(response)) << step;
}
