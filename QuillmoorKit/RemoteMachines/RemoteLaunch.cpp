/*
 * Hands a machine's Remote Desktop file or Screen Sharing link to the desktop through a
 * DesktopOpener, and prepares, without starting it, the SSH command of a Screen Sharing tunnel.
 * For Remote Desktop the order is build the text, write the file, look for a handler, open; a
 * failure at these steps is reported as a RemoteLaunchError whose kind tells the step. The handler
 * search works on freedesktop data: MIME globs turn the file name into types, and desktop entries
 * tell which application takes them. The application's opener is the one piece of shared state,
 * kept under a mutex.
 */
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/LoopbackPort.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/GuestIntegration/TerminalApps.h"
#include "QuillmoorKit/RemoteMachines/RemoteDesktopFile.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"
#include "QuillmoorKit/RemoteMachines/ScreenSharing.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

namespace qm {

namespace {

    // Limits passed to the reads below: 8 MiB for a MIME glob list, 1 MiB for one desktop entry.
    constexpr size_t maximumListBytes = size_t(8) << 20;
    constexpr size_t maximumEntryBytes = size_t(1) << 20;

    // The lines are views into `text`, which must outlive them. Empty lines are kept, but a final
    // newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> trimmedLines(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // Goes before the trimming, which takes only spaces and tabs and would otherwise stop
            // at the CR.
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.push_back(Text::trimmed(line, Text::spacesAndTabs));
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
        return lines;
    }

    // Empty pieces are kept so that fields hold their position: "a;b;" gives "a", "b" and "".
    // There is at least one piece, even for empty text. The pieces are views into `text`.
    std::vector<std::string_view> splitAt(std::string_view text, char separator)
    {
        std::vector<std::string_view> pieces;
        while (true) {
            size_t end = text.find(separator);
            pieces.push_back(text.substr(0, end));
            if (end == std::string_view::npos)
                return pieces;
            text = text.substr(end + 1);
        }
    }

