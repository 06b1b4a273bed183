/*
 * Checks the parser's accepted values, its limits and the exact text it logs. The port, tag and
 * path rules are tested directly, and whole configurations go through parse_config_text or
 * read_config. LogCapture collects the messages for comparison, so a change of wording or line
 * numbering in the parser breaks these tests. Those that call read_config point the shared
 * settings at a temporary path and call reset_settings at the end.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "agent/AgentConfig.h"
#include "agent/AgentTesting.h"

#include <gtest/gtest.h>

using namespace qm::agent;
using namespace qm::agent::testing;

namespace {

TEST(AgentConfig, PortsAreDecimalHexOrOctalWithinRange)
{
    // An expected value of -1 means the text must be refused; long long holds both that and
    // 4294967295. The first four entries are one number in different notations: 0x4843 is 16384 +
    // 2048 + 64 + 3 = 18499.
    const std::pair<std::string, long long> cases[] = {
        { "18499", 18499 },
        { "0x4843", 18499 },
        { "0X4843", 18499 },
        { "044103", 18499 },
        { "4294967295", 4294967295LL },
        { "0xffffffff", 4294967295LL },
        { "0", -1 },
        { "0x0", -1 },
        { "4294967296", -1 },
        { "99999999999999999999999", -1 },
        { "18499abc", -1 },
        { "0x", -1 },
        { "08", -1 },
        { "", -1 },
        { " 1", -1 },
        { "+1", -1 },
        { "-18446744073709551615", -1 },
    };
    for (const auto& [text, expected] : cases) {
        uint32_t port = 0;
        int result = parse_port(text.data(), text.size(), &port);
        if (expected < 0) {
            EXPECT_EQ(result, -1) << text;
        } else {
            EXPECT_EQ(result, 0) << text;
            EXPECT_EQ(port, expected) << text;
        }
    }
}

TEST(AgentConfig, TagAndPathRules)
{
    const std::pair<std::string, int> tags[] = {
        { "quillmoor", 1 },
        { "A-z_0.9", 1 },
        { std::string(36, 't'), 1 },
        { std::string(37, 't'), 0 },
        { "", 0 },
        { "bad/tag", 0 },
        { "t\xc3\xa9", 0 },
    };
    for (const auto& [tag, expected] : tags)
        EXPECT_EQ(valid_tag(tag.data(), tag.size()), expected) << tag;
    // The two long entries are 255 and 256 bytes with their slash, one on each side of the limit.
    // The last passes its length explicitly, since a plain literal would end at the embedded null
    // and test only "/a".
    const std::pair<std::string, int> paths[] = {
        { "/mnt/host", 1 },
        { "/mnt/host/", 1 },
        { "/m", 1 },
        { "/a..b/.c", 1 },
        { "/caf\xc3\xa9", 1 },
        { "/" + std::string(254, 'p'), 1 },
        { "/" + std::string(255, 'p'), 0 },
        { "/", 0 },
        { "mnt/host", 0 },
        { "/a//b", 0 },
        { "/a/./b", 0 },
        { "/a/../b", 0 },
        { "/a/.", 0 },
        { "/a/..", 0 },
        { "/a b", 0 },
        { "/a\x7f", 0 },
        { std::string("/a\0b", 4), 0 },
    };
    for (const auto& [path, expected] : paths)
        EXPECT_EQ(valid_path(path.data(), path.size()), expected) << path;
}

TEST(AgentConfig, LinesAreParsedOrReportedByNumber)
{
    LogCapture log;
    std::string text = "# Quillmoor agent\n"
                       "\n"
                       "mount quillmoor /mnt/host\n"
                       "mount docs /mnt/docs ro # read-only\r\n"
                       "\tmount\tsrc\t/srv/src\trw\n"
                       "port 5000\n"
                       "port 0x1771\n"
                       "port 0\n"
                       "port 5000 6000\n"
                       "Port 5000\n"
                       "mount quillmoor\n"
                       "mount a /b ro extra\n"
                       "mount bad/tag /mnt/x maybe\n"
                       "mount tag /a/..\n"
                       "mount "
        + std::string(37, 't')
        + " /mnt/x\n"
          "frobnicate\n"
        + std::string(511, '#') + "\n" + std::string(512, '#')
        + "\n"
          "mount last /mnt/last";
    agent_config config;
    parse_config_text(text.data(), text.size(), &config);
    EXPECT_EQ(log.text(),
        "quillmoor-agent: config line 8: bad port\n"
        "quillmoor-agent: config line 9 not understood\n"
        "quillmoor-agent: config line 10 not understood\n"
        "quillmoor-agent: config line 11 not understood\n"
        "quillmoor-agent: config line 12 not understood\n"
        "quillmoor-agent: config line 13: use ro or rw\n"
        "quillmoor-agent: config line 14: bad tag or path\n"
        "quillmoor-agent: config line 15: bad tag or path\n"
        "quillmoor-agent: config line 16 not understood\n"
        "quillmoor-agent: config line 18 is too long\n");
    ASSERT_EQ(config.mount_count, 4);
    EXPECT_STREQ(config.mounts[0].tag, "quillmoor");
    EXPECT_STREQ(config.mounts[0].path, "/mnt/host");
    EXPECT_EQ(config.mounts[0].read_only, 0);
    EXPECT_STREQ(config.mounts[1].path, "/mnt/docs");
    EXPECT_EQ(config.mounts[1].read_only, 1);
    EXPECT_STREQ(config.mounts[2].tag, "src");
    EXPECT_EQ(config.mounts[2].read_only, 0);
    EXPECT_STREQ(config.mounts[3].tag, "last");
    EXPECT_EQ(config.port_set, 1);
    EXPECT_EQ(config.port, 6001u);
}

TEST(AgentConfig, SixteenMountsAtMost)
{
    LogCapture log;
    std::string text;
    for (int i = 1; i <= 17; ++i)
        text += "mount t" + std::to_string(i) + " /mnt/m" + std::to_string(i) + "\n";
    agent_config config;
    parse_config_text(text.data(), text.size(), &config);
    EXPECT_EQ(config.mount_count, 16);
    EXPECT_STREQ(config.mounts[15].tag, "t16");
    // The 17th mount is dropped with a message, and the 16 before it stay.
    EXPECT_EQ(log.text(), "quillmoor-agent: config line 17: too many mounts\n");
}

TEST(AgentConfig, ReadsOnlyTheFirst64KiBOfTheFile)
{
    qm::TemporaryFolder folder;
    std::string path = (folder.path() / "agent.conf").string();
    std::string text = "port 7000\n";
    // Starting from 10 bytes, 64-byte comment lines bring the text to 65482 bytes. The next
    // statement adds 53 '#' and a newline to reach exactly 65536, so the late mount begins at the
    // first byte past the limit.
    while (text.size() + 64 <= 65536)
        text += std::string(63, '#') + "\n";
    text += std::string(65536 - text.size() - 1, '#') + "\n";
    text += "mount late /mnt/late\n" + std::string(40000, '\n');
    writeFile(path, text);
    // The setting holds a pointer into path, so path has to outlive the read_config call.
    settings.config_path = path.c_str();
    LogCapture log;
    agent_config config;
    read_config(&config);
    EXPECT_EQ(config.port, 7000u);
    EXPECT_EQ(config.mount_count, 0);
    EXPECT_EQ(log.text(), "");
    reset_settings();
}

TEST(AgentConfig, MissingFileIsSilentUnreadableFileIsLogged)
{
    qm::TemporaryFolder folder;
    std::string missing = (folder.path() / "none.conf").string();
    std::string folderPath = folder.path().string();
    LogCapture log;
    agent_config config;
    // A leftover count shows that read_config clears the structure even when there is no file to
    // open.
    config.mount_count = 5;
    settings.config_path = missing.c_str();
    read_config(&config);
    EXPECT_EQ(config.mount_count, 0);
    EXPECT_EQ(log.text(), "");
    // A directory can be opened read-only, but reading it fails with EISDIR, so this reaches the
    // error branch inside the read loop and not the one after open.
    settings.config_path = folderPath.c_str();
    read_config(&config);
    EXPECT_EQ(log.text(), "quillmoor-agent: can't read " + folderPath + ": Is a directory\n");
    reset_settings();
}

}
