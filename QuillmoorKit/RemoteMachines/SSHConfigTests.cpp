#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Testing/ThreadCPUClock.h"
#include "QuillmoorKit/RemoteMachines/SSHConfig.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <tuple>

using namespace qm;

namespace {

using Words = std::vector<std::string>;

// One host as a line: alias, summary, key file, proxied, forwards.
std::string describeHost(const SSHConfigHost& host)
{
    std::string text = host.alias + " " + host.summary();
    if (host.identityFile)
        text += " key=" + *host.identityFile;
    if (host.proxied)
        text += " proxied";
    for (const SSHPortForward& forward : host.localForwards)
        text += " L" + forward.sshSpec();
    return text;
}

Words describeHosts(const std::vector<SSHConfigHost>& hosts)
{
    Words lines;
    for (const SSHConfigHost& host : hosts)
        lines.push_back(describeHost(host));
    return lines;
}

void writeConfigFile(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    FileIO::writeAtomically(path, text, 0600);
}

}

TEST(SSHConfigParser, SplitsLines)
{
    using Split = std::optional<std::pair<std::string, Words>>;
    const std::vector<std::pair<std::string, Split>> cases {
        { "HostName 10.0.0.7", Split({ "hostname", { "10.0.0.7" } }) },
        { "HostName=10.0.0.7", Split({ "hostname", { "10.0.0.7" } }) },
        { "HostName = 10.0.0.7", Split({ "hostname", { "10.0.0.7" } }) },
        { "Port==22", Split({ "port", { "=22" } }) },
        { R"(IdentityFile "~/My Keys/id" x)", Split({ "identityfile", { "~/My Keys/id", "x" } }) },
        { R"(User "" a""b)", Split({ "user", { "", "ab" } }) },
        { R"(User "open quote)", Split({ "user", { "open quote" } }) },
        { R"(User a\ b)", Split({ "user", { R"(a\)", "b" } }) },
        { "Host\u3000web\u00a0db", Split({ "host", { "web", "db" } }) },
        { "Host", Split({ "host", {} }) },
        { "=value", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [line, split] : cases)
        EXPECT_EQ(SSHConfigParser::splitLine(line), split) << line;
}

TEST(SSHConfigParser, MatchesPatterns)
{
    const std::vector<std::tuple<std::string, std::string, bool>> cases {
        { "*", "", true },
        { "*", "web", true },
        { "WEB", "web", true },
        { "*.corp", "db.CORP", true },
        { "*.corp", "corp", false },
        { "db?", "db1", true },
        { "db?", "db", false },
        { "db?", "db12", false },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyyb", false },
        { "*a*", "bbb", false },
        { "web**", "web", true },
        { "?", "é", true },
    };
    for (const auto& [pattern, name, expected] : cases)
        EXPECT_EQ(SSHConfigParser::matches(pattern, name), expected) << pattern << " " << name;
}

TEST(SSHConfigParser, ListsImportableHosts)
{
    struct Case {
        std::string text;
        Words hosts;
    };
    const std::vector<Case> cases {
        { "", {} },
        { "# only a comment\n\n   # another\n", {} },
        { "Host web db\nHost WEB\n  User ann", { "web ann@web", "db db" } },
        { "Host * *.corp db? !bad -x .x café a/b\n", {} },
        { "Port 2222\nHost web\n  Port 22\n", { "web web:2222" } },
        { "Host * !web\n  User admin\nHost web db\n", { "web web", "db admin@db" } },
        { "Host !web\n  User admin\nHost web db\n", { "web web", "db db" } },
        { "Host web\nMatch all\n  User root\nHost db\n  User ann\n", { "web root@web", "db root@db" } },
        { "Host web\n  User ann\nMatch all\n  User root\n", { "web ann@web" } },
        { "Match host x\n  User root\nHost web\n", { "web web" } },
        { "Host web\n  HostName=10.0.0.7\nHost db\n  HostName = 10.0.0.8\n", { "web 10.0.0.7", "db 10.0.0.8" } },
        { "Host web\n  IdentityFile \"~/My Keys/id\"\n", { "web web key=~/My Keys/id" } },
        { "Host a\n Port 70000\nHost b\n Port abc\nHost c\n Port -22\nHost d\n Port +2200\n",
            { "a a", "b b", "c c", "d d:2200" } },
        { "Host web\n  LocalForward 8080 localhost:80\nHost *\n  LocalForward 8080 LOCALHOST:80\n"
          "  LocalForward 9090\n  LocalForward 1:x:99999\n",
            { "web web L8080:localhost:80" } },
        { "Host a\n ProxyJump none\n ProxyCommand nc %h %p\nHost b\n ProxyJump none\n"
          "Host c\n ProxyCommand NONE\nHost d\n ProxyJump bastion\n",
            { "a a proxied", "b b", "c c", "d d proxied" } },
        { "Host db\n HostName %h.example.com\nHost pp\n HostName %p.x\nHost pc\n HostName 100%%\n"
          "Host end\n HostName x%\n",
            { "db db.example.com", "pp pp", "pc 100%", "end end" } },
        { "\xEF\xBB\xBFHost web\r\n  User ann\r\nHost db\xFF\vHost x\x0cUser bob\u2028Host y",
            { "web ann@web", "x bob@x", "y y" } },
        // Lines without arguments change nothing; a "#" inside a line is text.
        { "Host\nHost web\n User\n User a#b\n", { "web a#b@web" } },
        { "Host web\n  Include other\n  User ann\n", { "web ann@web" } },
    };
    for (const Case& test : cases)
        EXPECT_EQ(describeHosts(SSHConfigParser::hosts(test.text, {})), test.hosts) << test.text;
}

TEST(SSHConfigParser, FollowsIncludes)
{
    // Files by Include argument; a missing one yields nothing.
    std::map<std::string, std::vector<std::string>> files {
        { "inner", { "User inner\nHost late\n" } },
        { "two", { "Host first\n", "Host second\n  User two\n" } },
        { "self", { "Include self\nHost loop\n" } },
    };
    int reads = 0;
    SSHConfigParser::IncludeReader reader = [&](const std::string& argument) {
        ++reads;
        auto found = files.find(argument);
        return found == files.end() ? std::vector<std::string> {} : found->second;
    };
    struct Case {
        std::string text;
        Words hosts;
    };
    const std::vector<Case> cases {
        // The lines after an Include continue the block that was open.
        { "Host web\n  Include inner\n  Port 2200\n", { "web inner@web:2200", "late late" } },
        { "Include two missing\nHost third\n", { "first first", "second two@second", "third third" } },
        { "Include self\n", { "loop loop" } },
    };
    for (const Case& test : cases)
        EXPECT_EQ(describeHosts(SSHConfigParser::hosts(test.text, reader)), test.hosts) << test.text;

    // A file that includes itself is read once per level until the depth limit.
    reads = 0;
    SSHConfigParser::hosts("Include self\n", reader);
    EXPECT_EQ(reads, SSHConfigParser::maximumIncludeDepth);

    std::vector<SSHConfigParser::Block> blocks;
    SSHConfigParser::parse("Host web\nInclude two\nUser x\n", blocks, {}, 0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].options, (std::vector<std::pair<std::string, Words>> { { "user", { "x" } } }));
}

