#include "Platform/Core/FileIO.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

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

// Which file a path names and when it was last written.
std::tuple<ino_t, int64_t, int64_t> writtenFile(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return { info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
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

// A folder with the scripts but not the programs (a stale or half-copied one) is passed over for the
// next that has all six, and one with none of them doesn't count.
TEST(LinuxToolsDisc, FindsThePayloadWhereItIsComplete)
{
    TemporaryFolder folder;
    auto half = folder.path() / "half", empty = folder.path() / "empty", whole = folder.path() / "whole";
    writePayload(half / "LinuxAgentTools", "0.9\n");
    fs::remove(half / "LinuxAgentTools" / "quillmoor-agent-aarch64");
    FileIO::writeAtomically(half / "LinuxAgentTools" / "quillmoor-agent-x86_64", "");
    fs::create_directories(empty);
    writePayload(whole / "LinuxAgentTools");
    EXPECT_EQ(LinuxAgentPayload::missingFiles(half / "LinuxAgentTools"),
        (std::vector<std::string> { "quillmoor-agent-aarch64", "quillmoor-agent-x86_64" }));

    auto found = LinuxAgentPayload::find({ folder.path() / "absent", half, empty, whole });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.0.0");
    EXPECT_EQ(found->files.at("quillmoor-agent-aarch64"), "contents of quillmoor-agent-aarch64\n");
    EXPECT_FALSE(LinuxAgentPayload::find({ half, empty }));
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

    if (!PeerProgram::exists("shellcheck"))
        GTEST_SKIP() << "shellcheck is not installed";
    for (const std::string& script : { command, LinuxAgentInstall::seedDiscScript() }) {
        auto checked = PeerProgram::run(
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

    if (PeerProgram::exists("isoinfo")) {
        // Directory records are sorted by name; the files' extents follow the payload's order.
        auto listing = PeerProgram::run({ "isoinfo", "-J", "-l", "-i", image->string() });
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
        auto volume = PeerProgram::run({ "isoinfo", "-d", "-i", image->string() });
        ASSERT_TRUE(volume);
        EXPECT_NE(volume->output.find("Volume id: QUILLMOOR_TOOLS"), std::string::npos) << volume->output;
        auto readme = PeerProgram::run({ "isoinfo", "-J", "-x", "/README.txt", "-i", image->string() });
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
    if (!PeerProgram::exists("shellcheck"))
        GTEST_SKIP() << "shellcheck is not installed";
    auto checked = PeerProgram::run({ "shellcheck", "-s", "sh", script.string() });
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 0) << checked->output;
}

// Found as the running application finds it, from the kit's resources: a guest of either machine
// gets a program it can run.
TEST(LinuxToolsDisc, TheApplicationPayloadHasAnAgentForEachMachine)
{
    const auto& payload = appLinuxAgentPayload();
    ASSERT_TRUE(payload) << "the application finds no Linux agent payload";
    for (auto [name, machine] :
        { std::pair { "quillmoor-agent-x86_64", EM_X86_64 }, std::pair { "quillmoor-agent-aarch64", EM_AARCH64 } }) {
        SCOPED_TRACE(name);
        auto found = payload->files.find(name);
        ASSERT_NE(found, payload->files.end());
        const std::string& program = found->second;
        Elf64_Ehdr header {};
        ASSERT_GE(program.size(), sizeof header);
        std::memcpy(&header, program.data(), sizeof header);
        EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
        EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
        EXPECT_EQ(header.e_ident[EI_DATA], ELFDATA2LSB);
        EXPECT_TRUE(header.e_type == ET_EXEC || header.e_type == ET_DYN) << header.e_type;
        EXPECT_EQ(header.e_machine, machine);
    }
}

TEST(LinuxToolsDisc, ImageIsMadeOncePerVersion)
{
    TemporaryFolder folder;
    writePayload(folder.path() / "payload");
    auto payload = LinuxAgentPayload::load(folder.path() / "payload");
    ASSERT_TRUE(payload);
    auto cache = folder.path() / "LinuxTools";
    auto image = LinuxToolsDisc::imageURL(*payload, cache);
    ASSERT_TRUE(image);
    auto made = writtenFile(*image);
    EXPECT_EQ(LinuxToolsDisc::imageURL(*payload, cache), image);
    EXPECT_EQ(writtenFile(*image), made) << "the image was written again";
    auto discDate = Date(std::chrono::seconds(1767225600));
    EXPECT_TRUE(FileIO::read(*image) == LinuxToolsDisc::makeImage(discDate, *payload));

    payload->version = "1.0.1";
    payload->files["quillmoor-install.sh"] = "#!/bin/sh\necho newer\n";
    auto newer = LinuxToolsDisc::imageURL(*payload, cache);
    ASSERT_TRUE(newer);
    EXPECT_EQ(*newer, cache / "QuillmoorLinuxTools-1.0.1.iso");
    EXPECT_TRUE(FileIO::read(*newer) == LinuxToolsDisc::makeImage(discDate, *payload));
    EXPECT_EQ(writtenFile(*image), made) << "another version's image was touched";
}

// A Linux start asks for the application's disc: once made, it is taken as it is, at a small
// fraction of what making it costs.
TEST(LinuxToolsDisc, TheApplicationDiscIsMadeOnce)
{
    const auto& payload = appLinuxAgentPayload();
    ASSERT_TRUE(payload) << "the application finds no Linux agent payload";
    TemporaryFolder folder;
    std::optional<std::string> saved;
    if (const char* value = std::getenv("XDG_DATA_HOME"))
        saved = value;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    auto restore = [&] {
        if (saved)
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    };
    auto image = linuxToolsDiscImageURL();
    auto made = image ? writtenFile(*image) : std::tuple<ino_t, int64_t, int64_t> {};

    using Clock = std::chrono::steady_clock;
    auto fastest = [](auto step) {
        auto best = Clock::duration::max();
        for (int k = 0; k < 5; ++k) {
            auto start = Clock::now();
            step();
            best = std::min(best, Clock::now() - start);
        }
        return best;
    };
    std::optional<fs::path> again;
    auto reuse = fastest([&] { again = linuxToolsDiscImageURL(); });
    restore();
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->string().starts_with(folder.path().string())) << *image;
    EXPECT_EQ(again, image);
    EXPECT_EQ(writtenFile(*image), made) << "the image was written again";
    auto making = fastest([&] { LinuxToolsDisc::makeImage(Date(std::chrono::seconds(1767225600)), *payload); });
    EXPECT_LT(reuse * 10, making) << "taking the image costs "
                                  << std::chrono::duration_cast<std::chrono::microseconds>(reuse).count()
                                  << " µs, making it "
                                  << std::chrono::duration_cast<std::chrono::microseconds>(making).count() << " µs";
}
