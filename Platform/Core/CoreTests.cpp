/*
 * Calls the platform's small services and compares their results with fixed values or with another
 * program's view of the same data: Python for JSON and UUIDs, date for moments, xdg-user-dir for
 * folders, flock for the instance lock. Tests that write files work in a TemporaryFolder of their
 * own and inspect what is left there. Reads that a FIFO could hold up run inside letsFinish, which
 * must return true. The AppFolders tests alter environment variables shared by the whole process,
 * so they save them first and put them back last.
 */
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Date.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Core/Hex.h"
#include "Platform/Core/InstanceLock.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/LargeBuffer.h"
#include "Platform/Core/MatchCopy.h"
#include "Platform/Core/NumberText.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/CommaDecimalLocale.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qm;

namespace {

// A program that gives no result yields an empty text, so the caller's comparison with the
// expected output fails instead of reading an empty optional.
std::string runCommand(std::vector<std::string> arguments)
{
    auto ran = PeerProgram::output(std::move(arguments));
    return ran ? ran->text : std::string();
}

}

TEST(JsonCoding, PrettyOutputIsSortedUnescapedAndReadByPython)
{
    TemporaryFolder folder;
    // Keys out of order at two levels, a slash, characters outside ASCII and the largest 64-bit
    // integer, which a double would round to 9223372036854775808.
    Json document
        = { { "zeta", 1 }, { "path", "/Users/a/b" }, { "alpha", { { "b", 1 }, { "a", { 1, true, nullptr } } } },
              { "big", int64_t(9223372036854775807) }, { "name", "Café “quoted”" } };
    auto text = JsonCoding::pretty(document);
    // JSON allows a slash to be written with or without a backslash and Python reads both alike,
    // so only a search of the text itself tells them apart.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_LT(text.find("\"alpha\""), text.find("\"big\""));
    EXPECT_LT(text.find("\"path\""), text.find("\"zeta\""));
    FileIO::writeAtomically(folder.path() / "doc.json", text);

    // Python reads it back, checks sorted keys at every level, and prints a canonical form.
    auto script = "import json,sys\n"
                  "def hook(pairs):\n"
                  "    keys=[k for k,_ in pairs]\n"
                  "    assert keys==sorted(keys), keys\n"
                  "    return dict(pairs)\n"
                  "d=json.load(open(sys.argv[1]),object_pairs_hook=hook)\n"
                  "print(json.dumps(d,sort_keys=True,ensure_ascii=False,separators=(',',':')))\n";
    FileIO::writeAtomically(folder.path() / "check.py", script);
    auto output
        = runCommand({ "python3", (folder.path() / "check.py").string(), (folder.path() / "doc.json").string() });
    // Python's print adds the newline. Its separators without spaces and its unescaped characters
    // match the compact form, and a failed assertion in the script ends it before it prints, so
    // unsorted keys fail here as well.
    EXPECT_EQ(output, JsonCoding::compact(document) + "\n");
}

TEST(JsonCoding, RejectsBadSyntaxAndDeepNesting)
{
    EXPECT_THROW(JsonCoding::parse("{\"a\":"), JsonError);
    // A parser that recurses once per bracket could run out of stack here; the depth limit has to
    // turn this into an ordinary JsonError.
    EXPECT_THROW(JsonCoding::parse(std::string(100000, '[')), JsonError);
    // Balanced, so only its depth can be at fault: 200 levels pass under the default limit and
    // fail under 100. Exactly 100 levels pass under 100, so the limit is the deepest level still
    // allowed.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_NO_THROW(JsonCoding::parse(deep));
    EXPECT_THROW(JsonCoding::parse(deep, 100), JsonError);
    EXPECT_NO_THROW(JsonCoding::parse(std::string(100, '[') + std::string(100, ']'), 100));
}