// However the files include each other, the work is bounded: each file is read once per Include
// line that names it, until the shared limits end the reading, and the hosts are listed once each.
TEST(SSHConfigParser, IncludesThatFanOutStopAtTheLimits)
{
    std::map<std::string, std::string> files { { "config", "Include config config config\nHost web\n  User ann\n" } };
    for (int index = 0; index < 20; ++index)
        files["inc" + std::to_string(index)] = "Include inc*\nHost h" + std::to_string(index) + "\n";
    size_t reads = 0;
    auto memory = SSHConfigParser::readerOver(files);
    SSHConfigParser::IncludeReader reader = [&](const std::string& argument) {
        auto texts = memory(argument);
        reads += std::max<size_t>(texts.size(), 1);
        return texts;
    };
    auto started = ThreadCPUClock::now();
    EXPECT_EQ(describeHosts(SSHConfigParser::hosts(files["config"], reader)), (Words { "web ann@web" }));
    EXPECT_LE(reads, SSHConfigParser::maximumIncludedFiles);
    reads = 0;
    auto hosts = SSHConfigParser::hosts("Include inc*\n", reader);
    EXPECT_EQ(hosts.size(), 20u);
    EXPECT_EQ(hosts.front().alias, "h0");
    EXPECT_LE(reads, 2 * SSHConfigParser::maximumIncludedFiles);
    // A large file that includes itself: its bytes bound the copies.
    std::string large = "Include large large large\n";
    for (int index = 0; index < 8000; ++index)
        large += "Host host" + std::to_string(index) + "\n  HostName 10.0." + std::to_string(index / 250) + "."
            + std::to_string(index % 250) + "\n  User u" + std::to_string(index) + "\n";
    hosts = SSHConfigParser::hosts(large, SSHConfigParser::readerOver({ { "large", large } }));
    ASSERT_EQ(hosts.size(), 8000u);
    EXPECT_EQ(describeHost(hosts[7999]), "host7999 u7999@10.0.31.249");
    // Far longer than all this takes at one pass over the blocks, even in a sanitized build.
    EXPECT_LT(ThreadCPUClock::now() - started, std::chrono::seconds(20));

    // The limits are shared by all Includes of one text.
    std::string many;
    for (size_t index = 0; index <= SSHConfigParser::maximumIncludedFiles; ++index)
        many += "Include one\n";
    reads = 0;
    SSHConfigParser::hosts(many, [&](const std::string&) {
        ++reads;
        return std::vector<std::string> { "Host one\n" };
    });
    EXPECT_EQ(reads, SSHConfigParser::maximumIncludedFiles / 2);
}

