#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/LoopbackPort.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/RemoteMachines/RemoteDesktopFile.h"
#include "QuillmoorKit/RemoteMachines/RemoteLaunch.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/RemoteMachines/ScreenSharing.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

RemoteMachine launchMachine(std::string host, int64_t rdpPort = 3389, std::string user = "ann")
{
    RemoteMachine value;
    value.name = "Build Server";
    value.host = std::move(host);
    value.rdpPort = rdpPort;
    value.user = std::move(user);
    return value;
}

RemoteMachine namedMachine(std::string name)
{
    RemoteMachine value = launchMachine("10.0.0.5");
    value.name = std::move(name);
    return value;
}

void write(
    const fs::path& path, std::string_view text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    fs::create_directories(path.parent_path());
    FileIO::writeAtomically(path, text);
    fs::permissions(path, perms);
}

// A data folder as a desktop has one: a MIME database built by update-mime-database, and
// optionally an application that opens Remote Desktop files.
void makeDataFolder(const fs::path& folder, bool withClient, bool hidden = false)
{
    write(folder / "mime/packages/rdp.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-rdp-test"><comment>Remote Desktop file</comment><glob pattern="*.rdp"/></mime-type>
</mime-info>
)");
    ASSERT_EQ(PeerProgram::status({ "update-mime-database", (folder / "mime").string() }), 0);
    if (withClient) {
        write(folder / "applications/vendor/client.desktop",
            std::string("[Desktop Entry]\nType=Application\nName=Client\nExec=client %f\nMimeType=text/x-other;"
                        "application/x-rdp-test;\n")
                + (hidden ? "Hidden=true\n" : ""));
    }
}

// A stand-in xdg-open on PATH that writes each argument it gets on a line of its own.
class RecordingOpener {
public:
    RecordingOpener()
    {
        write(m_folder.path() / "bin/xdg-open",
            "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > \"" + (m_folder.path() / "log").string()
                + ".part\"\nmv \"" + (m_folder.path() / "log").string() + ".part\" \""
                + (m_folder.path() / "log").string() + "\"\n",
            fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_savedPath = path ? path : "";
        ::setenv("PATH", ((m_folder.path() / "bin").string() + ":" + m_savedPath).c_str(), 1);
    }
    ~RecordingOpener() { ::setenv("PATH", m_savedPath.c_str(), 1); }

    // The arguments of the one run, once it has ended.
    std::optional<std::string> arguments()
    {
        fs::path log = m_folder.path() / "log";
        for (int i = 0; i < 200 && !fs::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return fs::exists(log) ? std::optional(FileIO::read(log)) : std::nullopt;
    }

private:
    TemporaryFolder m_folder;
    std::string m_savedPath;
};

}

TEST(RemoteDesktopFile, WritesTheConnectionText)
{
    RemoteMachine newline = launchMachine("10.0.0.5", 3389, "ann\nfull address:s:evil");
    struct Case {
        RemoteMachine machine;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases {
        { launchMachine("10.0.0.5"), "full address:s:10.0.0.5\r\nprompt for credentials:i:1\r\nusername:s:ann\r\n" },
        { launchMachine("10.0.0.5", 3390, " \tann  "),
            "full address:s:10.0.0.5:3390\r\nprompt for credentials:i:1\r\nusername:s:ann\r\n" },
        { launchMachine("2001:db8::1", 3390, ""),
            "full address:s:[2001:db8::1]:3390\r\nprompt for credentials:i:1\r\n" },
        { launchMachine("fe80::1%en0", 3389, "   "), "full address:s:[fe80::1%en0]\r\nprompt for credentials:i:1\r\n" },
        { launchMachine("build.example.com", 3389, "ann\xE2\x80\xA8"),
            "full address:s:build.example.com\r\nprompt for credentials:i:1\r\n" },
        { newline, "full address:s:10.0.0.5\r\nprompt for credentials:i:1\r\n" },
        { launchMachine("10.0.0.5", 0), std::nullopt },
        { launchMachine("10.0.0.5", 70000), std::nullopt },
        { launchMachine("-oProxyCommand=x"), std::nullopt },
        { launchMachine(""), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine.host + " / " + c.machine.user);
        EXPECT_EQ(RemoteDesktopFile::text(c.machine), c.text);
    }
}

TEST(RemoteDesktopFile, NamesTheFileSafely)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "a/b:c\\d", "a-b-c-d.rdp" },
        { ".hidden", "hidden.rdp" },
        { "...", "Remote Desktop.rdp" },
        { "", "Remote Desktop.rdp" },
        // Control characters, the tab among them, become dashes before the blanks are trimmed.
        { " \xE2\x80\x83 Build\x01"
          "Box\xE2\x80\x8B \xC2\xA0",
            "Build-Box-.rdp" },
        { "\tBox ", "-Box.rdp" },
        { std::string(100, 'x'), std::string(80, 'x') + ".rdp" },
        { "../../etc/passwd", "-..-etc-passwd.rdp" },
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(RemoteDesktopFile::fileName(namedMachine(name)), file) << name;
    // User-perceived characters, not bytes: each "é" here is two scalars.
    std::string accented;
    for (int i = 0; i < 90; ++i)
        accented += "e\xCC\x81";
    EXPECT_EQ(RemoteDesktopFile::fileName(namedMachine(accented)), accented.substr(0, 80 * 3) + ".rdp");
    EXPECT_EQ(RemoteDesktopFile::appStoreURL(), "macappstore://apps.apple.com/app/id1295203466");
    EXPECT_EQ(RemoteDesktopFile::appStoreWebURL(), "https://apps.apple.com/app/id1295203466");
}

