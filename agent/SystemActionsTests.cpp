#include "Platform/Testing/TemporaryFolder.h"
#include "agent/AgentTesting.h"
#include "agent/SystemActions.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <thread>

using namespace qm::agent;
using namespace qm::agent::testing;

namespace {

class SystemActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_settings();
        fake = FakeSystemState();
        table = (folder.path() / "mounts").string();
        config = (folder.path() / "agent.conf").string();
        system = fakeSystem(table.c_str());
        use_system(&system);
        settings.config_path = config.c_str();
    }
    void TearDown() override
    {
        use_system(nullptr);
        reset_settings();
    }

    std::string remount()
    {
        text_buffer text = {};
        remount_shares(&text);
        std::string result(text.data, text.length);
        text_free(&text);
        return result;
    }

    qm::TemporaryFolder folder;
    std::string table;
    std::string config;
    agent_system system;
};

TEST_F(SystemActions, MountTableEscapesAreDecoded)
{
    const std::pair<std::string, std::string> cases[] = {
        { "/tmp/mt\\040test", "/tmp/mt test" },
        { "/a\\011b\\134c", "/a\tb\\c" },
        { "/a\\04", "/a\\04" },
        { "/a\\089", "/a\\089" },
        { "/caf\\303\\251", "/caf\xc3\xa9" },
    };
    for (const auto& [field, expected] : cases) {
        std::string copy = field;
        decode_mount_field(copy.data());
        EXPECT_EQ(std::string(copy.c_str()), expected) << field;
    }
}

