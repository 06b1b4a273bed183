#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/CLIAppLaunch.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace qm;

namespace {

CLIAppLaunch::Environment environmentOf(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

}

// A desktop counts only where its server accepts a connection: a variable left behind by a
// closed session, or one naming nothing, doesn't.
TEST(CLIAppLaunch, ADesktopIsReachableOnlyWhereItsServerAnswers)
{
    TemporaryFolder folder;
    auto compositor = folder.path() / "wayland-7";
    FileDescriptor listening = UnixSocket::create();
    UnixSocket::bind(listening.get(), compositor.string());
    UnixSocket::listen(listening.get(), 4);
    auto runtime = folder.path().string();

    struct Case {
        std::map<std::string, std::string> variables;
        bool reachable;
    };
    const Case cases[] = {
        { {}, false },
        { { { "WAYLAND_DISPLAY", compositor.string() } }, true },
        { { { "WAYLAND_DISPLAY", "wayland-7" }, { "XDG_RUNTIME_DIR", runtime } }, true },
        { { { "WAYLAND_DISPLAY", "wayland-7" } }, false },
        { { { "WAYLAND_DISPLAY", "wayland-9" }, { "XDG_RUNTIME_DIR", runtime } }, false },
        { { { "DISPLAY", ":65000" } }, false },
        { { { "DISPLAY", "unix:65000.0" } }, false },
        { { { "DISPLAY", "not a display" } }, false },
        { { { "DISPLAY", ":x" } }, false },
        { { { "WAYLAND_DISPLAY", "wayland-9" }, { "XDG_RUNTIME_DIR", runtime }, { "DISPLAY", ":65000" } }, false },
    };
    for (const auto& test : cases) {
        std::string named;
        for (auto& [name, value] : test.variables)
            named += name + "=" + value + " ";
        EXPECT_EQ(CLIAppLaunch::desktopReachable(environmentOf(test.variables)), test.reachable) << named;
    }
}

// Installed, the application is beside the tool in bin/; in the build tree it is in Quillmoor/
// beside cli/.
TEST(CLIAppLaunch, FindsTheApplicationBesideTheTool)
{
    TemporaryFolder folder;
    auto program = [&](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        FileIO::writeAtomically(path, "#!/bin/true\n", 0755);
        return path;
    };
    auto installed = program(folder.path() / "usr/bin/Quillmoor");
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "usr/bin/quillmoor"), installed);
    auto built = program(folder.path() / "build/Quillmoor/Quillmoor");
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "build/cli/quillmoor"), built);
    // A file that can't be run is no application.
    std::filesystem::create_directories(folder.path() / "opt/bin");
    FileIO::writeAtomically(folder.path() / "opt/bin/Quillmoor", "", 0644);
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "opt/bin/quillmoor"), std::nullopt);
    EXPECT_EQ(CLIAppLaunch::applicationBeside(folder.path() / "elsewhere/quillmoor"), std::nullopt);
}

// A program that fails is given up at once; one that ends well (another start was first) is
// waited for until the time is up, and no longer.
TEST(CLIAppLaunch, AStartThatNeverAnswersEndsWithinItsTime)
{
    TemporaryFolder folder;
    for (auto [program, quick] : { std::pair { "/bin/false", true }, { "/bin/true", false } }) {
        auto began = std::chrono::steady_clock::now();
        auto outcome = CLIAppLaunch::start(
            { program, folder.path() / "control.sock", folder.path(), std::chrono::milliseconds(800) });
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(outcome, CLIAppStart::failed) << program;
        EXPECT_LT(took, std::chrono::seconds(5)) << program;
        if (quick)
            EXPECT_LT(took, std::chrono::milliseconds(700)) << program;
        else
            EXPECT_GE(took, std::chrono::milliseconds(800)) << program;
    }
    EXPECT_EQ(CLIAppLaunch::start({ folder.path() / "missing", folder.path() / "control.sock", folder.path() }),
        CLIAppStart::failed);
}