// The depth guard costs one pass over the text: a long flat array parses in about the time of a
// parse without it (the parser's own callback took seconds per hundred thousand entries).
TEST(JsonCoding, GuardsDepthInLinearTime)
{
    std::string text = "[";
    for (int index = 0; index < 200000; ++index)
        text += (index ? ",{\"a\":" : "{\"a\":") + std::to_string(index) + "}";
    text += "]";
    // A steady clock isn't moved by changes to the system time, which could otherwise spoil the
    // measurement.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(JsonCoding::parse(text).size(), 200000u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Brackets inside strings, escaped quotes among them, don't count; the nesting around them does.
    std::string quoted = "[\"\\\"[[[[\", \"]]]\"]";
    // If the escaped quote were taken for the end of the string, the four brackets after it would
    // count and the depth would reach 5. Only the outer array counts, so a limit of 1 is enough.
    EXPECT_EQ(JsonCoding::parse(quoted, 1), Json::array({ "\"[[[[", "]]]" }));
    EXPECT_THROW(JsonCoding::parse("[[\"[\"]]", 1), JsonError);
    EXPECT_NO_THROW(JsonCoding::parse("[[\"[\"]]", 2));
    // The outer object is level 1, the array under "a" level 2 and the object in it level 3.
    // Closing brackets lower the count again, so the array under "b" is back at level 2.
    EXPECT_NO_THROW(JsonCoding::parse("{\"a\":[{}],\"b\":[]}", 3));
    EXPECT_THROW(JsonCoding::parse("{\"a\":[{}],\"b\":[]}", 2), JsonError);
}

TEST(JsonCoding, NothingButWhitespaceMayFollowTheDocument)
{
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes and what follows them. A plain literal would end at the
    // first one, leaving the valid document {"a":1} in place of the text to be refused.
    for (std::string text : { "{\"a\":1}\0"s, "{\"a\":1}\0garbage"s, "{\"a\":1} \0 {}"s, "[1,2]\0]"s, "\"x\"\0"s,
             "{\"a\":\"b\0c\"}"s, "{\"a\":1} x"s, "{} {}"s }) {
        try {
            JsonCoding::parse(text);
            ADD_FAILURE() << "accepted " << testing::PrintToString(text);
        } catch (const JsonError& error) {
            // The start of the message is fixed as well as the type, so callers may show it as it
            // stands.
            EXPECT_TRUE(std::string(error.what()).starts_with("The data isn't valid JSON")) << error.what();
        }
    }
    // Space, newline, tab and carriage return are the four characters JSON counts as white space.
    EXPECT_EQ(JsonCoding::parse("{\"a\":1} \n\t\r\n"), Json({ { "a", 1 } }));
    EXPECT_EQ(JsonCoding::parse("\n 7 \n"), Json(7));
}

TEST(LargeBuffer, GrowingKeepsTheBytesAndZeroesTheRest)
{
    std::vector<uint8_t> bytes { 1, 2, 3 };
    // Small, then past the size where huge pages are asked for, then shrinking and growing in place.
    for (size_t size : { size_t(100), size_t(24) << 20, size_t(10), size_t(20) << 20 }) {
        // On growing, the old size is kept; on shrinking, the new one. From 100 bytes to 24 MiB
        // the first 100 must survive, from 24 MiB to 10 only the first 10.
        const size_t kept = std::min(bytes.size(), size);
        std::vector<uint8_t> before(bytes.begin(), bytes.begin() + long(kept));
        resizeLargeBuffer(bytes, size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes.begin()));
        EXPECT_TRUE(std::all_of(bytes.begin() + long(kept), bytes.end(), [](uint8_t b) { return b == 0; }));
        // Leaves no zeros behind, so stale bytes show up later: after the cut from 24 MiB to 10,
        // growing to 20 MiB must give ten sevens and then zeros, though the old storage held
        // sevens further on.
        std::fill(bytes.begin(), bytes.end(), uint8_t(7));
    }
}

TEST(MatchCopy, RepeatsTheSourceAtEveryDistanceAndStaysWithinItsOvershoot)
{
    // Every path: distance 1, below 8, 8 to 15, 16 to 63 (read from the pattern) and 64 on, each
    // with lengths either side of the unrolled first chunks. The storage ends exactly where the
    // overshoot does, so a write past it is an overflow under the sanitizer.
    std::vector<size_t> distances;
    // Runs across the borders at 8, 16 and 64, so the distances on both sides of each are covered.
    for (size_t d = 1; d <= 80; ++d)
        distances.push_back(d);
    for (size_t d : { 127, 128, 129, 4096, 32768 })
        distances.push_back(d);
    for (size_t distance : distances) {
        for (size_t length : { 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 41, 47, 48, 49, 64, 65, 100, 257, 258 }) {
            std::vector<uint8_t> bytes(distance + length + MatchCopy::overshoot);
            // As 131 is odd, the values repeat only after 256 bytes (7, 138, 13 and so on). A copy
            // that starts from a slightly wrong place therefore gives different bytes.
            for (size_t i = 0; i < distance; ++i)
                bytes[i] = uint8_t(i * 131 + 7);
            std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + long(distance + length));
            // The plain definition of a match: one byte at a time, in order, reading bytes just
            // written when the length exceeds the distance. Distance 2 and length 5 after 7, 138
            // gives 7, 138, 7, 138, 7.
            for (size_t i = distance; i < expected.size(); ++i)
                expected[i] = expected[i - distance];
            MatchCopy::copyMatch(bytes.data() + distance, distance, length);
            // Compares only up to the end of the match, since the overshoot bytes after it may
            // hold anything. The distance bytes in front are included and must be unchanged.
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()))
                << "distance " << distance << " length " << length;
        }
    }
}

