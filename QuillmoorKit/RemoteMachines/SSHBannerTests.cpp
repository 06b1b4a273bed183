#include "QuillmoorKit/RemoteMachines/SSHBanner.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(SSHBanner, ParsesAndDescribesIdentificationLines)
{
    struct Case {
        std::string line;
        SSHBanner banner;
        std::string softwareName;
        std::optional<std::string> distribution;
        std::optional<RemoteOS> os;
        std::string summary;
    };
    const std::vector<Case> cases {
        { "SSH-2.0-OpenSSH_9.6p1 Ubuntu-3ubuntu13.5", { "2.0", "OpenSSH_9.6p1", "Ubuntu-3ubuntu13.5" }, "OpenSSH 9.6",
            "Ubuntu", RemoteOS::linux, "OpenSSH 9.6 on Ubuntu" },
        { " \r\nSSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", { "2.0", "OpenSSH_9.2p1", "Debian-2+deb12u3" },
            "OpenSSH 9.2", "Debian", RemoteOS::linux, "OpenSSH 9.2 on Debian" },
        { "SSH-2.0-OpenSSH_9.7 FreeBSD", { "2.0", "OpenSSH_9.7", "FreeBSD" }, "OpenSSH 9.7", "FreeBSD", RemoteOS::other,
            "OpenSSH 9.7 on FreeBSD" },
        { "SSH-2.0-OpenSSH_for_Windows_9.5", { "2.0", "OpenSSH_for_Windows_9.5", std::nullopt },
            "OpenSSH for Windows 9.5", std::nullopt, RemoteOS::windows, "OpenSSH for Windows 9.5" },
        { "SSH-2.0-dropbear_2022.83", { "2.0", "dropbear_2022.83", std::nullopt }, "Dropbear 2022.83", std::nullopt,
            RemoteOS::linux, "Dropbear 2022.83" },
        { "SSH-1.99-libssh_0.9.6", { "1.99", "libssh_0.9.6", std::nullopt }, "libssh 0.9.6", std::nullopt, std::nullopt,
            "libssh 0.9.6" },
        // Only the word before the first space or dash names a distribution, in any case.
        { "SSH-2.0-OpenSSH_8.4 ubuntu-3", { "2.0", "OpenSSH_8.4", "ubuntu-3" }, "OpenSSH 8.4", "Ubuntu",
            RemoteOS::linux, "OpenSSH 8.4 on Ubuntu" },
        { "SSH-2.0-OpenSSH_9.0 Debian12", { "2.0", "OpenSSH_9.0", "Debian12" }, "OpenSSH 9.0", std::nullopt,
            std::nullopt, "OpenSSH 9.0" },
        { "SSH-2.0-OpenSSH_9.0 Amazon", { "2.0", "OpenSSH_9.0", "Amazon" }, "OpenSSH 9.0", std::nullopt, std::nullopt,
            "OpenSSH 9.0" },
        // The line is trimmed first, so a trailing space leaves no comments; tabs are not separators.
        { "SSH-2.0-OpenSSH_9.6 ", { "2.0", "OpenSSH_9.6", std::nullopt }, "OpenSSH 9.6", std::nullopt, std::nullopt,
            "OpenSSH 9.6" },
        { "SSH-2.0-Server\tX  \t  Windows build ", { "2.0", "Server\tX", "Windows build" }, "Server\tX", std::nullopt,
            RemoteOS::windows, "Server\tX" },
        // Only a trailing "p" and digits go.
        { "SSH-2.0-OpenSSH_9.6p1x", { "2.0", "OpenSSH_9.6p1x", std::nullopt }, "OpenSSH 9.6p1x", std::nullopt,
            std::nullopt, "OpenSSH 9.6p1x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto banner = SSHBanner::parse(c.line);
        ASSERT_TRUE(banner);
        EXPECT_EQ(*banner, c.banner);
        EXPECT_EQ(banner->softwareName(), c.softwareName);
        EXPECT_EQ(banner->distribution(), c.distribution);
        EXPECT_EQ(banner->guessedOS(), c.os);
        EXPECT_EQ(banner->summary(), c.summary);
    }
}

TEST(SSHBanner, RefusesLinesThatAreNoIdentification)
{
    std::string longest = "SSH-2.0-" + std::string(247, 'x');
    ASSERT_EQ(longest.size(), 255u);
    EXPECT_TRUE(SSHBanner::parse(longest));
    // 255 user-perceived characters, however many bytes.
    std::string accented = "SSH-2.0-";
    for (int i = 0; i < 247; ++i)
        accented += "e\xCC\x81";
    EXPECT_TRUE(SSHBanner::parse(accented));

    for (std::string line : { std::string("ssh-2.0-OpenSSH_9.6"), std::string("SSH-2.0-"), std::string("SSH--OpenSSH"),
             std::string("SSH-2.0"), std::string(""), std::string("HTTP/1.1 400 Bad Request"),
             std::string(" SSH-2.0- Ubuntu"), longest + "x", accented + "e" }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(SSHBanner::parse(line), std::nullopt);
    }
}
