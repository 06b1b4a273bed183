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

namespace {

DiagnosticsReport::Machine machine(const std::string& name, GuestOS guest, int64_t memoryMB, int64_t snapshots)
{
    VMSpec spec { name, guest, CPUArch::x86_64, 1, memoryMB, 20 };
    DiagnosticsReport::Machine result { VMConfig(UUID::random(), spec, DisplaySettings { 1280, 800, 144 }), "Stopped",
        false, snapshots, std::nullopt };
    return result;
}

}

TEST(DiagnosticsReport, RenderHeaderBlocksAndOneTrailingLineFeed)
{
    DiagnosticsReport::Host host { "1.2 (7)", "Debian GNU/Linux 12, kernel 6.1", "Ryzen 7", 1, 17179869184ull,
        std::nullopt, std::nullopt, { { "Windows engine", "installed" } } };
    // Just before midnight in UTC, which is already the next day in many zones.
    Date date
        = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + std::chrono::hours(23) + std::chrono::minutes(59);
    EXPECT_EQ(DiagnosticsReport::render(host, {}, date, "/home/me"),
        "Quillmoor 1.2 (7)\nDebian GNU/Linux 12, kernel 6.1\nRyzen 7, 1 core, 16 GB memory\n"
        "Windows engine: installed\nReport made: 2026-12-17\n\nNo VMs.\n");

    host.freeBytes = 5'000'000'000;
    auto small = machine("Lab", GuestOS::linux, 512, 0);
    small.config.osVersion = "Lab 24.04 from /home/me/isos";
    small.config.distributionID = "Jane's";
    small.config.sharedFolders.resize(1);
    auto mac = machine("M", GuestOS::macOS, 1536, 1);
    mac.engine = "QEMU";
    mac.hasSavedState = true;
    auto text = DiagnosticsReport::render(host, { small, mac }, date, "/home/me");
    EXPECT_NE(text.find("Library disk: 5 GB free\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVM 1: Linux <name> 24.04 from <path> (custom)\n  x86_64, 1 core, 512 MB memory, 20 GB disk\n"
                        "  State: Stopped, 0 snapshots\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("  Sharing: clipboard on, 1 shared folder\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Rosetta"), std::string::npos) << text;
    small.config.rosetta = true;
    EXPECT_NE(DiagnosticsReport::render(host, { small }, date, "/home/me").find("1 shared folder, Rosetta on\n"),
        std::string::npos);
    EXPECT_NE(text.find("\nVM 2: macOS\n  x86_64, 1 core, 1.5 GB memory, 20 GB disk\n  Engine: QEMU\n"
                        "  State: Stopped, suspended state saved, 1 snapshot\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("serial console off, input mac\n"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
}

TEST(DiagnosticsReport, MailLinkEncodesThePlusOfTheVersion)
{
    auto url = DiagnosticsReport::mailURL("1.2+3");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind(std::string("mailto:") + DiagnosticsReport::supportAddress + "?subject=", 0), 0u);
    EXPECT_NE(url->find("Quillmoor%20problem%20report%20(1.2%2B3)"), std::string::npos) << *url;
    EXPECT_NE(url->find("&body=What%20happened,%20and%20what%20did%20you%20expect?%0A%0A%0A%0A"
                        "Diagnostics%20(paste%20from%20the%20clipboard):%0A%0A"),
        std::string::npos)
        << *url;
    EXPECT_EQ(url->find('+'), std::string::npos);
    EXPECT_EQ(DiagnosticsReport::mailURL("1&x=y")->find("&x="), std::string::npos);
}