    // A file that is missing or can't be read counts as absent, so one bad file doesn't end the
    // search for a handler.
    std::optional<std::string> readSmall(const std::filesystem::path& path, size_t limit)
    {
        try {
            return FileIO::read(path, limit);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Nothing in a window title may reach the terminal as a control sequence.
    std::string withoutControls(std::string_view text)
    {
        auto scalars = UnicodeText::scalars(UnicodeText::repairedUTF8(text)).value_or(U"");
        std::u32string kept;
        for (char32_t c : scalars) {
            // Drops the C0 controls, DEL and the C1 range 0x80 to 0x9F, where 0x9B alone can start
            // a control sequence. What followed an escape character stays as harmless text: ESC
            // "[2J" leaves "[2J".
            if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
                kept += c;
        }
        return UnicodeText::utf8(kept);
    }

    // Looks the program up before spawning, so a missing one gets a message with its name. The
    // words stay separate arguments, so spaces or quotes in a path need no escaping.
    std::shared_ptr<ChildProcess> startProgram(const std::vector<std::string>& words)
    {
        auto program = words.empty() ? std::nullopt : findProgram(words.front());
        if (!program) {
            std::string name = words.empty() ? std::string() : words.front();
            throw RemoteLaunchError(RemoteLaunchError::Kind::notStarted,
                "“" + name + "” isn't installed, so the connection can't be opened.");
        }
        std::vector<std::string> arguments = words;
        // The path just found is what gets started; messages keep using the short name from
        // `words`.
        arguments.front() = program->string();
        try {
            return ChildProcess::spawn(arguments);
        } catch (const std::system_error& error) {
            throw RemoteLaunchError(RemoteLaunchError::Kind::notStarted,
                "“" + words.front() + "” couldn't be started: " + error.code().message() + ".");
        }
    }

    // Guards `sharedOpener`. opener() returns a copy of the pointer, so a caller can go on using
    // its opener after setOpener has replaced it.
    std::mutex openerLock;
    std::shared_ptr<DesktopOpener> sharedOpener;

}

std::string RemoteLaunchError::title() const
{
    // Without a default case, compilers that warn about unhandled enumerators point here when a
    // kind is added.
    switch (kind()) {
    case Kind::unusableAddress:
    case Kind::notWritten:
    case Kind::notStarted:
        break;
    case Kind::noClient:
        return "Get Remmina to Use Remote Desktop";
    }
    return "Couldn't Open Remote Desktop";
}

// The order of the folders matters: a desktop entry in an earlier one hides its namesake in a
// later one.
XdgDesktopOpener::XdgDesktopOpener(std::vector<std::filesystem::path> dataFolders)
    : m_dataFolders(std::move(dataFolders))
{
}

bool XdgDesktopOpener::hasHandler(const std::filesystem::path& file) const
{
    return DesktopHandlers::hasHandler(m_dataFolders, file);
}

void XdgDesktopOpener::open(const std::string& target) const
{
    // Only our own absolute paths and links come here; nothing may read as an option.
    if (target.empty() || target.front() == '-')
        throw RemoteLaunchError(RemoteLaunchError::Kind::unusableAddress, "“" + target + "” can't be opened.");
    // The process handle is dropped, so only a failure to start xdg-open is reported, not what it
    // does afterwards.
    startProgram({ "xdg-open", target });
}

namespace DesktopHandlers {

    std::vector<std::filesystem::path> dataFolders()
    {
        std::vector<std::filesystem::path> folders;
        const char* dataHome = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        // The test for a slash also rejects an empty value. An unset, empty or relative
        // XDG_DATA_HOME therefore falls back to the home folder, and with no absolute HOME either
        // there is no user folder in the list.
        if (dataHome && *dataHome == '/')
            folders.emplace_back(dataHome);
        else if (home && *home == '/')
            folders.emplace_back(std::filesystem::path(home) / ".local/share");
        const char* dataDirs = std::getenv("XDG_DATA_DIRS");
        // An empty variable counts as unset. Pieces that aren't absolute are skipped:
        // "/opt/share::data" gives only "/opt/share".
        for (std::string_view dir : splitAt(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", ':')) {
            if (dir.starts_with('/'))
                folders.emplace_back(dir);
        }
        return folders;
    }

    // For "Lab.RDP", the line "50:application/x-rdp:*.rdp" yields application/x-rdp, because both
    // sides are lowercased; with the flag "cs" it wouldn't match. The weight is ignored and the
    // types of all matching lines are returned, since one of them having a handler is enough.
    std::set<std::string> typesForFileName(std::string_view globs2, std::string_view fileName)
    {
        std::set<std::string> types;
        std::string foldedName = Text::lowercased(fileName);
        for (std::string_view line : trimmedLines(globs2)) {
            if (line.empty() || line.front() == '#')
                continue;
            // weight:type:pattern[:flags...]
            auto fields = splitAt(line, ':');
            if (fields.size() < 3 || fields[1].empty())
                continue;
            std::string_view pattern = fields[2];
            bool caseSensitive = fields.size() > 3 && fields[3].find("cs") != std::string_view::npos;
            // Only a plain suffix can be compared with ends_with, so patterns with a further
            // wildcard are skipped. The search starts at 1 to pass over the leading star.
            if (!pattern.starts_with("*.") || pattern.find_first_of("*?[", 1) != std::string_view::npos)
                continue;
            std::string_view suffix = pattern.substr(1);
            bool matches = caseSensitive ? fileName.ends_with(suffix) : foldedName.ends_with(Text::lowercased(suffix));
            // Something must stand before the suffix: a file named just ".rdp" has no match.
            if (matches && fileName.size() > suffix.size())
                types.emplace(fields[1]);
        }
        return types;
    }

    bool declaresType(std::string_view desktopEntry, const std::set<std::string>& types)
    {
        auto keys = TerminalApps::desktopEntryKeys(desktopEntry);
        // Hidden=true marks an entry as deleted. NoDisplay isn't consulted, because an application
        // left out of menus can still open files.
        if (keys["Type"] != "Application" || keys["Hidden"] == "true")
            return false;
        // The list usually ends in a semicolon, which leaves an empty last piece to skip.
        for (std::string_view type : splitAt(keys["MimeType"], ';')) {
            if (!type.empty() && types.contains(std::string(type)))
                return true;
        }
        return false;
    }

    // Only the file's name is looked at, not its content. Types are gathered from all folders
    // before the entries are searched, since the type may be defined in one folder and the
    // application installed in another.
    bool hasHandler(const std::vector<std::filesystem::path>& dataFolders, const std::filesystem::path& file)
    {
        std::string fileName = file.filename().string();
        std::set<std::string> types;
        for (const auto& folder : dataFolders) {
            if (auto globs = readSmall(folder / "mime" / "globs2", maximumListBytes))
                types.merge(typesForFileName(*globs, fileName));
        }
        return anyApplicationDeclares(dataFolders, types);
    }

    bool hasSchemeHandler(const std::vector<std::filesystem::path>& dataFolders, std::string_view scheme)
    {
        // Desktop entries list link schemes among their MIME types, so "vnc" is searched as
        // "x-scheme-handler/vnc".
        return anyApplicationDeclares(dataFolders, { "x-scheme-handler/" + std::string(scheme) });
    }

    bool anyApplicationDeclares(
        const std::vector<std::filesystem::path>& dataFolders, const std::set<std::string>& types)
    {
        if (types.empty())
            return false;
        // An entry hides one of the same name in a later folder.
        std::map<std::string, bool> byID;
        for (const auto& folder : dataFolders) {
            std::error_code error;
            // With the error code, a missing or unreadable folder ends its own walk instead of
            // throwing, and the next folder is still searched.
            for (auto it = std::filesystem::recursive_directory_iterator(folder / "applications", error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                const auto& path = it->path();
                if (path.extension() != ".desktop")
                    continue;
                // Entries in subfolders are named with dashes for the slashes.
                std::string id = std::filesystem::relative(path, folder / "applications").string();
                // "applications/kde/viewer.desktop" gets the id "kde-viewer.desktop", the same as
                // a file of that name directly in a later folder, so the two count as one entry.
                std::replace(id.begin(), id.end(), '/', '-');
                if (byID.contains(id))
                    continue;
                auto text = readSmall(path, maximumEntryBytes);
                // A negative answer is recorded too. That is how a user's entry with Hidden=true
                // switches off the system's entry of the same id; storing only the matches would
                // bring it back.
                byID[id] = text && declaresType(*text, types);
            }
        }
        return std::any_of(byID.begin(), byID.end(), [](const auto& entry) { return entry.second; });
    }

}

namespace RemoteLaunch {

    void setOpener(std::shared_ptr<DesktopOpener> opener)
    {
        std::lock_guard hold(openerLock);
        sharedOpener = std::move(opener);
    }

    std::shared_ptr<DesktopOpener> opener()
    {
        std::lock_guard hold(openerLock);
        return sharedOpener;
    }

    std::filesystem::path remoteDesktopFolder()
    {
        return RemoteMachineStore::defaultURL().parent_path() / "Remote Desktop";
    }

    std::filesystem::path openInRemoteDesktop(
        const RemoteMachine& machine, const DesktopOpener& opener, const std::filesystem::path& folder)
    {
        // Checked first, so an unusable host or port leaves nothing on disk.
        auto text = RemoteDesktopFile::text(machine);
        if (!text) {
            throw RemoteLaunchError(RemoteLaunchError::Kind::unusableAddress, "Check the host name in Edit…");
        }
        std::filesystem::path file = folder / RemoteDesktopFile::fileName(machine);
        try {
            std::filesystem::create_directories(folder);
            // Applied on each call, so a folder that already existed with wider access is narrowed
            // too, and before the file with the host and user goes in.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            FileIO::writeAtomically(file, *text, 0600);
        } catch (const std::exception& error) {
            throw RemoteLaunchError(RemoteLaunchError::Kind::notWritten, error.what());
        }
        // Asked before opening, because xdg-open isn't waited for and couldn't report a missing
        // client here. The written file stays in the folder.
        if (!opener.hasHandler(file)) {
            throw RemoteLaunchError(RemoteLaunchError::Kind::noClient,
                "Remmina with its RDP plugin opens Remote Desktop connections. Install the packages remmina and "
                "remmina-plugin-rdp, then try again.");
        }
        opener.open(file.string());
        return file;
    }

    bool openInScreenSharing(const RemoteMachine& machine, const DesktopOpener& opener)
    {
        // No port means Screen Sharing isn't offered, which is an ordinary answer; a port without
        // a usable address is an error the user can correct.
        if (!machine.screenSharingPort())
            return false;
        auto url = ScreenSharing::machineURL(machine);
        if (!url) {
            throw RemoteLaunchError(RemoteLaunchError::Kind::unusableAddress,
                "“" + machine.name + "” has no usable address for Screen Sharing. Check the host name.");
        }
        opener.open(*url);
        return true;
    }

    std::optional<Tunnel> screenSharingTunnel(const RemoteMachine& machine, const std::optional<std::string>& home)
    {
        SSHTarget target = machine.sshTarget();
        if (!target.isValid() || (machine.os != RemoteOS::linux && machine.os != RemoteOS::macOS))
            return std::nullopt;
        // Unlike openInScreenSharing, a machine without a Screen Sharing port isn't turned away:
        // the default VNC port stands in.
        int64_t remotePort = machine.screenSharingPort().value_or(RemoteMachine::defaultVNCPort);
        auto localPort = freeLoopbackPort();
        // Each step runs only if the one before gave a value, so a command implies a local port,
        // and `*localPort` below can be read without another check.
        auto options = localPort ? ScreenSharing::tunnelOptions(*localPort, remotePort) : std::nullopt;
        auto command = options ? target.shellCommand(home, *options) : std::nullopt;
        if (!command)
            return std::nullopt;
        // The banner is printed in the terminal: no control sequence of the name may reach it.
        std::string banner = "Screen Sharing tunnel to " + withoutControls(machine.name)
            + ". Keep this window open; closing it ends the tunnel.";
        return Tunnel { banner, *command, *localPort };
    }

}

}
