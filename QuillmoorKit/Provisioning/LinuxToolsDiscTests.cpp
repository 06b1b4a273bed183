#include "Platform/Core/FileIO.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "QuillmoorKit/Provisioning/PeerTool.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

using namespace qm;
namespace fs = std::filesystem;

namespace {

void writePayload(const fs::path& folder, const std::string& version = "1.0.0\n")
{
    fs::create_directories(folder);
    for (const auto& name : LinuxAgentPayload::fileNames())
        FileIO::writeAtomically(folder / name, "contents of " + name + "\n");
    if (!version.empty())
        FileIO::writeAtomically(folder / "VERSION", version);
    FileIO::writeAtomically(folder / "notes.txt", "not part of it");
}

}

TEST(LinuxToolsDisc, LoadsExactlyTheSixFilesAndTheVersion)
{
    TemporaryFolder folder;
    writePayload(folder.path());
    auto payload = LinuxAgentPayload::load(folder.path());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->files.size(), 6u);
    EXPECT_FALSE(payload->files.count("notes.txt"));
    EXPECT_EQ(payload->version, "1.0.0");
    EXPECT_EQ(LinuxToolsDisc::fileName(payload->version), "QuillmoorLinuxTools-1.0.0.iso");

    FileIO::writeAtomically(folder.path() / "VERSION", " \n\n");
    EXPECT_EQ(LinuxAgentPayload::load(folder.path())->version, std::nullopt);
    fs::remove(folder.path() / "VERSION");
    EXPECT_EQ(LinuxAgentPayload::load(folder.path())->version, std::nullopt);
    EXPECT_EQ(LinuxToolsDisc::fileName(std::nullopt), "QuillmoorLinuxTools-0.iso");

    FileIO::writeAtomically(folder.path() / "quillmoor-agent.openrc", "");
    EXPECT_FALSE(LinuxAgentPayload::load(folder.path()));
    fs::remove(folder.path() / "quillmoor-agent.openrc");
    EXPECT_FALSE(LinuxAgentPayload::load(folder.path()));
}

TEST(LinuxToolsDisc, TextsAreExact)
{
    const auto& command = LinuxAgentInstall::command();
    EXPECT_EQ(command,
        "sudo sh -c 'd=$(mktemp -d) && mount -o ro LABEL=QUILLMOOR_TOOLS \"$d\" && sh \"$d/quillmoor-install.sh\"; "
        "umount \"$d\" 2>/dev/null; rmdir \"$d\"'");
    EXPECT_EQ(command.size(), 138u);
    const auto& readme = LinuxToolsDisc::readme();
    EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'), 9);
    EXPECT_TRUE(readme.starts_with("Quillmoor Linux Tools\n\nThe Quillmoor agent lets"));
    EXPECT_NE(readme.find("\n  " + command + "\n"), std::string::npos);
    EXPECT_EQ(LinuxAgentInstall::seedDiscScript(), CloudInitSeed::agentInstallScript());
    EXPECT_EQ(LinuxAgentInstall::configText({}), "# Quillmoor agent: shared folders to mount (mount TAG PATH [ro]).\n");
    EXPECT_EQ(LinuxAgentInstall::configText({ { "docs", "/mnt/docs", true }, { "src", "/srv/src", false } }),
        "# Quillmoor agent: shared folders to mount (mount TAG PATH [ro]).\nmount docs /mnt/docs ro\nmount src "
        "/srv/src\n");

    if (!PeerTool::exists("shellcheck"))
        GTEST_SKIP() << "shellcheck is not installed";
    for (const std::string& script : { command, LinuxAgentInstall::seedDiscScript() }) {
        auto checked = PeerTool::run(
            { "shellcheck", "-s", "sh", "-" }, script.starts_with("#!") ? script : "#!/bin/sh\n" + script + "\n");
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->status, 0) << checked->output;
    }
}

TEST(LinuxToolsDisc, ImageListsThePayloadInOrderAndIsRemadeWhenStale)
{
    TemporaryFolder folder;
    writePayload(folder.path() / "payload");
    auto payload = LinuxAgentPayload::load(folder.path() / "payload");
    ASSERT_TRUE(payload);
    auto cache = folder.path() / "LinuxTools";
    auto image = LinuxToolsDisc::imageURL(*payload, cache);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, cache / "QuillmoorLinuxTools-1.0.0.iso");

    if (PeerTool::exists("isoinfo")) {
        // Directory records are sorted by name; the files' extents follow the payload's order.
        auto listing = PeerTool::run({ "isoinfo", "-J", "-l", "-i", image->string() });
        ASSERT_TRUE(listing);
        std::vector<std::pair<long, std::string>> extents;
        std::istringstream lines(listing->output);
        for (std::string line; std::getline(lines, line);) {
            auto open = line.find('[');
            auto close = line.find("]  ");
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::string name = line.substr(close + 3);
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            if (name != "." && name != "..")
                extents.emplace_back(std::stol(line.substr(open + 1)), name);
        }
        std::sort(extents.begin(), extents.end());
        std::vector<std::string> order;
        for (auto& [extent, name] : extents)
            order.push_back(name);
        EXPECT_EQ(order,
            (std::vector<std::string> { "quillmoor-agent-aarch64", "quillmoor-agent-x86_64", "quillmoor-agent.service",
                "quillmoor-agent.openrc", "quillmoor-agent.conf", "quillmoor-install.sh", "README.txt" }))
            << listing->output;
        auto volume = PeerTool::run({ "isoinfo", "-d", "-i", image->string() });
        ASSERT_TRUE(volume);
        EXPECT_NE(volume->output.find("Volume id: QUILLMOOR_TOOLS"), std::string::npos) << volume->output;
        auto readme = PeerTool::run({ "isoinfo", "-J", "-x", "/README.txt", "-i", image->string() });
        ASSERT_TRUE(readme);
        EXPECT_EQ(readme->output, LinuxToolsDisc::readme());
    }

    // The same version with other files (or a damaged image) is made again, never served stale.
    auto first = FileIO::read(*image);
    payload->files["quillmoor-install.sh"] = "#!/bin/sh\necho newer\n";
    EXPECT_EQ(LinuxToolsDisc::imageURL(*payload, cache), image);
    EXPECT_NE(FileIO::read(*image), first);
    auto second = FileIO::read(*image);
    FileIO::writeAtomically(*image, "damaged");
    EXPECT_EQ(LinuxToolsDisc::imageURL(*payload, cache), image);
    EXPECT_EQ(FileIO::read(*image), second);
}

TEST(LinuxToolsDisc, TheApplicationPayloadScriptsPassShellcheck)
{
    auto script = fixturesDir().parent_path() / "resources" / "LinuxAgentTools" / "quillmoor-install.sh";
    if (!PeerTool::exists("shellcheck"))
        GTEST_SKIP() << "shellcheck is not installed";
    auto checked = PeerTool::run({ "shellcheck", "-s", "sh", script.string() });
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 0) << checked->output;
}
