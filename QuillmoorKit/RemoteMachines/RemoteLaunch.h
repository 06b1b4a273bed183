#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct RemoteMachine;

enum class RemoteLaunchErrorKind {
    // The host or port can't go into a connection file or link.
    unusableAddress,
    // No installed application opens Remote Desktop files.
    noClient,
    // The file couldn't be written.
    notWritten,
    // The opener or terminal couldn't be started.
    notStarted,
};

// Why a Remote Desktop or Screen Sharing action stopped; `text()` is the alert's message.
class RemoteLaunchError : public KindedError<RemoteLaunchErrorKind> {
public:
    using Kind = RemoteLaunchErrorKind;
    using KindedError::KindedError;
    // The alert's title.
    std::string title() const;
};

// Hands files and links to the desktop's own applications.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Whether an installed application says it opens files of this one's type.
    virtual bool hasHandler(const std::filesystem::path& file) const = 0;
    // Starts the handler of an absolute path or a URL without waiting for it. Throws RemoteLaunchError.
    virtual void open(const std::string& target) const = 0;
};

// The freedesktop way: handlers found from the shared MIME database and the applications'
// desktop entries, opened with xdg-open from an argument list.
class XdgDesktopOpener : public DesktopOpener {
public:
    explicit XdgDesktopOpener(std::vector<std::filesystem::path> dataFolders);
    bool hasHandler(const std::filesystem::path& file) const override;
    void open(const std::string& target) const override;

private:
    std::vector<std::filesystem::path> m_dataFolders;
};

namespace DesktopHandlers {
    // $XDG_DATA_HOME (or ~/.local/share), then each of $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
    std::vector<std::filesystem::path> dataFolders();
    // The types a mime/globs2 file gives a file name through its "*.ext" patterns.
    std::set<std::string> typesForFileName(std::string_view globs2, std::string_view fileName);
    // Whether a desktop entry is a visible-or-not, not hidden application listing one of the types.
    bool declaresType(std::string_view desktopEntry, const std::set<std::string>& types);
    bool hasHandler(const std::vector<std::filesystem::path>& dataFolders, const std::filesystem::path& file);
    // Whether an application's desktop entry takes links of the scheme ("vscode" for vscode://...).
    bool hasSchemeHandler(const std::vector<std::filesystem::path>& dataFolders, std::string_view scheme);
    // Whether a shown-or-not, not hidden application entry lists one of the types; an entry hides
    // one of the same id in a later folder.
    bool anyApplicationDeclares(
        const std::vector<std::filesystem::path>& dataFolders, const std::set<std::string>& types);
}

// The Remote Desktop and Screen Sharing actions of a machine on the shelf.
namespace RemoteLaunch {

    // The application's opener; actions fail with `notStarted` until one is set.
    void setOpener(std::shared_ptr<DesktopOpener> opener);
    std::shared_ptr<DesktopOpener> opener();

    // <Quillmoor support>/Remote Desktop.
    std::filesystem::path remoteDesktopFolder();

    // Writes the machine's connection file into `folder` (made 0700) and opens it with its
    // handler. Returns the file. Throws RemoteLaunchError.
    std::filesystem::path openInRemoteDesktop(
        const RemoteMachine& machine, const DesktopOpener& opener, const std::filesystem::path& folder);
    // Opens the machine's vnc:// link; false, opening nothing, when it offers no Screen Sharing.
    // Throws RemoteLaunchError.
    bool openInScreenSharing(const RemoteMachine& machine, const DesktopOpener& opener);

    // What the terminal's SSH script runs for a Screen Sharing tunnel.
    struct Tunnel {
        // Names the machine and asks to keep the window open.
        std::string banner;
        // ssh with the tunnel's options, for /bin/sh.
        std::string command;
        int64_t localPort = 0;
        bool operator==(const Tunnel&) const = default;
    };
    // None for an invalid SSH target, a system without Screen Sharing, or no free local port.
    std::optional<Tunnel> screenSharingTunnel(const RemoteMachine& machine, const std::optional<std::string>& home);

}

}
