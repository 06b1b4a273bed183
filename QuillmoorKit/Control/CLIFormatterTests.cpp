/*
 * Checks the tool's help, tables, JSON and VM lookup, mostly by comparing whole output strings, so
 * a change in spacing, wording or key order fails a test. summary() supplies VMs with fixed state,
 * cores and disk, and the tests vary the fields that matter to them. UTCZone has to be created
 * before a snapshot date is printed. The expected help layout is worked out again here from the
 * topics table, not taken from the code that prints it.
 */
#include "QuillmoorKit/Control/CLIFormatter.h"
#include "QuillmoorKit/Control/CLIHelp.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

using namespace qm;

namespace {

// The fixed values are the "stopped", 2 and 64 GB seen throughout the expected tables. The id is
// random on each call, so a test that looks a VM up by id must keep the value it made.
VMSummary summary(std::string name, std::string os, std::optional<std::string> version, int64_t memoryMB,
    std::string path = "/vms/x.quillmoor")
{
    VMSummary value;
    value.id = UUID::random();
    value.name = std::move(name);
    value.os = std::move(os);
    value.osVersion = std::move(version);
    value.state = "stopped";
    value.cpus = 2;
    value.memoryMB = memoryMB;
    value.diskGB = 64;
    value.path = std::move(path);
    return value;
}

// Snapshot dates are shown in the local time zone; pin it so the expected text is stable.
struct UTCZone {
    UTCZone()
    {
        // The last argument replaces a TZ that is already set. tzset then makes the C library read
        // it, because localtime_r need not do so itself. Nothing puts the old zone back, so UTC
        // stays in force for the rest of the process.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}

TEST(CLIHelp, OverviewAndUsage)
{
    std::string help = CLIHelp::text();
    // Pins the padding too: this usage line has 23 characters and the longest under the cap has
    // 48, so 48 + 2 - 23 = 27 spaces come before the summary.
    EXPECT_TRUE(help.starts_with("Control Quillmoor virtual machines from the command line.\n\nUsage:\n"
                                 "  quillmoor list [--json]                           List VMs"));
    EXPECT_TRUE(help.ends_with("\n\nNAME is a VM's or remote machine's name (case-insensitive; a unique start of it is "
                               "enough) or its id.\nAdd --json to print machine-readable output. Quillmoor opens in "
                               "the background if needed.\n\nExit status:\n"
                               "  0   Done\n"
                               "  1   Quillmoor couldn't do it, or nothing has that name; the reason is printed\n"
                               "  64  The command line is wrong; the usage is printed\n"
                               "  69  Quillmoor isn't running and couldn't be opened, or it can't be reached\n"
                               "  76  Quillmoor quit before it answered, so it may have done it\n"
                               "quillmoor ssh ends with ssh's own exit status once ssh runs."))
        << help;
    // Every status the tool can end with is listed, once.
    for (int32_t value = 0; value < 256; ++value) {
        // The range covers every status a process can report in one byte. A code that cliExitCode
        // knows must be counted exactly once and any other number not at all, so a missing line, a
        // repeated line and an unknown code each fail.
        auto listed = std::count_if(CLIHelp::exitStatuses.begin(), CLIHelp::exitStatuses.end(),
            [&](const auto& status) { return int32_t(status.code) == value; });
        EXPECT_EQ(listed, cliExitCode(value) ? 1 : 0) << value;
    }

    // The summaries stand in the column that the longest usage line under the cap needs; a longer
    // usage line stands alone and its summary follows on the next line, in that column.
    std::vector<std::string> lines;
    // Blank lines are kept as empty strings, so indexes match the printed lines. The text has no
    // final newline, so the last piece runs to the end of the string, and finding no further
    // newline ends the loop.
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = help.find('\n', start);
        lines.push_back(help.substr(start, end == std::string::npos ? end : end - start));
    }
    // Two spaces of indent, 48 characters of usage and a gap of two put the summaries at column
    // 52. A longer usage line that still fits under the cap would have to replace this one.
    const size_t column = 2 + std::string_view("quillmoor start NAME [--headless] [--disposable]").size() + 2;
    size_t at = 3;
    for (const auto& topic : CLIHelp::topics) {
        SCOPED_TRACE(std::string(topic.word));
        // A long topic reads two lines, so both indexes are checked before either is used.
        ASSERT_LT(at + 1, lines.size());
        std::string usage(topic.usage), summary(topic.summary);
        // Counting bytes works here because the usage lines are plain ASCII; the help itself
        // counts characters.
        if (usage.size() <= CLIHelp::usageColumnCap) {
            EXPECT_EQ(lines[at++], "  " + usage + std::string(column - 2 - usage.size(), ' ') + summary);
        } else {
            EXPECT_EQ(lines[at++], "  " + usage);
            EXPECT_EQ(lines[at++], std::string(column, ' ') + summary);
        }
    }
    ASSERT_LT(at, lines.size());
    // A blank line straight after the last topic shows that no line was printed beyond the
    // expected ones.
    EXPECT_EQ(lines[at], "");

    // The plural is accepted as a second spelling and answers with the singular command's line.
    EXPECT_EQ(CLIHelp::usage("snapshots"), "Usage: quillmoor snapshot create|list|restore|delete NAME [SNAPSHOT]");
    EXPECT_EQ(CLIHelp::usage("stop"), "Usage: quillmoor stop NAME [--force]");
    // Words that aren't commands, a command in the wrong case and no topic at all give no usage
    // line.
    for (std::optional<std::string> topic :
        std::initializer_list<std::optional<std::string>> { "ls", "info", "rm", "Stop", std::nullopt })
        EXPECT_EQ(CLIHelp::usage(topic), std::nullopt);
}

TEST(CLIFormatter, TablesPadByCharacters)
{
    // "é" and "–" take several bytes but one character each, so padding by bytes would shift the
    // columns. "A" gets 4 + 2 - 1 = 5 spaces. The shorter rows end at their own last cell, with no
    // spaces after it.
    EXPECT_EQ(CLIFormatter::table({ { "A", "B", "C" }, { "Café", "–" }, { "x" } }), "A     B  C\nCafé  –\nx");

    // An unknown system such as "beos" is shown as stored, and without a version nothing follows
    // it. Memory counts 1024 MB to the GB, so 1536 prints as 1.5 GB.
    std::vector<VMSummary> vms { summary("Café", "macOS", "14.5", 1536), summary("b", "beos", std::nullopt, 512),
        summary("c", "linux", "24.04", 8192) };
    EXPECT_EQ(CLIFormatter::vmTable(vms),
        "NAME  OS           STATE    CPUS  MEMORY  DISK\n"
        "Café  macOS 14.5   stopped  2     1.5 GB  64 GB\n"
        "b     beos         stopped  2     512 MB  64 GB\n"
        "c     Linux 24.04  stopped  2     8 GB    64 GB");
    EXPECT_EQ(CLIFormatter::vmTable({}), std::nullopt);
}

TEST(CLIFormatter, ResponsesAsTextAndJson)
{
    UTCZone utc;
    // Sizes in bytes are decimal, unlike memory: 1,500,000,000 bytes print as 1.5 GB.
    SnapshotSummary sized { "ID1", "Before update", *ISO8601::parse("2026-03-01T10:20:30Z"), 1'500'000'000 };
    SnapshotSummary unsized { "ID2", "b", *ISO8601::parse("2026-03-02T00:00:00Z"), std::nullopt };
    ControlResponse snapshots;
    snapshots.ok = true;
    snapshots.snapshots = std::vector { sized, unsized };
    EXPECT_EQ(CLIFormatter::text(snapshots, ControlCommand::snapshotList),
        "NAME           CREATED           SIZE\n"
        "Before update  2026-03-01 10:20  1.5 GB\n"
        "b              2026-03-02 00:00  –");
    // JSON keeps the seconds and the UTC mark that the table drops. The snapshot without a size
    // has no "sizeBytes" key, where the table shows a dash.
    EXPECT_EQ(CLIFormatter::json(snapshots, ControlCommand::snapshotList),
        "[\n  {\n    \"createdAt\": \"2026-03-01T10:20:30Z\",\n    \"id\": \"ID1\",\n    \"name\": \"Before update\",\n"
        "    \"sizeBytes\": 1500000000\n  },\n  {\n    \"createdAt\": \"2026-03-02T00:00:00Z\",\n    \"id\": \"ID2\",\n"
        "    \"name\": \"b\"\n  }\n]");

    // A bridged or shared network prints the address alone, for scripts; behind user-mode NAT the
    // guest's address is told apart from the forwarded port that reaches it, known or not yet.
    struct IPCase {
        std::optional<std::string> ip;
        bool forwarded;
        std::optional<std::string> text;
        const char* json;
    };
    // Covers the four combinations of a known or unknown address with and without a forwarded
    // port. Only the first has nothing to print as text, yet its JSON still holds an empty "ip".
    for (const auto& [address, forwarded, shown, json] :
        std::initializer_list<IPCase> { { std::nullopt, false, std::nullopt, "{\n  \"ip\": \"\"\n}" },
            { "192.168.64.5", false, "192.168.64.5", "{\n  \"ip\": \"192.168.64.5\"\n}" },
            { std::nullopt, true,
                "The VM's address on its own NAT network isn't known yet. From this computer, reach the VM "
                "through 127.0.0.1:40222 (SSH).",
                "{\n  \"ip\": \"\",\n  \"sshHost\": \"127.0.0.1\",\n  \"sshPort\": 40222\n}" },
            { "10.0.2.15", true,
                "10.0.2.15 is the VM's address on its own NAT network. From this computer, reach the VM "
                "through 127.0.0.1:40222 (SSH).",
                "{\n  \"ip\": \"10.0.2.15\",\n  \"sshHost\": \"127.0.0.1\",\n  \"sshPort\": 40222\n}" } }) {
        ControlResponse ip;
        ip.ok = true;
        ip.ip = address;
        if (forwarded) {
            ip.sshHost = "127.0.0.1";
            ip.sshPort = 40222;
        }
        SCOPED_TRACE(address.value_or("no address"));
        EXPECT_EQ(CLIFormatter::text(ip, ControlCommand::ip), shown);
        EXPECT_EQ(CLIFormatter::json(ip, ControlCommand::ip), json);
    }

    // The VM list is left unset, not empty; both forms treat the two alike.
    ControlResponse list;
    list.ok = true;
    EXPECT_EQ(CLIFormatter::text(list, ControlCommand::list), std::nullopt);
    EXPECT_EQ(CLIFormatter::json(list, ControlCommand::list), "[]");

    // A command without a table of its own prints the message as text and the whole response as
    // JSON.
    ControlResponse started = ControlResponse::success("Started “Dev”.");
    EXPECT_EQ(CLIFormatter::text(started, ControlCommand::start), "Started “Dev”.");
    EXPECT_EQ(
        CLIFormatter::json(started, ControlCommand::start), "{\n  \"message\": \"Started “Dev”.\",\n  \"ok\": true\n}");
    // A failure leaves the message unset, so text() gives none and not the reason "x".
    EXPECT_EQ(CLIFormatter::text(ControlResponse::failure("x"), ControlCommand::stop), std::nullopt);
}

TEST(CLIFormatter, ListWithRemoteMachines)
{
    auto remote = [](std::string name, RemoteProvider provider) {
        RemoteMachine machine;
        machine.name = std::move(name);
        machine.host = "h";
        machine.provider = provider;
        return machine;
    };
    // The names tell this order from simpler ones: by bytes "Web2" would come before "db", and
    // without comparing numbers by value "web10" would come before "Web2".
    std::vector<RemoteMachine> remotes { remote("web10", RemoteProvider::other), remote("Web2", RemoteProvider::aws),
        remote("db", RemoteProvider::googleCloud), remote("Café", RemoteProvider::digitalOcean) };
    std::vector<VMSummary> vms { summary("zeta", "linux", std::nullopt, 2048) };

    struct Case {
        const char* what;
        std::vector<VMSummary> vms;
        std::vector<RemoteMachine> remotes;
        std::optional<std::string> text;
    };
    // The two machines named "a" are given with Hetzner first, so the expected rows also show that
    // equal names aren't reordered by provider.
    const std::vector<Case> cases {
        { "nothing", {}, {}, std::nullopt },
        { "VMs only", vms, {}, CLIFormatter::vmTable(vms) },
        // VMs keep the application's order; remote machines follow, sorted as a file browser would.
        { "both", vms, remotes,
            "NAME   OS                     STATE    CPUS  MEMORY  DISK\n"
            "zeta   Linux                  stopped  2     2 GB    64 GB\n"
            "Café   Remote · DigitalOcean  remote   –     –       –\n"
            "db     Remote · Google Cloud  remote   –     –       –\n"
            "Web2   Remote · AWS           remote   –     –       –\n"
            "web10  Remote                 remote   –     –       –" },
        { "remote machines only", {}, { remote("a", RemoteProvider::hetzner), remote("a", RemoteProvider::azure) },
            "NAME  OS                STATE   CPUS  MEMORY  DISK\n"
            "a     Remote · Hetzner  remote  –     –       –\n"
            "a     Remote · Azure    remote  –     –       –" },
    };
    for (const Case& test : cases)
        EXPECT_EQ(CLIFormatter::listText(test.vms, test.remotes), test.text) << test.what;
}

TEST(CLIFormatter, ListAsJson)
{
    RemoteMachine machine;
    machine.id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    machine.name = "Production API";
    // The leading space is deliberate input: the "host" value keeps it, while the "ssh" command is
    // built without it.
    machine.host = " db.example.com";
    machine.port = 2222;
    machine.identityFile = "~/.ssh/id_ed25519";
    machine.provider = RemoteProvider::googleCloud;
    machine.jumpHost = "ops@bastion";
    EXPECT_EQ(CLIFormatter::listJSON({}, { machine }),
        "[\n"
        "  {\n"
        "    \"host\": \" db.example.com\",\n"
        "    \"id\": \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
        "    \"identityFile\": \"~/.ssh/id_ed25519\",\n"
        "    \"kind\": \"remote\",\n"
        "    \"name\": \"Production API\",\n"
        "    \"port\": 2222,\n"
        "    \"provider\": \"googleCloud\",\n"
        "    \"ssh\": \"ssh -p 2222 -i ~/.ssh/id_ed25519 -o IdentitiesOnly=yes -J ops@bastion db.example.com\"\n"
        "  }\n"
        "]");
    EXPECT_EQ(CLIFormatter::listJSON({}, {}), "[]");

    // With an alias set, the command becomes just "ssh prod"; the port, key file, jump host and
    // user no longer appear in it, though the user is still a field of its own.
    machine.user = "ops";
    machine.sshAlias = "prod";
    VMSummary vm = summary("zeta", "linux", std::nullopt, 2048);
    // Parsing the output back shows that each element can be read as its own type, with the VM
    // first. The "kind" key is on remote entries only, which lets a reader tell the two apart.
    Json list = Json::parse(CLIFormatter::listJSON({ vm }, { machine }));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(VMSummary::fromJson(list[0]), vm);
    EXPECT_FALSE(list[0].contains("kind"));
    RemoteSummary remote = RemoteSummary::fromJson(list[1]);
    EXPECT_EQ(remote, RemoteSummary::make(machine));
    EXPECT_EQ(remote.user, "ops");
    EXPECT_EQ(remote.sshAlias, "prod");
    EXPECT_EQ(remote.ssh, "ssh prod");
}

TEST(VMSummary, StatusViewAndLookup)
{
    // The file name "Dev 2" differs from the VM's name "Dev" so that the lookup below can tell
    // which of them matched.
    VMSummary running = summary("Dev", "linux", "24.04", 768, "/vms/Dev 2.quillmoor");
    running.state = "running";
    running.headless = true;
    EXPECT_EQ(VMSummary::detailsText(running),
        "Name:    Dev\n"
        "State:   running (no window)\n"
        "System:  Linux 24.04\n"
        "Cores:   2\n"
        "Memory:  768 MB\n"
        "Disk:    64 GB\n"
        "Path:    /vms/Dev 2.quillmoor");

    // An empty system and an empty path drop their whole lines, so no label stands without a
    // value.
    VMSummary bare = summary("B", "", std::nullopt, 8192, "");
    EXPECT_EQ(VMSummary::detailsText(bare), "Name:    B\nState:   stopped\nCores:   2\nMemory:  8 GB\nDisk:    64 GB");
    EXPECT_NE(VMSummary::detailsText(summary("M", "macOS", std::nullopt, 1536)).find("\nSystem:  macOS\n"),
        std::string::npos);
    EXPECT_NE(
        VMSummary::detailsText(summary("Q", "haiku", std::nullopt, 1536)).find("System:  haiku\n"), std::string::npos);

    std::vector<VMSummary> all { running, summary("Ubuntu 22", "linux", std::nullopt, 1024),
        summary("Ubuntu 24", "linux", std::nullopt, 1024) };
    // No VM is named "Dev 2", so this match comes from the file name in the path, ignoring case.
    EXPECT_EQ(VMSummary::find("dev 2", all), running);
    EXPECT_EQ(VMSummary::find(running.id.text(), all), running);
    EXPECT_EQ(VMSummary::find("ubuntu 24", all).name, "Ubuntu 24");
    try {
        // "ub" begins two names, so the lookup must throw and list both. Returning at all reaches
        // ADD_FAILURE, which keeps a missing exception from passing unnoticed.
        VMSummary::find("ub", all);
        ADD_FAILURE();
    } catch (const CLIFindFailure& failure) {
        EXPECT_EQ(failure.message(), "“ub” matches Ubuntu 22, Ubuntu 24. Type more of the name.");
    }
    EXPECT_THROW(VMSummary::find("zzz", all), CLIFindFailure);

    std::string json = VMSummary::jsonText(bare);
    // The spacing shows that the JSON is indented by two; an absent version leaves its key out
    // altogether.
    EXPECT_NE(json.find("\n  \"cpus\": 2,\n"), std::string::npos);
    EXPECT_EQ(json.find("osVersion"), std::string::npos);
}
