#include "QuillmoorKit/Shell/DiagnosticsReport.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(DiagnosticsReport, RedactionTable)
{
    struct Row {
        std::string text;
        std::vector<std::string> names;
        std::string expected;
    } rows[] = {
        { "\u201CDisk.img\u201D is busy", {}, "\u201CDisk.img\u201D is busy" },
        { "\u201Ca.iso\u201D is damaged", {}, "\u201C<file>\u201D is damaged" },
        { "see (~/x/y)", {}, "see (<path>)" },
        { "Lab Server failed; lab too", { "Lab", "Lab Server" }, "<name> failed; <name> too" },
        { "Build Box stopped", { " Build ", "Build Box" }, "<name> stopped" },
        { "open /home/me/VMs/x.img: denied", {}, "open <path> denied" },
        { "\u201C/tmp/a b\u201D and \"/etc/x y\"", {}, "\u201C<path>\u201D and \"<path>\"" },
        { "price $1 \\1", { "$1" }, "price <name> \\1" },
    };
    for (auto& row : rows)
        EXPECT_EQ(DiagnosticsReport::redact(row.text, row.names, "/home/me"), row.expected) << row.text;
    // Home first, then the bare path rule takes the rest.
    EXPECT_EQ(DiagnosticsReport::redact("at /home/me/VMs/Lab", {}, "/home/me"), "at <path>");
    EXPECT_EQ(DiagnosticsReport::redact("/ is root", {}, "/"), "/ is root");
}

// The report promises that VM names and paths are left out: a one-letter name and a relative path
// used to slip through.
TEST(DiagnosticsReport, RedactionKeepsItsPromise)
{
    EXPECT_EQ(DiagnosticsReport::redact("VM X failed to start", { "X" }, "/home/me"), "VM <name> failed to start");
    EXPECT_EQ(DiagnosticsReport::redact("Xylophone x-ray", { "X" }, "/home/me"), "Xylophone <name>-ray");
    EXPECT_EQ(DiagnosticsReport::redact("can't read VMs/Lab/disk.raw now", {}, "/home/me"), "can't read <path> now");
    EXPECT_EQ(DiagnosticsReport::distributionText("ubuntu-24.04"), "ubuntu-24.04");
    EXPECT_EQ(DiagnosticsReport::distributionText("Jane's build"), "custom");
    EXPECT_EQ(DiagnosticsReport::distributionText(""), "custom");
}