TEST(NumberText, SameTextsWhateverTheLocale)
{
    CommaDecimalLocale comma;
    // Without the locale the checks below would pass under a decimal point and prove nothing, so
    // the test is skipped rather than passed.
    if (!comma.isActive())
        GTEST_SKIP() << "localedef or Debian's locales package is missing: can't make a locale with a decimal comma";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5"); // the locale is in force

    EXPECT_EQ(NumberText::fixed(1.5, 1), "1.5");
    EXPECT_EQ(NumberText::fixed(0.25, 1), "0.2"); // as printf rounds: ties to even on the exact binary value
    EXPECT_EQ(NumberText::fixed(2.0 / 3, 2), "0.67");
    EXPECT_EQ(NumberText::fixed(1234567.0, 0), "1234567");
    // No tie, unlike 0.25: the double nearest to 0.05 is slightly larger than 0.05, so the value
    // rounds away from zero.
    EXPECT_EQ(NumberText::fixed(-0.05, 1), "-0.1");
    // 301 digits, the point and one decimal make 303 characters, so the text can't be built in a
    // small fixed buffer.
    EXPECT_EQ(NumberText::fixed(1e300, 1).size(), 303u);
    // 17 significant digits are enough to tell any two doubles apart, which is why 0.1 shows its
    // inexact binary value here while 2.5 stays short.
    EXPECT_EQ(NumberText::general(0.1, 17), "0.10000000000000001");
    EXPECT_EQ(NumberText::general(1e20, 17), "1e+20");
    EXPECT_EQ(NumberText::general(2.5, 17), "2.5");

    // One side of the point may be empty, but not both: ".5" and "2." are numbers, "." is not.
    EXPECT_EQ(NumberText::parseDecimal("1.5"), 1.5);
    EXPECT_EQ(NumberText::parseDecimal(".5"), 0.5);
    EXPECT_EQ(NumberText::parseDecimal("2."), 2.0);
    EXPECT_EQ(NumberText::parseDecimal("12"), 12.0);
    // strtod would accept many of these: signs, exponents, a leading space, hexadecimal, inf and
    // nan, and in this locale the comma too. The parser must refuse them whole instead of stopping
    // at the first odd character.
    for (const char* bad : { "", ".", "1,5", "1.2.3", "-1", "+1", "1e3", " 1", "0x10", "inf", "nan" })
        EXPECT_EQ(NumberText::parseDecimal(bad), std::nullopt) << bad;
}

TEST(FileSystem, ProbingForClonesLeavesNoNameInTheFolder)
{
    TemporaryFolder folder;
    // Non-blocking, because the expected outcome is that no event arrives; a blocking read would
    // then wait forever.
    FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.isOpen());
    // Entries coming and going; an unnamed file's own opens and writes are no entry of the folder.
    ASSERT_GE(::inotify_add_watch(
                  watch.get(), folder.path().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB),
        0);
    // The watch must be in place before this call, or a name made and removed again would go
    // unseen. Yes and no are both good answers here, as that depends on the file system; only no
    // answer fails.
    auto answer = FileSystem::supportsCloning(folder.path());
    EXPECT_TRUE(answer.has_value()); // the test folder's file system makes unnamed files
    // The kernel writes inotify_event records into the buffer, so it needs their alignment.
    alignas(inotify_event) char buffer[4096];
    ssize_t length = ::read(watch.get(), buffer, sizeof buffer);
    // With nothing queued the read fails at once. A positive length would mean that an entry was
    // created, deleted, moved or had its attributes changed, even if nothing of it is left.
    EXPECT_LT(length, 0) << "the probe showed in the folder";
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // A folder that can't be probed gives no answer, which callers can tell from a plain no.
    EXPECT_EQ(FileSystem::supportsCloning(folder.path() / "missing"), std::nullopt);
}

