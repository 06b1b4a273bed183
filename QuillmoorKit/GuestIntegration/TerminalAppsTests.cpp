#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
void writeEntry(const std::filesystem::path& folder, const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(folder);
    FileIO::writeAtomically(folder / name, text);
}

std::string terminalEntry(const std::string& name, const std::string& exec, const std::string& extra = "")
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + exec
        + "\nCategories=GTK;System;TerminalEmulator;\n" + extra + "[Desktop Action new]\nName=New\nExec=other\n";
}
}

TEST(TerminalApps, FoundByTheirDesktopEntries)
{
    TemporaryFolder temp;
    auto user = temp.path() / "user", system = temp.path() / "system";
    writeEntry(system, "org.gnome.Terminal.desktop", terminalEntry("Terminal", "gnome-terminal --window"));
    writeEntry(system, "xterm.desktop", terminalEntry("XTerm", "xterm"));
    writeEntry(system, "kitty.desktop", terminalEntry("kitty", "\"/opt/kitty app/kitty\" %U"));
    writeEntry(system, "hidden.desktop", terminalEntry("Hidden", "hidden", "NoDisplay=true\n"));
    writeEntry(
        system, "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=ed\nCategories=Utility;\n");
    writeEntry(system, "broken.desktop", terminalEntry("Broken", "\"unclosed"));
    writeEntry(system, "notes.txt", terminalEntry("Notes", "notes"));
    // The user's own entry hides the system's one of the same name.
    writeEntry(user, "xterm.desktop", terminalEntry("XTerm", "xterm", "Hidden=true\n"));

    // Programs that are there; "ghostty" is listed but not installed.
    writeEntry(system, "ghostty.desktop", terminalEntry("Ghostty", "ghostty"));
    auto runs = [](const std::string& program) { return program != "ghostty"; };
    // A FIFO named like an entry, as anyone who can write a data folder may plant, is passed over at once.
    PlantedFIFO planted(user / "planted.desktop");
    ASSERT_TRUE(planted.made());
    std::vector<TerminalApp> found;
    EXPECT_TRUE(planted.letsFinish([&] {
        found = TerminalApps::installed({ user, system, temp.path() / "missing" }, runs);
    }));
    std::vector<TerminalApp> expected {
        { "kitty.desktop", "kitty", { "/opt/kitty app/kitty" } },
        { "org.gnome.Terminal.desktop", "Terminal", { "gnome-terminal", "--window" } },
        TerminalApps::fallback(),
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(TerminalApps::chosen(found, "kitty.desktop"), expected[0]);
    EXPECT_EQ(TerminalApps::chosen(found, "xterm.desktop").id, "x-terminal-emulator");
    EXPECT_EQ(TerminalApps::chosen(found, std::nullopt).id, "x-terminal-emulator");

    // Without Debian's alternative there is no default terminal to offer.
    auto withoutDefault = TerminalApps::installed(
        { user, system }, [](const std::string& program) { return program != "x-terminal-emulator"; });
    EXPECT_EQ(withoutDefault.size(), 3u);
    EXPECT_EQ(withoutDefault.back().id, "org.gnome.Terminal.desktop");
}

TEST(TerminalApps, LaunchArgumentsCarryTheCommandWhole)
{
    std::vector<std::string> line { "/bin/sh", "/run/user/1000/quillmoor-ssh/A.command" };
    struct Case {
        std::vector<std::string> program;
        std::vector<std::string> separator;
    };
    for (const Case& test : { Case { { "x-terminal-emulator" }, { "-e" } },
             Case { { "gnome-terminal", "--window" }, { "--" } }, Case { { "/usr/bin/xfce4-terminal" }, { "-x" } },
             Case { { "kitty" }, {} }, Case { { "konsole" }, { "-e" } } }) {
        std::vector<std::string> expected = test.program;
        expected.insert(expected.end(), test.separator.begin(), test.separator.end());
        expected.insert(expected.end(), line.begin(), line.end());
        EXPECT_EQ(TerminalApps::launchArguments({ "id", "name", test.program }, line), expected) << test.program[0];
    }
}