TEST(ScreenSharing, BuildsLinksAndTunnelOptions)
{
    struct Case {
        std::string host;
        int64_t port;
        std::optional<std::string> user;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases {
        { "mac.local", 5900, "root", "vnc://root@mac.local:5900" },
        { "mac.local", 5901, std::nullopt, "vnc://mac.local:5901" },
        { "mac.local", 5900, "-oops", "vnc://mac.local:5900" },
        { "mac.local", 5900, "a@b", "vnc://mac.local:5900" },
        { "fe80::1%en0", 5900, "", "vnc://[fe80::1%25en0]:5900" },
        { "mac.local", 0, "root", std::nullopt },
        { "mac.local", 65536, "root", std::nullopt },
        { "bad host", 5900, "root", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenSharing::url(c.host, c.port, c.user), c.url) << c.host << " " << c.port;

    RemoteMachine mac = launchMachine("mac.local");
    mac.os = RemoteOS::macOS;
    EXPECT_EQ(ScreenSharing::machineURL(mac), "vnc://ann@mac.local:5900");
    RemoteMachine linux = launchMachine("pi.local");
    EXPECT_EQ(ScreenSharing::machineURL(linux), std::nullopt);
    linux.vncPort = 5901;
    EXPECT_EQ(ScreenSharing::machineURL(linux), "vnc://ann@pi.local:5901");

    EXPECT_EQ(ScreenSharing::tunnelOptions(55000, 5900),
        (std::vector<std::string> { "-N", "-L", "55000:localhost:5900", "-o", "ExitOnForwardFailure=yes", "-o",
            "PermitLocalCommand=yes", "-o", "LocalCommand=/usr/bin/xdg-open vnc://localhost:55000" }));
    EXPECT_EQ(ScreenSharing::tunnelOptions(55000, 0), std::nullopt);
    EXPECT_EQ(ScreenSharing::tunnelOptions(65536, 5900), std::nullopt);
}

TEST(ScreenSharing, FindsAFreeLoopbackPort)
{
    auto port = freeLoopbackPort();
    ASSERT_TRUE(port);
    ASSERT_GE(*port, 1);
    ASSERT_LE(*port, 65535);
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(*port));
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
}

TEST(DesktopHandlers, FindsAnApplicationForRemoteDesktopFilesInTheMIMEDatabase)
{
    TemporaryFolder user, system, hiding;
    makeDataFolder(user.path(), false);
    makeDataFolder(system.path(), true);
    makeDataFolder(hiding.path(), true, true);
    fs::path file = "/tmp/Build Server.rdp";
    EXPECT_TRUE(DesktopHandlers::hasHandler({ user.path(), system.path() }, file));
    EXPECT_TRUE(DesktopHandlers::hasHandler({ user.path(), system.path() }, "/tmp/UPPER.RDP"));
    EXPECT_FALSE(DesktopHandlers::hasHandler({ user.path() }, file));
    EXPECT_FALSE(DesktopHandlers::hasHandler({ user.path(), system.path() }, "/tmp/Build Server.rdpx"));
    // A hidden entry of the same name in an earlier folder hides the application.
    EXPECT_FALSE(DesktopHandlers::hasHandler({ hiding.path(), system.path() }, file));
    EXPECT_FALSE(DesktopHandlers::hasHandler({}, file));
    // A FIFO in place of the MIME list or of an entry is passed over, never waited on.
    fs::remove(user.path() / "mime" / "globs2");
    PlantedFIFO list(user.path() / "mime" / "globs2"), entry(user.path() / "applications" / "planted.desktop");
    ASSERT_TRUE(list.made() && entry.made());
    bool found = false;
    EXPECT_TRUE(list.letsFinish([&] {
        EXPECT_TRUE(entry.letsFinish([&] {
            found = DesktopHandlers::hasHandler({ user.path(), system.path() }, file);
        }));
    }));
    EXPECT_TRUE(found);
}

// The code editor counts as installed when an application takes its links, wherever its command is.
TEST(DesktopHandlers, FindsTheApplicationOfALinkScheme)
{
    TemporaryFolder user, system;
    write(system.path() / "applications/code-url-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Code - URL Handler\nNoDisplay=true\nExec=code --open-url %U\n"
        "MimeType=x-scheme-handler/vscode;\n");
    EXPECT_TRUE(DesktopHandlers::hasSchemeHandler({ user.path(), system.path() }, "vscode"));
    EXPECT_FALSE(DesktopHandlers::hasSchemeHandler({ user.path(), system.path() }, "vscode-insiders"));
    EXPECT_FALSE(DesktopHandlers::hasSchemeHandler({ user.path() }, "vscode"));
    // The user removed it with a hidden entry of the same name.
    write(user.path() / "applications/code-url-handler.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_FALSE(DesktopHandlers::hasSchemeHandler({ user.path(), system.path() }, "vscode"));
}

TEST(RemoteLaunch, WritesTheFileAndOpensItWithXdgOpen)
{
    TemporaryFolder data, support;
    makeDataFolder(data.path(), true);
    RecordingOpener recorder;
    XdgDesktopOpener opener({ data.path() });
    RemoteMachine server = launchMachine("10.0.0.5", 3390);
    server.name = "Build 'Server'; $(touch pwned)";
    fs::path folder = support.path() / "Quillmoor/Remote Desktop";

    fs::path file = RemoteLaunch::openInRemoteDesktop(server, opener, folder);
    EXPECT_EQ(file, folder / "Build 'Server'; $(touch pwned).rdp");
    EXPECT_EQ(FileIO::read(file), *RemoteDesktopFile::text(server));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // The whole path is one argument: nothing in the name reaches a shell.
    EXPECT_EQ(recorder.arguments(), file.string() + "\n");
    EXPECT_FALSE(fs::exists("pwned"));

    // Written again, the file is replaced.
    server.rdpPort = 3389;
    RemoteLaunch::openInRemoteDesktop(server, opener, folder);
    EXPECT_EQ(FileIO::read(file), *RemoteDesktopFile::text(server));
}

TEST(RemoteLaunch, ExplainsWhatStopsAnAction)
{
    TemporaryFolder empty, support;
    makeDataFolder(empty.path(), false);
    XdgDesktopOpener opener({ empty.path() });
    fs::path folder = support.path() / "Remote Desktop";

    auto kindOf = [](auto action) -> std::optional<RemoteLaunchError::Kind> {
        try {
            action();
        } catch (const RemoteLaunchError& error) {
            EXPECT_FALSE(error.text().empty());
            EXPECT_FALSE(error.title().empty());
            return error.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf([&] { RemoteLaunch::openInRemoteDesktop(launchMachine("10.0.0.5"), opener, folder); }),
        RemoteLaunchError::Kind::noClient);
    // The file is written all the same, for a client installed later.
    EXPECT_TRUE(fs::exists(folder / "Build Server.rdp"));
    EXPECT_EQ(kindOf([&] { RemoteLaunch::openInRemoteDesktop(launchMachine("10.0.0.5", 0), opener, folder); }),
        RemoteLaunchError::Kind::unusableAddress);
    write(support.path() / "file", "x");
    EXPECT_EQ(
        kindOf([&] { RemoteLaunch::openInRemoteDesktop(launchMachine("10.0.0.5"), opener, support.path() / "file"); }),
        RemoteLaunchError::Kind::notWritten);

    const char* savedPath = std::getenv("PATH");
    std::string saved = savedPath ? savedPath : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    RemoteMachine mac = launchMachine("mac.local");
    mac.os = RemoteOS::macOS;
    EXPECT_EQ(kindOf([&] { RemoteLaunch::openInScreenSharing(mac, opener); }), RemoteLaunchError::Kind::notStarted);
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(RemoteLaunch, OpensScreenSharingLinks)
{
    RecordingOpener recorder;
    XdgDesktopOpener opener({});
    RemoteMachine windows = launchMachine("win.example.com");
    windows.os = RemoteOS::windows;
    windows.vncPort = 5900;
    EXPECT_FALSE(RemoteLaunch::openInScreenSharing(windows, opener));
    RemoteMachine mac = launchMachine("fe80::1%en0", 3389, "root");
    mac.os = RemoteOS::macOS;
    EXPECT_TRUE(RemoteLaunch::openInScreenSharing(mac, opener));
    EXPECT_EQ(recorder.arguments(), "vnc://root@[fe80::1%25en0]:5900\n");
}

TEST(RemoteLaunch, BuildsTheTunnelCommandForATerminal)
{
    RemoteMachine linux = launchMachine("pi.local");
    linux.name = "Pi\x1b]0;evil\x07 'one'";
    auto tunnel = RemoteLaunch::screenSharingTunnel(linux, "/home/ann");
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(
        tunnel->banner, "Screen Sharing tunnel to Pi]0;evil 'one'. Keep this window open; closing it ends the tunnel.");
    std::string local = std::to_string(tunnel->localPort);
    EXPECT_TRUE(tunnel->command.starts_with("exec /usr/bin/ssh")) << tunnel->command;
    EXPECT_NE(tunnel->command.find(" -L " + local + ":localhost:5900 "), std::string::npos);
    EXPECT_NE(
        tunnel->command.find("'LocalCommand=/usr/bin/xdg-open vnc://localhost:" + local + "'"), std::string::npos);

    RemoteMachine windows = launchMachine("win.example.com");
    windows.os = RemoteOS::windows;
    EXPECT_EQ(RemoteLaunch::screenSharingTunnel(windows, "/home/ann"), std::nullopt);
    EXPECT_EQ(RemoteLaunch::screenSharingTunnel(launchMachine("bad host"), "/home/ann"), std::nullopt);
}