// Thousands of hosts, each with its own block, a few wildcard blocks and a global part: every host
// resolves as it does alone, and all of them in one walk.
TEST(SSHConfigParser, ResolvesThousandsOfHostsAtOnce)
{
    std::string text = "User everyone\nHost *.corp !skip.corp\n  Port 2200\n  LocalForward 8080 localhost:80\n";
    for (int index = 0; index < 8000; ++index)
        text += "Host h" + std::to_string(index) + (index % 2 ? ".corp" : "") + "\n  HostName 10.1.0."
            + std::to_string(index % 250) + "\n  IdentityFile ~/.ssh/k" + std::to_string(index) + "\n";
    text += "Host skip.corp H0 h1.corp\n  Port 2222\n  LocalForward 8080 LOCALHOST:80\n  LocalForward 9090 db:5432\n";
    auto started = ThreadCPUClock::now();
    auto hosts = SSHConfigParser::hosts(text, {});
    EXPECT_LT(ThreadCPUClock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(hosts.size(), 8001u);
    EXPECT_EQ(describeHost(hosts[0]), "h0 everyone@10.1.0.0:2222 key=~/.ssh/k0 L8080:LOCALHOST:80 L9090:db:5432");
    EXPECT_EQ(describeHost(hosts[1]), "h1.corp everyone@10.1.0.1:2200 key=~/.ssh/k1 L8080:localhost:80 L9090:db:5432");
    EXPECT_EQ(describeHost(hosts[2]), "h2 everyone@10.1.0.2 key=~/.ssh/k2");
    EXPECT_EQ(describeHost(hosts[8000]), "skip.corp everyone@skip.corp:2222 L8080:LOCALHOST:80 L9090:db:5432");
    std::vector<SSHConfigParser::Block> blocks;
    SSHConfigParser::parse(text, blocks, {}, 0);
    for (size_t index : { 0, 1, 2, 7999, 8000 })
        EXPECT_EQ(describeHost(SSHConfigParser::resolve(hosts[index].alias, blocks)), describeHost(hosts[index]));
    // Each host's forward is its own record.
    EXPECT_NE(hosts[0].localForwards[0].id, hosts[1].localForwards[0].id);
}

TEST(SSHConfigFile, ReadsTheUsersFileAndItsIncludes)
{
    TemporaryFolder home;
    SSHConfigFile file { home.path() };
    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(file.hosts().empty());

    std::filesystem::path ssh = home.path() / ".ssh";
    writeConfigFile(ssh / "config",
        "Include conf.d/*\nInclude ~/.ssh/extra\nInclude missing /nowhere/* " + (ssh / "abs").string()
            + "\nInclude ~/.ssh/config\nHost main\n");
    writeConfigFile(ssh / "conf.d" / "b.conf", "Host b\n");
    writeConfigFile(ssh / "conf.d" / "a.conf", "Host a\n");
    writeConfigFile(ssh / "conf.d" / ".hidden", "Host hidden\n");
    writeConfigFile(ssh / "conf.d" / "sub" / "c.conf", "Host c\n");
    writeConfigFile(ssh / "extra", "Host extra\n  User \xFFx\n");
    writeConfigFile(ssh / "abs", "Host abs\n");
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.includePaths("conf.d/*"),
        (std::vector<std::filesystem::path> {
            ssh / "conf.d" / "a.conf", ssh / "conf.d" / "b.conf", ssh / "conf.d" / "sub" }));
    EXPECT_EQ(
        file.includePaths("conf.d/*/c.*"), std::vector<std::filesystem::path> { ssh / "conf.d" / "sub" / "c.conf" });
    EXPECT_EQ(file.includePaths("conf.d/.h*"), std::vector<std::filesystem::path> { ssh / "conf.d" / ".hidden" });
    EXPECT_EQ(file.includePaths("~/x//y"), std::vector<std::filesystem::path> { home.path() / "x" / "y" });
    EXPECT_EQ(file.includePaths("none/*"), std::vector<std::filesystem::path> {});

    // The file includes itself too: its hosts are still listed once each.
    EXPECT_EQ(describeHosts(file.hosts()), (Words { "a a", "b b", "extra \uFFFDx@extra", "abs abs", "main main" }));

    // What isn't a regular file is left out at once, never waited on: a FIFO, a link to one, a
    // process's descriptor.
    PlantedFIFO fifo(ssh / "fifo");
    ASSERT_TRUE(fifo.made());
    std::filesystem::create_symlink(fifo.path(), ssh / "link");
    writeConfigFile(ssh / "config", "Include fifo link /dev/zero /proc/self/fd/0 /proc/self/fd/1\nHost main\n");
    std::vector<SSHConfigHost> hosts;
    EXPECT_TRUE(fifo.letsFinish([&] { hosts = file.hosts(); }));
    EXPECT_EQ(describeHosts(hosts), Words { "main main" });
    EXPECT_EQ(SSHConfigFile::readText(fifo.path()), std::nullopt);

    std::filesystem::remove(ssh / "config");
    std::filesystem::create_directory(ssh / "config");
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.hosts().empty());
}

