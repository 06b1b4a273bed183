#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A terminal program SSH sessions can open in, as its desktop entry names it.
struct TerminalApp {
    // The desktop entry's file name ("org.gnome.Terminal.desktop"), or "x-terminal-emulator".
    std::string id;
    std::string displayName;
    // The program and any fixed arguments from the entry's Exec line, field codes left out.
    std::vector<std::string> program;

    bool operator==(const TerminalApp&) const = default;
};

namespace TerminalApps {
    inline constexpr const char* fallbackID = "x-terminal-emulator";
    // Debian's alternative for the system's terminal; every desktop has one.
    TerminalApp fallback();

    // One desktop entry: an application in the TerminalEmulator category that isn't hidden. None
    // for anything else.
    std::optional<TerminalApp> fromDesktopEntry(std::string_view id, std::string_view text);
    // The keys of a desktop entry's [Desktop Entry] group; localized keys and other groups are left out.
    std::map<std::string, std::string> desktopEntryKeys(std::string_view text);
    // The user's folder first, then the system's ($XDG_DATA_HOME, $XDG_DATA_DIRS), each + "/applications".
    std::vector<std::filesystem::path> applicationFolders();
    // Whether a program named by an Exec line's first word can be run here.
    using ProgramCheck = std::function<bool(const std::string& program)>;
    // Terminals found in those folders (an entry in an earlier folder hides one of the same id)
    // whose program can run, by name, then the fallback where it exists.
    std::vector<TerminalApp> installed(const std::vector<std::filesystem::path>& folders, const ProgramCheck& runs);
    // The stored choice when it is still installed, else the fallback.
    TerminalApp chosen(const std::vector<TerminalApp>& installed, const std::optional<std::string>& storedID);
    // The words that run `program` with its arguments, passed as they are, in a new window.
    std::vector<std::string> launchArguments(const TerminalApp& terminal, const std::vector<std::string>& program);
}

}
