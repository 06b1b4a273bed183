/*
 * Runs the installer against real links and folders under a temporary directory, so the user's own
 * folders stay untouched. The fixture points tool, home and systemFolder into that directory, and
 * the tests then walk a link through its states and compare status, link target and error text.
 * Two tests need more than that: one drops root privileges in a child process to meet an
 * unwritable folder, and one hands the generated administrator command to real shells.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/CLIInstaller.h"

#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;
using Location = CLIInstaller::Location;
using Status = CLIInstaller::Status;

namespace {

// Creates the tool and the home folder but not systemFolder or ~/.local/bin, so tests start with
// no link and install() has to make the user's folder itself.
struct InstallerFixture : ::testing::Test {
    TemporaryFolder folder;
    CLIInstaller installer;
    InstallerFixture()
    {
        fs::create_directories(folder.path() / "app/libexec");
        fs::create_directories(folder.path() / "home");
        FileIO::writeAtomically(folder.path() / "app/libexec/quillmoor", "#!/bin/sh\n", 0755);
        installer.tool = folder.path() / "app/libexec/quillmoor";
        installer.home = folder.path() / "home";
        installer.systemFolder = folder.path() / "usr/local/bin";
    }
};

}

// One link path goes through every state in turn, so the steps depend on what the earlier ones
// left behind.
TEST_F(InstallerFixture, InstallsReplacesAndRemovesOnlyItsOwnLink)
{
    fs::path link = installer.home / ".local/bin/quillmoor";
    EXPECT_EQ(installer.linkURL(Location::userLocal), link);
    EXPECT_EQ(installer.status(Location::userLocal), Status { Status::NotInstalled {} });
    installer.install(Location::userLocal);
    EXPECT_EQ(installer.status(Location::userLocal), Status { Status::Installed {} });
    EXPECT_EQ(fs::read_symlink(link), installer.tool);
    // Installing again over our own link returns early and must not throw.
    installer.install(Location::userLocal);

    // A relative link that resolves to this tool through "." and ".." counts as ours.
    fs::remove(link);
    // From home/.local/bin the first two ".." lead to home and the third to the temporary folder,
    // then app/libexec/quillmoor follows. That equals the tool's path once normalized.
    fs::create_symlink("../.././../app/./libexec/quillmoor", link);
    EXPECT_EQ(installer.status(Location::userLocal), Status { Status::Installed {} });

    // Another copy of the tool: reported, replaced by install, left alone by uninstall.
    fs::remove(link);
    // The target needn't exist, since status() reads the link without following it.
    fs::create_symlink("/opt/Old/quillmoor", link);
    EXPECT_EQ(installer.status(Location::userLocal), Status { Status::LinkedElsewhere { "/opt/Old/quillmoor" } });
    installer.uninstall(Location::userLocal);
    EXPECT_EQ(fs::read_symlink(link), "/opt/Old/quillmoor");
    installer.install(Location::userLocal);
    EXPECT_EQ(installer.status(Location::userLocal), Status { Status::Installed {} });
    installer.uninstall(Location::userLocal);
    // symlink_status looks at the link itself. Following it could report a dangling link as
    // absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // A plain file blocks installing and survives removing.
    FileIO::writeAtomically(link, "mine");
    EXPECT_EQ(installer.status(Location::userLocal), Status { Status::BlockedByFile {} });
    try {
        installer.install(Location::userLocal);
        // Reached only if install() didn't throw.
        ADD_FAILURE();
    } catch (const CLIInstallError& error) {
        EXPECT_EQ(error.kind(), CLIInstallErrorKind::blockedByFile);
        EXPECT_EQ(error.text(), "“" + link.string() + "” already exists and isn't a link, so it was left alone.");
    }
    // Returns quietly rather than throwing, and the file's content proves it was left alone.
    installer.uninstall(Location::userLocal);
    EXPECT_EQ(FileIO::read(link), "mine");
}

TEST_F(InstallerFixture, SystemFolderNeedsAnAdministrator)
{
    // The apostrophe checks the quoting: it must come out as '\'' inside the single-quoted word.
    // This path needn't exist, because the command is built from its text alone.
    installer.tool = "/opt/Q's App/libexec/quillmoor";
    try {
        installer.install(Location::usrLocal);
        ADD_FAILURE();
    } catch (const CLIInstallError& error) {
        EXPECT_EQ(error.kind(), CLIInstallErrorKind::needsAdministrator);
        EXPECT_EQ(error.text(), "That folder needs an administrator. Copy the command and run it in a terminal.");
        std::string system = installer.systemFolder.string();
        EXPECT_EQ(error.command(),
            "sudo mkdir -p '" + system + "' && sudo ln -sfT '/opt/Q'\\''s App/libexec/quillmoor' '" + system
                + "/quillmoor'");
    }
    // The refusal comes before any change, so the missing folder wasn't created on the way.
    EXPECT_FALSE(fs::exists(installer.systemFolder));
    EXPECT_EQ(shellQuoted("/Users/o'neil"), "'/Users/o'\\''neil'");
}

// The link is ours, so uninstall() gets past its status check and fails on the folder's permission
// alone.
TEST_F(InstallerFixture, UninstallFromAnUnwritableFolderNeedsAnAdministrator)
{
    fs::create_directories(installer.systemFolder);
    fs::create_symlink(installer.tool, installer.systemFolder / "quillmoor");
    std::string expected = "sudo rm '" + installer.systemFolder.string() + "/quillmoor'";
    // Turns the outcome into an exit status a child can return: 0 for the expected command, 1 if
    // nothing was thrown, 2 for a different command.
    auto attempt = [&]() -> int {
        try {
            installer.uninstall(Location::usrLocal);
            return 1;
        } catch (const CLIInstallError& error) {
            return error.command() == expected ? 0 : 2;
        }
    };
    if (::getuid() != 0) {
        // Without write permission the link can still be seen but not removed.
        fs::permissions(installer.systemFolder, fs::perms(0555));
        EXPECT_EQ(attempt(), 0);
        // Restores write permission so the folder's contents can be deleted again.
        fs::permissions(installer.systemFolder, fs::perms(0755));
        return;
    }
    // Root may write anywhere, so the attempt runs in a child that has become another user.
    for (fs::path path = installer.systemFolder; path != folder.path().parent_path(); path = path.parent_path())
        fs::permissions(path, fs::perms(0755));
    // The user change is confined to a child, so the test process keeps its own rights for the
    // tests that follow.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go before the user, because a process that has given up root may no longer change
        // them. Status 3 tells a failed switch apart from the results of attempt().
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal fails here too, and the raw wait status is printed to tell the
    // cases apart.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_symlink(installer.systemFolder / "quillmoor"));
}

TEST(CLIInstaller, Locations)
{
    EXPECT_EQ(CLIInstaller::displayPath(Location::userLocal), "~/.local/bin");
    EXPECT_EQ(CLIInstaller::displayPath(Location::usrLocal), "/usr/local/bin");
    EXPECT_EQ(CLIInstaller::locationFromString("usrLocal"), Location::usrLocal);
    EXPECT_EQ(CLIInstaller::locationFromString("userLocal"), Location::userLocal);
    EXPECT_EQ(CLIInstaller::locationFromString("UserLocal"), std::nullopt);
    // A default installer has no tool or home, but this location reads only systemFolder.
    EXPECT_EQ(CLIInstaller {}.directory(Location::usrLocal), "/usr/local/bin");
}

namespace {

// Runs the administrator command as a shell would, without "sudo", in the given shell.
int runAdministratorCommand(const std::string& command, const char* shell)
{
    std::string plain = command;
    // Erases every "sudo ", five characters at a time, wherever it stands. A path containing that
    // text would be altered too, so the test's folder names must avoid it.
    for (size_t at; (at = plain.find("sudo ")) != std::string::npos;)
        plain.erase(at, 5);
    SpawnOptions options;
    options.output = STDOUT_FILENO;
    options.error = STDERR_FILENO;
    return ChildProcess::spawn({ shell, "-c", plain }, options)->waitForExit();
}

}

// `ln -sf` over a folder named like the link used to put the link inside that folder.
TEST(CLIInstaller, AdministratorCommandNeverWritesIntoAFolderInTheLinksPlace)
{
    // The quoting has to hold in both shells, and each gets a fresh folder.
    for (auto shell : { "/bin/sh", "/bin/bash" }) {
        TemporaryFolder temp;
        // Holds an apostrophe, spaces and two forms of command substitution. If the quoting broke,
        // the shell would run touch and leave a "pwned" file behind.
        auto base = temp.path() / "it's a $(touch pwned) `id` dir";
        std::filesystem::create_directories(base / "bin");
        std::filesystem::create_directories(base / "app");
        auto tool = base / "app" / "quillmoor tool";
        std::ofstream(tool) << "#!/bin/sh\n";
        // Filled in member order: tool, home, systemFolder.
        CLIInstaller installer { tool, base, base / "bin" };

        // A link to a folder is ours to replace.
        std::filesystem::create_directory_symlink(base / "app", installer.linkURL(CLIInstaller::Location::usrLocal));
        EXPECT_EQ(runAdministratorCommand(installer.administratorCommand(CLIInstaller::Location::usrLocal), shell), 0);
        EXPECT_EQ(std::filesystem::read_symlink(installer.linkURL(CLIInstaller::Location::usrLocal)), tool);
        EXPECT_FALSE(std::filesystem::exists(base / "app" / "quillmoor"));

        // A real folder in the link's place is refused, and left as it was.
        std::filesystem::remove(installer.linkURL(CLIInstaller::Location::usrLocal));
        std::filesystem::create_directory(installer.linkURL(CLIInstaller::Location::usrLocal));
        // ln must fail on a real folder, and the emptiness check below shows that nothing was put
        // inside it.
        EXPECT_NE(runAdministratorCommand(installer.administratorCommand(CLIInstaller::Location::usrLocal), shell), 0);
        EXPECT_TRUE(std::filesystem::is_empty(installer.linkURL(CLIInstaller::Location::usrLocal)));
        EXPECT_FALSE(std::filesystem::exists(temp.path() / "pwned"));
        EXPECT_FALSE(std::filesystem::exists("pwned"));
    }
}