// Thousands of files that each include the glob that names them all: the reading stops at the
// shared limits, having opened only what it parsed and listed the folder a few times, not once
// per Include.
TEST(SSHConfigFile, ThousandsOfFilesIncludingTheirOwnGlobAreReadInAMoment)
{
    TemporaryFolder home;
    SSHConfigFile file { home.path() };
    std::filesystem::path ssh = home.path() / ".ssh";
    writeConfigFile(ssh / "config", "Include conf.d/*\nHost main\n");
    std::filesystem::create_directories(ssh / "conf.d");
    for (int index = 0; index < 10000; ++index) {
        std::string name = std::to_string(100000 + index).substr(1);
        std::ofstream(ssh / "conf.d" / ("f" + name)) << "Include conf.d/*\nHost h" << name << "\n";
    }
    auto started = ThreadCPUClock::now();
    auto hosts = file.hosts();
    auto elapsed = ThreadCPUClock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    std::printf("10,000 files including their glob: %lld ms\n",
        (long long)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    // The files in name order, as far as the limits reach, each once; the main file's own host last.
    ASSERT_GT(hosts.size(), 100u);
    EXPECT_LE(hosts.size(), SSHConfigParser::maximumIncludedFiles);
    EXPECT_EQ(hosts.front().alias, "h00000");
    EXPECT_EQ(hosts[hosts.size() - 2].alias, "h" + std::to_string(100000 + hosts.size() - 2).substr(1));
    EXPECT_EQ(hosts.back().alias, "main");

    // A listing costs one and each name in it one more; one the budget can't pay for in full gives
    // nothing rather than a part.
    size_t names = 10000;
    EXPECT_TRUE(file.includePaths("conf.d/*", names).empty());
    EXPECT_EQ(names, 0u);
    names = 10001;
    auto paths = file.includePaths("conf.d/f0*", names);
    ASSERT_EQ(paths.size(), 10000u);
    EXPECT_EQ(paths.back(), ssh / "conf.d" / "f09999");
    EXPECT_EQ(names, 0u);
}

TEST(SSHConfigHost, BecomesARemoteMachine)
{
    SSHConfigHost host;
    host.alias = "prod";
    host.hostName = "%h.eu-west-1.compute.amazonaws.com";
    host.user = "ubuntu";
    host.port = 2222;
    host.identityFile = "~/.ssh/prod";
    host.proxied = true;
    host.localForwards = { *SSHPortForward::parse("8080:localhost:80") };
    Date created = *ISO8601::parse("2025-01-31T09:15:00Z");
    RemoteMachine machine = host.makeRemoteMachine("Production", created);
    EXPECT_EQ(machine.name, "Production");
    EXPECT_EQ(machine.host, "prod.eu-west-1.compute.amazonaws.com");
    EXPECT_EQ(machine.sshAlias, "prod");
    EXPECT_EQ(machine.user, "ubuntu");
    EXPECT_EQ(machine.port, 2222);
    EXPECT_EQ(machine.identityFile, "~/.ssh/prod");
    EXPECT_TRUE(machine.viaProxy);
    EXPECT_EQ(machine.jumpHost, std::nullopt);
    EXPECT_EQ(machine.provider, RemoteProvider::aws);
    EXPECT_EQ(machine.os, RemoteOS::linux);
    EXPECT_EQ(machine.portForwards, host.localForwards);
    EXPECT_EQ(machine.createdAt, created);
    EXPECT_EQ(machine.lastConnectedAt, std::nullopt);

    // What ssh would expand, or couldn't take safely, is left out.
    for (const char* user : { "-oProxyCommand=x", "%u", " " }) {
        host.user = user;
        EXPECT_EQ(host.makeRemoteMachine("x", created).user, "") << user;
    }
    for (const char* key : { "id_rsa", "~/.ssh/id_%r", "" }) {
        host.identityFile = key;
        EXPECT_EQ(host.makeRemoteMachine("x", created).identityFile, std::nullopt) << key;
    }
    host.port.reset();
    EXPECT_EQ(host.makeRemoteMachine("x", created).port, 22);

    SSHConfigHost plain;
    plain.alias = "db";
    plain.user = "ann";
    plain.port = 22;
    EXPECT_EQ(plain.summary(), "ann@db");
    plain.port = 2200;
    EXPECT_EQ(plain.summary(), "ann@db:2200");
}