TEST_F(SystemActions, RemountReportsEachShare)
{
    std::string base = folder.path().string();
    writeFile(table,
        "proc /proc proc rw,nosuid 0 0\n"
        "quillmoor /mnt/host virtiofs rw,relatime 0 0\n"
        "quillmoor "
            + base
            + "/back\\134slash virtiofs rw 0 0\n"
              "tmpfs "
            + base
            + "/taken tmpfs rw 0 0\n"
              "tmpfs "
            + base
            + "/covered tmpfs rw 0 0\n"
              "docs "
            + base
            + "/covered virtiofs ro 0 0\n"
              "docs "
            + base
            + "/stacked virtiofs ro 0 0\n"
              "tmpfs "
            + base + "/stacked tmpfs rw 0 0\n");
    writeFile(base + "/file", "");
    writeFile(config,
        "mount quillmoor /mnt/host\n"
        "mount quillmoor "
            + base
            + "/back\\slash\n"
              "mount quillmoor "
            + base
            + "/taken\n"
              "mount docs "
            + base
            + "/covered ro\n"
              "mount docs "
            + base
            + "/stacked ro\n"
              "mount quillmoor "
            + base
            + "/new/deep/share/\n"
              "mount quillmoor "
            + base + "/file/below\n");
    EXPECT_EQ(remount(),
        ",\"mounts\":["
        "{\"tag\":\"quillmoor\",\"path\":\"/mnt/host\",\"status\":\"already\"},"
        "{\"tag\":\"quillmoor\",\"path\":\""
            + base
            + "/back\\\\slash\",\"status\":\"already\"},"
              "{\"tag\":\"quillmoor\",\"path\":\""
            + base
            + "/taken\",\"status\":\"failed\","
              "\"error\":\"another file system is mounted there\"},"
              "{\"tag\":\"docs\",\"path\":\""
            + base
            + "/covered\",\"status\":\"already\"},"
              "{\"tag\":\"docs\",\"path\":\""
            + base
            + "/stacked\",\"status\":\"failed\","
              "\"error\":\"another file system is mounted there\"},"
              "{\"tag\":\"quillmoor\",\"path\":\""
            + base
            + "/new/deep/share/\",\"status\":\"mounted\"},"
              "{\"tag\":\"quillmoor\",\"path\":\""
            + base
            + "/file/below\",\"status\":\"failed\","
              "\"error\":\"Not a directory\"}]");
    EXPECT_EQ(fake.mounts, std::vector<std::string> { "quillmoor " + base + "/new/deep/share/ rw" });
    struct stat info;
    ASSERT_EQ(stat((base + "/new/deep/share").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(
        info.st_mode & 0777, 0755u & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());
}

TEST_F(SystemActions, RemountFailuresAndDryRun)
{
    std::string base = folder.path().string();
    writeFile(config, "mount nodevice " + base + "/a\nmount docs " + base + "/b ro\n");
    fake.mountError = ENOENT;
    EXPECT_EQ(remount(),
        ",\"mounts\":[{\"tag\":\"nodevice\",\"path\":\"" + base
            + "/a\",\"status\":\"failed\",\"error\":\"no shared folder device\"},"
              "{\"tag\":\"docs\",\"path\":\""
            + base + "/b\",\"status\":\"failed\",\"error\":\"no shared folder device\"}]");
    fake.mountError = ENODEV;
    EXPECT_NE(remount().find("\"error\":\"No such device\""), std::string::npos);

    std::filesystem::remove_all(base + "/a");
    std::filesystem::remove_all(base + "/b");
    LogCapture log;
    settings.dry_run = 1;
    EXPECT_EQ(remount(),
        ",\"mounts\":[{\"tag\":\"nodevice\",\"path\":\"" + base
            + "/a\",\"status\":\"mounted\"},"
              "{\"tag\":\"docs\",\"path\":\""
            + base + "/b\",\"status\":\"mounted\"}]");
    EXPECT_EQ(log.text(),
        "quillmoor-agent: dry run: mount -t virtiofs nodevice " + base
            + "/a\n"
              "quillmoor-agent: dry run: mount -t virtiofs docs "
            + base + "/b -o ro\n");
    EXPECT_FALSE(std::filesystem::exists(base + "/a"));
}

TEST_F(SystemActions, RemountWithoutConfigurationIsEmpty)
{
    EXPECT_EQ(remount(), ",\"mounts\":[]");
    writeFile(config, "# nothing to mount\nport 5000\n");
    EXPECT_EQ(remount(), ",\"mounts\":[]");
}

TEST_F(SystemActions, ClockIsSetOnlyOutsideTheDeadBand)
{
    struct Case {
        long long guestMs;
        long long offset;
        int adjusted;
    };
    const long long host = 1700000000500;
    const Case cases[] = {
        { host + 50, 50, 0 },
        { host - 50, -50, 0 },
        { host + 51, 51, 1 },
        { host - 51, -51, 1 },
        { host, 0, 0 },
    };
    for (const auto& c : cases) {
        fake.now = { static_cast<time_t>(c.guestMs / 1000), static_cast<suseconds_t>(c.guestMs % 1000 * 1000 + 999) };
        fake.setTimes.clear();
        int64_t offset = 0;
        int adjusted = -1;
        char error[64];
        ASSERT_EQ(set_clock(host, &offset, &adjusted, error, sizeof error), 0);
        EXPECT_EQ(offset, c.offset) << c.guestMs;
        EXPECT_EQ(adjusted, c.adjusted) << c.guestMs;
        EXPECT_EQ(fake.setTimes, c.adjusted ? std::vector<long long> { host } : std::vector<long long> {});
    }
}

TEST_F(SystemActions, ClockDryRunLogsInsteadOfSetting)
{
    LogCapture log;
    settings.dry_run = 1;
    int64_t offset;
    int adjusted;
    char error[64];
    ASSERT_EQ(set_clock(1600000000123, &offset, &adjusted, error, sizeof error), 0);
    EXPECT_EQ(adjusted, 1);
    EXPECT_EQ(offset, 99999999877);
    EXPECT_TRUE(fake.setTimes.empty());
    EXPECT_EQ(log.text(), "quillmoor-agent: dry run: settimeofday(1600000000123 ms)\n");
}

// Fake power commands that record their arguments and exit as told.
class FakeCommands {
public:
    FakeCommands(const std::string& folder, const std::map<std::string, int>& exits)
        : folder(folder)
        , log(folder + "/calls")
    {
        for (const auto& [name, status] : exits) {
            writeFile(folder + "/" + name,
                "#!/bin/sh\necho \"$(basename \"$0\") $* sid=$(cut -d' ' -f6 /proc/$$/stat)\" >> '" + log + "'\nexit "
                    + std::to_string(status) + "\n",
                0755);
        }
    }
    std::string calls() const { return readFile(log); }

    std::string folder;
    std::string log;
};

TEST_F(SystemActions, PowerChainStopsAtTheFirstSuccess)
{
    struct Case {
        std::map<std::string, int> exits;
        int restart;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        { { { "systemctl", 0 }, { "shutdown", 0 }, { "poweroff", 0 } }, 0, { "systemctl poweroff" } },
        { { { "systemctl", 1 }, { "shutdown", 0 }, { "poweroff", 0 } }, 0,
            { "systemctl poweroff", "shutdown -h now" } },
        { { { "shutdown", 3 }, { "reboot", 0 } }, 1, { "shutdown -r now", "reboot" } },
        { { { "systemctl", 1 }, { "shutdown", 1 }, { "reboot", 1 } }, 1,
            { "systemctl reboot", "shutdown -r now", "reboot" } },
    };
    int index = 0;
    for (const auto& c : cases) {
        std::string commands = (folder.path() / ("commands" + std::to_string(index++))).string();
        std::filesystem::create_directory(commands);
        FakeCommands fakes(commands, c.exits);
        system.program_path = commands.c_str();
        run_power_chain(c.restart);
        std::vector<std::string> calls;
        std::istringstream lines(fakes.calls());
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line.substr(0, line.find_last_not_of(' ', line.find(" sid=")) + 1));
        EXPECT_EQ(calls, c.calls) << index;
    }
}

TEST_F(SystemActions, ProgramsComeOnlyFromTheProgramFolders)
{
    std::string commands = (folder.path() / "bin").string();
    std::filesystem::create_directory(commands);
    std::string seen = folder.path().string() + "/seen";
    writeFile(commands + "/echoer",
        "#!/bin/sh\na=$(readlink /proc/$$/fd/0)\nb=$(readlink /proc/$$/fd/1)\nprintf '%s\\n%s\\n' \"$a\" \"$b\" > '"
            + seen + "'\nexit 5\n",
        0755);
    std::string path = "/nonexistent:" + commands;
    system.program_path = path.c_str();
    const char* echoer[] = { "echoer", nullptr };
    EXPECT_EQ(run_program(echoer), 5);
    EXPECT_EQ(readFile(seen), "/dev/null\n/dev/null\n");
    const char* missing[] = { "sh", nullptr };
    EXPECT_EQ(run_program(missing), 127);
    system.program_path = real_system()->program_path;
    EXPECT_EQ(std::string(real_system()->program_path), "/usr/sbin:/usr/bin:/sbin:/bin");
    const char* shell[] = { "sh", "-c", "kill -9 $$", nullptr };
    EXPECT_EQ(run_program(shell), -1);
}

TEST_F(SystemActions, PowerActionRunsDetachedInItsOwnSession)
{
    std::string commands = (folder.path() / "bin").string();
    std::filesystem::create_directory(commands);
    FakeCommands fakes(commands, { { "systemctl", 127 }, { "shutdown", 0 } });
    system.program_path = commands.c_str();
    power_off_or_reboot(0);
    std::string calls;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((calls = fakes.calls()).find("shutdown") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string ownSession = std::to_string(getsid(0));
    ASSERT_NE(calls.find("systemctl poweroff sid="), std::string::npos) << calls;
    ASSERT_NE(calls.find("shutdown -h now sid="), std::string::npos) << calls;
    EXPECT_EQ(calls.find("sid=" + ownSession + "\n"), std::string::npos) << calls;
}

TEST_F(SystemActions, DryRunPowerActionOnlyLogs)
{
    LogCapture log;
    settings.dry_run = 1;
    power_off_or_reboot(0);
    power_off_or_reboot(1);
    EXPECT_EQ(log.text(),
        "quillmoor-agent: dry run: systemctl poweroff (then shutdown -h now, then poweroff)\n"
        "quillmoor-agent: dry run: systemctl reboot (then shutdown -r now, then reboot)\n");
}

// The real mount path inside a private mount namespace of an unprivileged user's own: the table's escapes, mkdir and
// the kernel's refusals.
TEST_F(SystemActions, RealMountTableInPrivateNamespace)
{
    std::string base = folder.path().string();
    std::string spaced = base + "/mt test";
    std::filesystem::create_directory(spaced);
    writeFile(base + "/file", "");
    writeFile(config, "mount quillmoor " + base + "/fresh/share\nmount quillmoor " + base + "/file/below\n");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        auto report = [&](const std::string& text) {
            ssize_t ignored = write(pipeFds[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        };
        if (auto refused = enterOwnNamespaces(CLONE_NEWNS); !refused.empty())
            report("skip: " + refused);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
            report("skip: " + std::string(strerror(errno)));
        if (mount("tmpfs", spaced.c_str(), "tmpfs", 0, nullptr) < 0)
            report("skip: tmpfs " + std::string(strerror(errno)));
        use_system(nullptr);
        std::string seen
            = find_mount_point(spaced.c_str(), "tmpfs") == mount_point_state::other ? "other" : "not found";
        text_buffer text = {};
        remount_shares(&text);
        report(seen + "\n" + std::string(text.data, text.length));
    }
    close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status;
    waitpid(child, &status, 0);
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "no private mount namespace here: " << result;
    // The tmpfs is found at its escaped path, but it is not a share of ours.
    EXPECT_EQ(result.substr(0, result.find('\n')), "other");
    // Without a virtio file system in this kernel a real mount is refused (ENODEV), or finds no device
    // (ENOENT); with one, the user namespace may not mount it (EPERM).
    std::string fresh = "{\"tag\":\"quillmoor\",\"path\":\"" + base + "/fresh/share\",\"status\":\"failed\",\"error\":";
    EXPECT_TRUE(result.find(fresh + "\"No such device\"}") != std::string::npos
        || result.find(fresh + "\"no shared folder device\"}") != std::string::npos
        || result.find(fresh + "\"Operation not permitted\"}") != std::string::npos)
        << result;
    EXPECT_NE(result.find("{\"tag\":\"quillmoor\",\"path\":\"" + base
                  + "/file/below\",\"status\":\"failed\",\"error\":\"Not a directory\"}]"),
        std::string::npos)
        << result;
    EXPECT_TRUE(std::filesystem::is_directory(base + "/fresh/share"));
}

}
