#include "QuillmoorKit/GuestIntegration/LinuxGuestHints.h"
#include "QuillmoorKit/GuestIntegration/RosettaSetup.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(LinuxPackageManager, ChosenFromTheDistribution)
{
    using M = LinuxPackageManager;
    struct Case {
        std::optional<std::string> id;
        M manager;
        RosettaGuestSetup::Family family;
    };
    using F = RosettaGuestSetup::Family;
    for (const Case& test : { Case { "FEDORA-40", M::dnf, F::systemd }, Case { "almalinux-9", M::dnf, F::systemd },
             Case { "rocky", M::dnf, F::systemd }, Case { "centos-stream", M::dnf, F::systemd },
             Case { "opensuse-leap", M::zypper, F::systemd }, Case { "suse", M::zypper, F::systemd },
             Case { "Alpine", M::apk, F::other }, Case { "ubuntu", M::apt, F::debian }, Case { "", M::apt, F::debian },
             Case { "debian-12", M::apt, F::debian }, Case { "arch", M::apt, F::debian },
             Case { std::nullopt, M::apt, F::debian } }) {
        EXPECT_EQ(LinuxPackageManagers::forDistribution(test.id), test.manager) << test.id.value_or("none");
        EXPECT_EQ(RosettaGuestSetup::forDistribution(test.id), test.family) << test.id.value_or("none");
    }
    EXPECT_EQ(linuxPackageManager("zypper"), M::zypper);
    EXPECT_EQ(linuxPackageManager("Apt"), std::nullopt);
}

TEST(LinuxPackageManager, InstallCommands)
{
    EXPECT_EQ(
        LinuxPackageManagers::installCommand({ "a", "b" }, LinuxPackageManager::zypper), "sudo zypper install -y a b");
    EXPECT_EQ(LinuxPackageManagers::installCommand({ "a", "b" }, LinuxPackageManager::apk), "sudo apk add a b");
    EXPECT_EQ(LinuxPackageManagers::installCommand({}, LinuxPackageManager::apt), "sudo apt install -y ");
    EXPECT_EQ(ClipboardAgent::installCommand("fedora-41"), "sudo dnf install -y spice-vdagent");
    EXPECT_EQ(ClipboardAgent::installCommand(std::nullopt), "sudo apt install -y spice-vdagent");
    EXPECT_EQ(ClipboardAgent::statusLine(false, false), "Clipboard sharing off. Needs spice-vdagent in the guest.");
    EXPECT_EQ(ClipboardAgent::statusLine(true, true),
        "Clipboard sharing on \u00B7 Takes effect the next time it starts. Needs spice-vdagent in the guest.");
}

TEST(RosettaControl, Resolves)
{
    using K = RosettaControl::Kind;
    using A = RosettaAvailability;
    auto resolve
        = [](CPUArch host, GuestOS guest, A availability, bool installing, std::optional<std::string> error = {}) {
              return RosettaControl::resolve(host, guest, availability, installing, error);
          };
    for (A availability : { A::notSupported, A::notInstalled, A::installed }) {
        for (bool installing : { false, true }) {
            EXPECT_EQ(resolve(CPUArch::x86_64, GuestOS::linux, availability, installing).kind, K::hidden);
            for (GuestOS guest : { GuestOS::macOS, GuestOS::windows, GuestOS::other })
                EXPECT_EQ(resolve(CPUArch::arm64, guest, availability, installing).kind, K::hidden);
        }
        EXPECT_EQ(resolve(CPUArch::arm64, GuestOS::linux, availability, true).kind, K::installing);
    }
    EXPECT_EQ(resolve(CPUArch::arm64, GuestOS::linux, A::installed, false).kind, K::toggle);
    // What this host has: never a control.
    EXPECT_EQ(resolve(CPUArch::arm64, GuestOS::linux, hostRosettaAvailability, false).kind, K::hidden);

    RosettaControl missing = resolve(CPUArch::arm64, GuestOS::linux, A::notInstalled, false);
    RosettaControl failedA = resolve(CPUArch::arm64, GuestOS::linux, A::notInstalled, false, "A");
    EXPECT_EQ(missing.message(), "Rosetta for Linux isn't installed on this computer.");
    EXPECT_EQ(failedA.message(), "Rosetta couldn't be installed: A");
    EXPECT_NE(failedA, resolve(CPUArch::arm64, GuestOS::linux, A::notInstalled, false, "B"));
    EXPECT_NE(failedA, missing);
    EXPECT_EQ(RosettaControl {}.message(), std::nullopt);
}

TEST(RosettaGuestSetup, TextsAndSteps)
{
    using F = RosettaGuestSetup::Family;
    EXPECT_EQ(RosettaGuestSetup::magic.size(), 71u);
    EXPECT_EQ(RosettaGuestSetup::mask.size(), 80u);
    EXPECT_EQ(RosettaGuestSetup::registrationLine().size(), 190u);
    EXPECT_TRUE(RosettaGuestSetup::registrationLine().ends_with("/media/rosetta/rosetta:CF"));
    EXPECT_EQ(RosettaGuestSetup::mountCommand.size(), 77u);
    EXPECT_EQ(RosettaGuestSetup::family("Debian"), std::nullopt);
    EXPECT_EQ(RosettaGuestSetup::family("systemd"), F::systemd);
    EXPECT_EQ(RosettaGuestSetup::title(F::debian), "Debian/Ubuntu");

    auto debian = RosettaGuestSetup::steps(F::debian), systemd = RosettaGuestSetup::steps(F::systemd),
         other = RosettaGuestSetup::steps(F::other);
    ASSERT_EQ(debian.size(), 3u);
    ASSERT_EQ(systemd.size(), 3u);
    ASSERT_EQ(other.size(), 2u);
    for (const auto* steps : { &debian, &systemd, &other })
        EXPECT_EQ(steps->front(),
            (RosettaGuestSetup::Step { "Mount Rosetta", std::string(RosettaGuestSetup::mountCommand) }));
    EXPECT_EQ(debian[2].command, "echo 'rosetta /media/rosetta virtiofs ro,nofail 0 0' | sudo tee -a /etc/fstab");
    EXPECT_EQ(debian[1].command,
        R"(sudo apt install -y binfmt-support && sudo /usr/sbin/update-binfmts --install rosetta /media/rosetta/rosetta --magic "\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00" --mask "\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff" --credentials yes --preserve no --fix-binary yes)");
    EXPECT_EQ(systemd[1].command,
        R"(printf '%s\n' ')" + RosettaGuestSetup::registrationLine()
            + "' | sudo tee /etc/binfmt.d/rosetta.conf && sudo systemctl restart systemd-binfmt");
    EXPECT_EQ(systemd[2].command,
        R"(echo 'rosetta /media/rosetta virtiofs ro,nofail 0 0' | sudo tee -a /etc/fstab && sudo mkdir -p /etc/systemd/system/systemd-binfmt.service.d && printf '[Unit]\nRequiresMountsFor=/media/rosetta\n' | sudo tee /etc/systemd/system/systemd-binfmt.service.d/rosetta.conf)");
    EXPECT_EQ(other[1].command,
        R"(printf '%s\n' ')" + RosettaGuestSetup::registrationLine()
            + "' | sudo tee /proc/sys/fs/binfmt_misc/register");
}
