#pragma once

#include "Platform/Core/Error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

enum class CLIInstallErrorKind { blockedByFile, needsAdministrator, failed };

class CLIInstallError : public KindedError<CLIInstallErrorKind> {
public:
    // `detail` is the link's path for blockedByFile, the command for needsAdministrator and the
    // underlying failure's text for failed.
    CLIInstallError(CLIInstallErrorKind kind, std::string detail);
    const std::string& detail() const noexcept { return m_detail; }
    // The shell command of needsAdministrator, to show, copy or run.
    const std::string& command() const noexcept { return m_detail; }
    bool operator==(const CLIInstallError& other) const { return kind() == other.kind() && m_detail == other.m_detail; }

private:
    std::string m_detail;
};

// The link that puts the `quillmoor` tool on the user's command path. Never replaces anything it
// didn't make: a file that isn't a link blocks installing and survives removing.
struct CLIInstaller {
    enum class Location { userLocal, usrLocal };
    static constexpr std::array<Location, 2> allLocations { Location::userLocal, Location::usrLocal };
    static constexpr std::string_view toolName = "quillmoor";

    struct Status {
        struct LinkedElsewhere {
            std::string path;
            bool operator==(const LinkedElsewhere&) const = default;
        };
        struct NotInstalled {
            bool operator==(const NotInstalled&) const = default;
        };
        struct Installed {
            bool operator==(const Installed&) const = default;
        };
        struct BlockedByFile {
            bool operator==(const BlockedByFile&) const = default;
        };
        std::variant<LinkedElsewhere, NotInstalled, Installed, BlockedByFile> value;
        bool operator==(const Status&) const = default;
    };

    // The tool's executable as installed with the application.
    std::filesystem::path tool;
    std::filesystem::path home;
    // Where `usrLocal` points; only tests move it.
    std::filesystem::path systemFolder = "/usr/local/bin";
    // The system's package manager put `tool` on the command path itself (a package's /usr/bin):
    // there is nothing to link, and no link of ours to offer.
    bool installedBySystem = false;

    static std::string_view toString(Location location);
    static std::optional<Location> locationFromString(std::string_view text);
    // "~/.local/bin" or "/usr/local/bin".
    static std::string_view displayPath(Location location);

    std::filesystem::path directory(Location location) const;
    std::filesystem::path linkURL(Location location) const;
    // Never fails.
    Status status(Location location) const;
    // Makes the folder and the link with sudo, every path single-quoted; replaces an old link but
    // never writes into a folder that stands where the link goes.
    std::string administratorCommand(Location location) const;
    // Fails with CLIInstallError.
    void install(Location location) const;
    // Removes only our own link. Fails with CLIInstallError (needsAdministrator) or FileError.
    void uninstall(Location location) const;
};

// A path as one shell word: single quotes, each inner ' written as '\''.
std::string shellQuoted(std::string_view text);

}
