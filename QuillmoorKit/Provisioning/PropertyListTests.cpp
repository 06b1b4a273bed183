#include "Platform/Testing/PeerProgram.h"
#include "QuillmoorKit/Provisioning/PropertyList.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// A binary list of the given objects (each already encoded, references one byte wide).
std::string binaryList(const std::vector<std::string>& objects, uint8_t top = 0)
{
    std::string bytes = "bplist00";
    std::vector<uint8_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(uint8_t(bytes.size()));
        bytes += object;
    }
    size_t table = bytes.size();
    for (uint8_t offset : offsets)
        bytes.push_back(char(offset));
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(objects.size());
    trailer[23] = char(top);
    trailer[31] = char(table);
    return bytes + trailer;
}

}

TEST(PropertyList, ReadsWhatPlistlibWritesInBothEncodings)
{
    if (!PeerProgram::exists("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const char* script = R"(
import plistlib, sys, datetime
value = {"s": "caf\u00e9 \u2603", "i": -5, "big": 2**40, "r": 2.5, "t": True, "f": False, "d": b"\x00\x01",
         "a": [1, "two", {"k": "v"}], "when": datetime.datetime(2024, 5, 6, 7, 8, 9)}
fmt = plistlib.FMT_BINARY if sys.argv[1] == "binary" else plistlib.FMT_XML
sys.stdout.buffer.write(plistlib.dumps(value, fmt=fmt))
)";
    for (const char* format : { "xml", "binary" }) {
        auto written = PeerProgram::run({ "python3", "-c", script, format });
        ASSERT_TRUE(written && written->status == 0);
        PropertyList list = PropertyList::parse(written->output);
        ASSERT_EQ(list.type, PropertyList::Type::dictionary) << format;
        EXPECT_EQ(list.value("s")->text, "caf\u00e9 \u2603") << format;
        EXPECT_EQ(list.value("i")->integer, -5) << format;
        EXPECT_EQ(list.value("big")->integer, int64_t(1) << 40) << format;
        EXPECT_EQ(list.value("r")->real, 2.5) << format;
        EXPECT_TRUE(list.value("t")->boolean);
        EXPECT_FALSE(list.value("f")->boolean);
        EXPECT_EQ(list.value("d")->text, std::string("\0\1", 2)) << format;
        EXPECT_EQ(list.value("when")->type, PropertyList::Type::date);
        ASSERT_EQ(list.value("a")->elements.size(), 3u);
        EXPECT_EQ(list.value("a")->elements[2].value("k")->text, "v");
        EXPECT_EQ(list.value("missing"), nullptr);
    }
}

TEST(PropertyList, RefusesDamagedAndHostileLists)
{
    std::vector<std::string> chain;
    for (int k = 0; k < 40; ++k)
        chain.push_back(std::string { char(0xA2), char(k + 1), char(k + 1) });
    chain.push_back("\x10\x01");
    std::string nestedArrays = "<plist>";
    for (int k = 0; k < 300; ++k)
        nestedArrays.insert(7, "<array>").append("</array>");
    nestedArrays += "</plist>";
    const std::pair<std::string, std::string> cases[] = {
        { "empty", "" },
        { "neither encoding", "{ a = b; }" },
        { "short binary", "bplist00\xd1\x01\x02" },
        { "array holding itself", binaryList({ std::string { char(0xA1), 0 } }) },
        { "shared children doubling 40 times", binaryList(chain) },
        { "reference past the table", binaryList({ std::string { char(0xA1), 9 } }) },
        { "string past its end",
            binaryList({ "\x5F\x10\x7F"
                         "abc" }) },
        { "number key", binaryList({ std::string { char(0xD1), 1, 1 }, "\x10\x01" }) },
        { "top past the objects", binaryList({ "\x09" }, 3) },
        { "XML key without value", "<plist><dict><key>a</key></dict></plist>" },
        { "XML bad integer", "<plist><integer>12x</integer></plist>" },
        { "XML unknown element", "<plist><set/></plist>" },
        { "XML nested too deeply", nestedArrays },
    };
    for (const auto& [label, bytes] : cases)
        EXPECT_THROW(PropertyList::parse(bytes), PropertyListError) << label;
    // A string holding NUL is kept whole, not cut or refused.
    auto withNul = PropertyList::parse(binaryList({ std::string("\x53"
                                                                "a\0b",
        4) }));
    EXPECT_EQ(withNul.text, std::string("a\0b", 3));
}