TEST(JsonCoding, IntegerMembersOnlyWhenTheyFit)
{
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Values outside the 64-bit range
    // give none: 9223372036854775808 is one too many, and -1e19 lies below the minimum of about
    // -9.22e18. Converting such a double to an integer without a range check would be undefined
    // behaviour. Text that looks like a number, a missing member and a document that isn't an
    // object give none too.
    const struct {
        const char* document;
        std::optional<int64_t> expected;
    } cases[] = {
        { R"({"n": 42})", 42 },
        { R"({"n": -7})", -7 },
        { R"({"n": 9223372036854775807})", INT64_MAX },
        { R"({"n": 9223372036854775808})", std::nullopt },
        { R"({"n": 2.9})", 2 },
        { R"({"n": -2.9})", -2 },
        { R"({"n": 1e300})", std::nullopt },
        { R"({"n": -1e19})", std::nullopt },
        { R"({"n": "42"})", std::nullopt },
        { R"({"m": 42})", std::nullopt },
        { R"([42])", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonCoding::integerMember(JsonCoding::parse(c.document), "n"), c.expected) << c.document;
}

TEST(ISO8601, FormatsWholeSecondsInUTCAndParsesOffsets)
{
    // With 999 ms on top, rounding to the nearest second would print 17; the fraction must be
    // dropped.
    Date epochPlus = Date(std::chrono::seconds(1798783516)) + std::chrono::milliseconds(999);
    EXPECT_EQ(ISO8601::format(epochPlus), "2027-01-01T06:05:16Z");
    EXPECT_EQ(ISO8601::parse("2027-01-01T06:05:16Z"), wholeSeconds(epochPlus));
    // An offset is how far local time is ahead of UTC, so it is taken away: 07:05:16 less one hour
    // is 06:05:16, and 01:05:16 with -0500 gains five hours to the same moment.
    EXPECT_EQ(ISO8601::parse("2027-01-01T07:05:16+01:00"), wholeSeconds(epochPlus));
    EXPECT_EQ(ISO8601::parse("2027-01-01T01:05:16-0500"), wholeSeconds(epochPlus));
    // A moment before 1970 has a negative count and must still come out as a proper time of day.
    EXPECT_EQ(ISO8601::format(Date(std::chrono::seconds(-1))), "1969-12-31T23:59:59Z");
    // Refused here are fractions, a space for the T, days and months that don't exist, a missing
    // zone, a one-digit offset hour, and years beyond the clock's range.
    for (auto bad : { "2027-01-01T06:05:16.5Z", "2027-01-01 06:05:16Z", "2027-02-30T00:00:00Z", "2027-01-01T06:05:16",
             "", "2027-13-01T00:00:00Z", "2027-01-01T06:05:16+1:00", "2263-01-01T00:00:00Z", "1600-01-01T00:00:00Z" })
        EXPECT_FALSE(ISO8601::parse(bad)) << bad;

    // The system's date tool agrees on the moment.
    auto seconds = runCommand({ "date", "-u", "-d", "2027-01-01T06:05:16Z", "+%s" });
    EXPECT_EQ(seconds, "1798783516\n");
}

TEST(UUID, RandomVersion4TextRoundTripsAndPythonAgrees)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = UUID::random();
        auto text = id.text();
        // Index 14 opens the third group (8 digits, dash, 4 digits, dash) and holds the version.
        // Index 19 opens the fourth; its top two bits are 1 and 0, which leaves 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(std::string("89AB").find(text[19]) != std::string::npos);
        EXPECT_EQ(UUID::parse(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    // Either letter case is read, but the text written is upper case, so texts from elsewhere
    // should be compared after parsing.
    auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto python = runCommand({ "python3", "-c", "import uuid; print(str(uuid.UUID('" + id->text() + "')).upper())" });
    EXPECT_EQ(python, id->text() + "\n");
    for (auto bad : { "", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "E621E1F8+C36C-495A-93FC-0C247A3E6E5F" })
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

TEST(Hex, DigitValuesAndPercentDecoding)
{
    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('9'), 9);
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    // Mostly the direct neighbours of the three digit ranges, such as '/' before '0' and ':' after
    // '9', where a comparison off by one would show.
    for (char c : { 'g', 'G', '/', ':', '@', '`', ' ', '\0' })
        EXPECT_EQ(hexDigitValue(c), -1) << int(c);

    // A plus stays a plus: this is plain percent decoding, not the form encoding in which it means
    // a space.
    EXPECT_EQ(percentDecoded("a%20b+c%2fd%2F"), "a b+c/d/");
    // The result may contain zero bytes, so its length has to come from the string and not from a
    // terminator.
    EXPECT_EQ(percentDecoded("%00"), std::string(1, '\0'));
    // An escape cut off by the end of the text is refused like one with a wrong digit; the decoder
    // must not look past the end for the missing digits.
    for (auto broken : { "%", "%4", "ab%4", "%zz", "%4g" })
        EXPECT_EQ(percentDecoded(broken), std::nullopt) << broken;
}

TEST(FileIO, AtomicWriteReplacesLeavesNoTemporaryAndKeepsMode)
{
    TemporaryFolder folder;
    auto path = folder.path() / "Config.json";
    FileIO::writeAtomically(path, "one");
    // The file already exists, so this write must both replace the content and leave the mode
    // asked for.
    FileIO::writeAtomically(path, "two", 0600);
    EXPECT_EQ(FileIO::read(path), "two");
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // One entry means that the two writes left nothing beside the file itself.
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    try {
        // The folder above the file isn't created for the caller. The error carries errno as its
        // code and names the step that failed in its text.
        FileIO::writeAtomically(folder.path() / "missing" / "x", "data");
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(e.text(), "open failed: No such file or directory.");
    }
    EXPECT_THROW(FileIO::read(folder.path()), FileError);
    // The file holds three bytes. Going over the limit is an error, never a shortened result.
    EXPECT_THROW(FileIO::read(path, 2), FileError);
}

// What another program can plant where a file is expected is refused at once, never waited on
// nor read without end.
TEST(FileIO, ReadRefusesWhatIsntARegularFileWithoutWaiting)
{
    TemporaryFolder folder;
    // Opening a FIFO for reading normally waits until somebody opens it for writing, which nobody
    // may ever do.
    PlantedFIFO fifo(folder.path() / "Config.json");
    ASSERT_TRUE(fifo.made());
    std::filesystem::create_symlink(fifo.path(), folder.path() / "link");
    // A link is judged by what it leads to, while the message names the link. /dev/zero never
    // ends, and /dev/null would otherwise pass for an empty file.
    std::vector<std::filesystem::path> planted { fifo.path(), folder.path() / "link", "/dev/zero", "/dev/null" };
    for (const auto& path : planted) {
        std::string message;
        EXPECT_TRUE(fifo.letsFinish([&] {
            try {
                FileIO::read(path, 1 << 20);
            } catch (const FileError& error) {
                message = error.text();
            }
        })) << path;
        EXPECT_EQ(message, "read failed: " + path.filename().string() + " isn't a regular file.") << path;
    }
    // Files of /proc announce no size and still read whole.
    EXPECT_NE(FileIO::read("/proc/self/status").find("Name:"), std::string::npos);
}

// A caller that has just looked at the file (a scan stamping it) hands over that look: a look at
// anything but a regular file refuses before opening, and what is opened is checked again.
TEST(FileIO, ReadAfterALookTrustsTheLookAndChecksWhatOpened)
{
    TemporaryFolder folder;
    auto path = folder.path() / "Config.json";
    FileIO::writeAtomically(path, "settings");
    struct stat looked {
    }, folderLook {};
    ASSERT_EQ(::stat(path.c_str(), &looked), 0);
    ASSERT_EQ(::stat(folder.path().c_str(), &folderLook), 0);
    EXPECT_EQ(FileIO::read(path, looked), "settings");
    // The content is 8 bytes long: a limit of 8 lets it through and 7 doesn't.
    EXPECT_EQ(FileIO::read(path, looked, 8), "settings");
    EXPECT_THROW(FileIO::read(path, looked, 7), FileError);
    // The path still names a good file, so this refusal comes from the look alone.
    EXPECT_THROW(FileIO::read(path, folderLook), FileError);
    // Larger than the look's size and than the first read's room.
    FileIO::writeAtomically(path, std::string(100000, 'x'));
    // The look still says 8 bytes, so its size can serve only as a hint; reading must go on until
    // the end of the file.
    EXPECT_EQ(FileIO::read(path, looked), std::string(100000, 'x'));
    // A relative path is taken from the folder given.
    FileDescriptor from(::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(from.isOpen());
    EXPECT_EQ(FileIO::read("Config.json", looked, size_t(1) << 20, from.get()), std::string(100000, 'x'));

    PlantedFIFO fifo(folder.path() / "Planted.json");
    ASSERT_TRUE(fifo.made());
    std::string message;
    EXPECT_TRUE(fifo.letsFinish([&] {
        try {
            // The look describes a regular file and gets past the first check. Only the check
            // after opening can catch the FIFO, and the opening itself mustn't wait for a writer.
            FileIO::read(fifo.path(), looked);
        } catch (const FileError& error) {
            message = error.text();
        }
    }));
    EXPECT_EQ(message, "read failed: Planted.json isn't a regular file.");
}

TEST(AppFolders, FollowXDGVariablesAndFallBackToHome)
{
    struct Saved {
        std::string name;
        // Empty means the variable wasn't set, which must be restored with unsetenv; setting it to
        // an empty text would be a different state.
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (auto name : { "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" }) {
        const char* value = std::getenv(name);
        saved.push_back({ name, value ? std::optional<std::string>(value) : std::nullopt });
    }
    ::setenv("HOME", "/home/ada", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AppFolders::quillmoorSupport(), "/data/Quillmoor");
    // The cache variable holds a relative path, which is ignored as if unset, so the folder comes
    // from HOME like the configuration folder below.
    EXPECT_EQ(AppFolders::quillmoorCaches(), "/home/ada/.cache/Quillmoor");
    EXPECT_EQ(AppFolders::quillmoorConfiguration(), "/home/ada/.config/Quillmoor");
    // Reached even when a check above fails, because EXPECT carries on. An ASSERT there would
    // return early and leave the false HOME to later tests.
    for (auto& entry : saved) {
        if (entry.value)
            ::setenv(entry.name.c_str(), entry.value->c_str(), 1);
        else
            ::unsetenv(entry.name.c_str());
    }
}

TEST(AppFolders, PicturesFollowUserDirsAsXdgUserDirReadsThem)
{
    TemporaryFolder folder;
    auto home = folder.path() / "home";
    auto config = folder.path() / "config";
    // Only the configuration folder is made. The home folder stays missing, so the answers are
    // paths taken from text, not folders found on disk.
    std::filesystem::create_directories(config);
    std::optional<std::string> savedHome, savedConfig;
    if (const char* value = std::getenv("HOME"))
        savedHome = value;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"))
        savedConfig = value;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    struct Case {
        std::string file;
        std::filesystem::path reads;
    };
    // Among the rules covered: escaped quotes inside the value are unescaped, the last of several
    // lines wins, and $HOME may stand alone.
    const std::vector<Case> cases {
        { "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
            home / "Bilder" },
        { "XDG_PICTURES_DIR=\"/srv/shots\"\n", "/srv/shots" },
        { "XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", home / "My \"Shots\"" },
        { "XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"$HOME/New\"\n", home / "New" },
        { "XDG_PICTURES_DIR=\"$HOME\"\n", home },
        // Lines that name another folder, or no folder at all, leave the default.
        { "XDG_PICTURES_DIRS=\"$HOME/Wrong\"\nXDG_PICTURES_DIR=relative\nXDG_PICTURES_DIR=\"unclosed\n",
            home / "Pictures" },
        { "", home / "Pictures" },
    };
    for (const auto& test : cases) {
        FileIO::writeAtomically(config / "user-dirs.dirs", test.file);
        // The variables stay the same from turn to turn and only the file changes, so an answer
        // remembered from an earlier call would fail here.
        EXPECT_EQ(AppFolders::pictures(), test.reads) << test.file;
        // Where the file names the folder, the desktop's own reader agrees.
        if (test.reads != home / "Pictures") {
            auto peer = PeerProgram::output({ "xdg-user-dir", "PICTURES" });
            if (!peer)
                ADD_FAILURE() << "xdg-user-dir is missing (Debian package xdg-user-dirs)";
            else
                EXPECT_EQ(peer->text, test.reads.string() + "\n") << test.file;
        }
    }
    // The videos folder, where recordings go, is read the same way.
    FileIO::writeAtomically(
        config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(AppFolders::videos(), home / "Filme");
    if (auto peer = PeerProgram::output({ "xdg-user-dir", "VIDEOS" })) {
        EXPECT_EQ(peer->text, (home / "Filme").string() + "\n");
    }
    FileIO::writeAtomically(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(AppFolders::videos(), home / "Videos");
    std::filesystem::remove(config / "user-dirs.dirs");
    EXPECT_EQ(AppFolders::pictures(), home / "Pictures");
    EXPECT_EQ(AppFolders::videos(), home / "Videos");
    // Far larger than the desktop ever writes, or not a file at all: the default, at once.
    FileIO::writeAtomically(
        config / "user-dirs.dirs", std::string(size_t(2) << 20, '#') + "\nXDG_PICTURES_DIR=\"$HOME/Huge\"\n");
    // The oversized file does contain a well-formed line after 2 MiB of comment; a reader without
    // a bound would answer Huge.
    EXPECT_EQ(AppFolders::pictures(), home / "Pictures");
    // The name has to be free before a FIFO can be made there.
    std::filesystem::remove(config / "user-dirs.dirs");
    PlantedFIFO fifo(config / "user-dirs.dirs");
    EXPECT_TRUE(fifo.made());
    std::filesystem::path read;
    EXPECT_TRUE(fifo.letsFinish([&] { read = AppFolders::pictures(); }));
    EXPECT_EQ(read, home / "Pictures");
    savedHome ? ::setenv("HOME", savedHome->c_str(), 1) : ::unsetenv("HOME");
    savedConfig ? ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

TEST(FilePreferences, PersistsAndNeverOverwritesANewerOrUnreadableFile)
{
    TemporaryFolder folder;
    // The folder "sub" doesn't exist yet; the store has to create it before it can write.
    auto file = folder.path() / "sub" / "Preferences.json";
    {
        // No flush is called in this block. Destroying the object at its end must get the pending
        // changes onto the disk before the next object reads the file.
        FilePreferences preferences(file);
        EXPECT_TRUE(preferences.boolValue("energy.keepAwake", true));
        preferences.setValue("energy.keepAwake", false);
        preferences.setValue("drives.recentDiscs", Json::array({ "/a.iso" }));
        preferences.remove("drives.recentDiscs");
    }
    FilePreferences reread(file);
    EXPECT_FALSE(reread.boolValue("energy.keepAwake", true));
    EXPECT_FALSE(reread.value("drives.recentDiscs"));

    for (std::string stored : { std::string(R"({"_schemaVersion": 99, "a": 1})"), std::string("{not json") }) {
        FileIO::writeAtomically(file, stored);
        FilePreferences preferences(file);
        preferences.setValue("b", 2);
        // Changes still work in memory for the life of the object, while the stored text stays as
        // it was, byte for byte.
        EXPECT_EQ(preferences.value("b"), Json(2));
        EXPECT_EQ(FileIO::read(file), stored);
    }
}

// Setting what is already stored touches nothing on disk, and a burst of changes is written behind
// the caller's back in few writes, the last value winning; flush() returns once it is on disk.
TEST(FilePreferences, WritesOnlyChangesAndCoalescesThemOffTheCaller)
{
    TemporaryFolder folder;
    auto file = folder.path() / "Preferences.json";
    FilePreferences preferences(file);
    preferences.setValue("library.layout", "grid");
    preferences.flush();
    ASSERT_TRUE(std::filesystem::exists(file));
    // With the file gone, any later write would make it reappear, which is how the unchanged value
    // is shown to cause none.
    std::filesystem::remove(file);
    preferences.setValue("library.layout", "grid");
    preferences.remove("not.there");
    preferences.flush();
    EXPECT_FALSE(std::filesystem::exists(file)) << "an unchanged value was written again";

    for (int step = 0; step < 500; ++step)
        preferences.setValue("library.count", step);
    preferences.flush();
    // New objects read the file, so these values come from the disk and not from the memory of the
    // one that set them. The layout was last written before the file was deleted, so its return
    // shows that the later write put out the unchanged values as well.
    EXPECT_EQ(FilePreferences(file).value("library.count"), Json(499));
    EXPECT_EQ(FilePreferences(file).value("library.layout"), Json("grid"));
}

TEST(InstanceLock, OneHolderPerUserUntilReleased)
{
    TemporaryFolder folder;
    auto file = folder.path() / "run" / "instance.lock";
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first);
    // The lock must exclude a second holder within the same process too, which fcntl's per-process
    // record locks wouldn't do.
    EXPECT_FALSE(InstanceLock::acquire(file)) << "a second holder in this process";
    // Another process (util-linux flock) sees the lock too.
    const std::vector<std::string> other { "flock", "-n", file.string(), "true" };
    // With -n, flock fails at once instead of waiting. The zero status after the release shows
    // that the program can run, so a missing flock can't pass for a held lock.
    EXPECT_NE(PeerProgram::status(other), 0);
    first.reset();
    EXPECT_EQ(PeerProgram::status(other), 0);
    EXPECT_TRUE(InstanceLock::acquire(file));
}

// Asking whether the lock is held sees a holder in this process or another, and takes nothing:
// a launch right after the question still gets the lock.
TEST(InstanceLock, AskingWhetherItIsHeldTakesNothing)
{
    TemporaryFolder folder;
    auto file = folder.path() / "run" / "instance.lock";
    EXPECT_FALSE(InstanceLock::isHeld(file)) << "no lock file yet";
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first);
    EXPECT_TRUE(InstanceLock::isHeld(file));
    first.reset();
    EXPECT_FALSE(InstanceLock::isHeld(file));
    // The lock taken here is a temporary that is dropped at once, which leaves it free for the
    // child below.
    ASSERT_TRUE(InstanceLock::acquire(file)) << "the question kept the lock";

    // The child reports on the first pipe whether it got the lock, then waits on the second until
    // the parent closes its end.
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child first closes its copy of the write end it waits on. While that copy stayed open,
    // its read could never see the end of the pipe, and the parent would wait for it in waitpid
    // forever. It leaves by _exit, so it runs neither the remaining tests nor the destructor of
    // the temporary folder.
    if (child == 0) {
        ::close(release[1]);
        auto lock = InstanceLock::acquire(file);
        char byte = lock ? 'y' : 'n';
        (void)!::write(held[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    char byte = 0;
    // Waits for the child's report, so the questions below come after its attempt. The parent has
    // closed its own write end, so a child that dies early gives 0 here instead of a hang.
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(InstanceLock::isHeld(file)) << "another process's lock";
    EXPECT_FALSE(InstanceLock::acquire(file));
    ::close(release[1]);
    ::close(held[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child never released the lock itself; the kernel drops it when the process ends. Hence
    // waitpid comes before this question.
    EXPECT_FALSE(InstanceLock::isHeld(file));
}

// What was planted at the lock's name is never followed nor trusted: a real lock takes its place,
// at once, and holds against other holders.
TEST(InstanceLock, APlantedNameIsReplacedNotFollowed)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        // Puts the obstacle at the lock's path; the second path is a place beside it for a link to
        // point to.
        std::function<void(const std::filesystem::path& at, const std::filesystem::path& aside)> plant;
        bool needsAnotherUser = false;
    };
    const Case cases[] = {
        { "a link to nowhere", [](auto& at, auto& aside) { std::filesystem::create_symlink(aside, at); } },
        { "a link to a file of ours",
            [](auto& at, auto& aside) {
                FileIO::writeAtomically(aside, "keep");
                std::filesystem::create_symlink(aside, at);
            } },
        { "a FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); } },
        { "another user's file",
            [](auto& at, auto&) {
                FileIO::writeAtomically(at, "theirs", 0666);
                ASSERT_TRUE(qm::AnotherUser::give(at));
            },
            true },
    };
    int index = 0;
    const bool haveAnotherUser = qm::AnotherUser::available();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Leaves out this one case; GTEST_SKIP would end the test and lose the others.
        if (test.needsAnotherUser && !haveAnotherUser) {
            std::printf("skipped \"%s\": %s\n", test.name, qm::AnotherUser::missing);
            continue;
        }
        auto run = folder.path() / std::to_string(index++);
        std::filesystem::create_directories(run);
        auto file = run / "instance.lock";
        auto aside = run / "aside";
        test.plant(file, aside);
        // Noted before the lock is taken. Opening a dangling link with O_CREAT would create its
        // target, so a target that wasn't there must still be missing afterwards, and one that was
        // must keep its content.
        bool hadAside = std::filesystem::exists(aside);

        auto lock = InstanceLock::acquire(file);
        ASSERT_TRUE(lock);
        struct stat info { };
        // lstat looks at the name itself; stat would follow a link left in place and report on its
        // target.
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(InstanceLock::acquire(file));
        EXPECT_NE(PeerProgram::status({ "flock", "-n", file.string(), "true" }), 0);
        EXPECT_EQ(std::filesystem::exists(aside), hadAside);
        if (hadAside) {
            EXPECT_EQ(FileIO::read(aside), "keep");
        }
    }
}
