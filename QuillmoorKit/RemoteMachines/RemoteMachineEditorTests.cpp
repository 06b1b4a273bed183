#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionTesting.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineEditor.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Editor = RemoteMachineEditor;
    using Line = RemoteMachineEditor::Line;

    TEST(RemoteMachineEditor, PortTextsReadAsPastedNumbers)
    {
        struct Case {
            std::string text;
            int64_t port;
        } cases[] = {
            { "2,222", 2222 },
            { " 22 ", 22 },
            { "+22", 22 },
            { "22.0", 220 },
            { "2\u202F222", 2222 },
            { "-5", -5 },
            { "", 0 },
            { "ssh", 0 },
            { "+-5", 0 },
            { "\u0662\u0662", 0 },
            { "99999999999999999999", 0 },
        };
        for (const Case& c : cases)
            EXPECT_EQ(Editor::portValue(c.text), c.port) << c.text;
    }

    TEST(RemoteMachineEditor, AddingStartsEmptyWithSaveDisabled)
    {
        Editor editor(std::nullopt, true);
        EXPECT_TRUE(editor.isNew());
        EXPECT_TRUE(editor.importing);
        EXPECT_EQ(editor.portText, "22");
        EXPECT_EQ(editor.draft.os, RemoteOS::linux);
        EXPECT_FALSE(editor.vncOn);
        EXPECT_EQ(editor.draft.provider, RemoteProvider::other);
        EXPECT_FALSE(editor.showsMore);
        EXPECT_FALSE(editor.canSave());
        EXPECT_EQ(editor.saveTooltip(), "Enter a host name or IP address.");
        EXPECT_EQ(editor.userLine(),
            (Line { "Optional. Without one, ssh uses your ~/.ssh/config or your user name on this computer.", false }));

        editor.draft.host = "db.example.com";
        editor.hostChanged();
        EXPECT_TRUE(editor.canSave());
        EXPECT_EQ(editor.saveTooltip(), "");
        EXPECT_EQ(editor.builtMachine().name, "db.example.com");
    }

    TEST(RemoteMachineEditor, EditingOpensOnTheFormWithTheMachinesValues)
    {
        RemoteMachine machine;
        machine.name = "DB";
        machine.host = "db.internal";
        machine.port = 2200;
        machine.tags = { "web", "prod" };
        SSHPortForward forward;
        forward.localPort = 8080;
        forward.remotePort = 80;
        machine.portForwards = { forward };
        machine.vncPort = 5901;

        Editor editor(machine, true);
        EXPECT_FALSE(editor.isNew());
        EXPECT_FALSE(editor.importing);
        EXPECT_TRUE(editor.showsMore);
        EXPECT_TRUE(editor.providerTouched);
        EXPECT_TRUE(editor.vncOn);
        EXPECT_EQ(editor.vncPortText, "5901");
        EXPECT_EQ(editor.portText, "2200");
        EXPECT_EQ(editor.tagsText, "web, prod");
        ASSERT_EQ(editor.forwardRows.size(), 1u);
        EXPECT_EQ(editor.forwardRows[0], (Editor::ForwardRow { forward.id, "8080", "localhost", "80" }));
        RemoteMachine built = editor.builtMachine();
        EXPECT_EQ(built.id, machine.id);
        EXPECT_EQ(built.createdAt, machine.createdAt);
        EXPECT_EQ(built.portForwards, machine.portForwards);
        EXPECT_EQ(built.vncPort, 5901);

        // Linux loses its Screen Sharing port with the toggle; Windows keeps the stored one.
        editor.vncOn = false;
        EXPECT_EQ(editor.builtMachine().vncPort, std::nullopt);
        editor.chooseOS(RemoteOS::windows);
        EXPECT_EQ(editor.builtMachine().vncPort, 5901);
        EXPECT_TRUE(editor.builtMachine().osChosen);
    }

    TEST(RemoteMachineEditor, APastedDestinationIsSummedUpThenSplitIntoTheFields)
    {
        struct Case {
            std::string portText;
            std::string expectedPort;
        } cases[] = { { "22", "2222" }, { "+22", "2222" }, { "", "2222" }, { "2200", "2200" } };
        for (const Case& c : cases) {
            Editor editor(std::nullopt, false);
            editor.portText = c.portText;
            editor.draft.host = "ann@db:2222";
            editor.hostChanged();
            if (c.portText == "22") {
                EXPECT_EQ(editor.hostLine(), (Line { "Connects to db as ann on port 2222.", false }));
            }
            editor.expandAddress();
            EXPECT_EQ(editor.draft.host, "db");
            EXPECT_EQ(editor.draft.user, "ann");
            EXPECT_EQ(editor.portText, c.expectedPort) << c.portText;
            EXPECT_EQ(editor.connectionSummary(), std::nullopt);
        }

        Editor typed(std::nullopt, false);
        typed.draft.host = "db";
        typed.draft.user = "bob";
        typed.expandAddress();
        EXPECT_EQ(typed.draft.user, "bob");
        EXPECT_EQ(typed.connectionSummary(), std::nullopt);
    }

    TEST(RemoteMachineEditor, TheProviderFollowsTheHostUntilTheUserPicksOne)
    {
        Editor editor(std::nullopt, false);
        editor.draft.host = "ec2-3-4-5-6.compute-1.amazonaws.com";
        editor.hostChanged();
        EXPECT_EQ(editor.draft.provider, RemoteProvider::aws);
        EXPECT_EQ(editor.userPrompt("ann"), "ubuntu or ec2-user");
        editor.draft.host = "x.cloudapp.net";
        editor.hostChanged();
        EXPECT_EQ(editor.draft.provider, RemoteProvider::azure);
        editor.chooseProvider(RemoteProvider::other);
        editor.draft.host = "ec2-3-4-5-6.compute-1.amazonaws.com";
        editor.hostChanged();
        EXPECT_EQ(editor.draft.provider, RemoteProvider::other);

        editor.chooseProvider(RemoteProvider::googleCloud);
        EXPECT_EQ(editor.userPrompt("Ann"), "ann");
        EXPECT_EQ(editor.userPrompt("-x"), "Optional");
        editor.draft.sshAlias = "web";
        EXPECT_EQ(editor.userPrompt("Ann"), "From ~/.ssh/config");
        EXPECT_EQ(editor.userLine(), std::nullopt);
    }

    TEST(RemoteMachineEditor, ForwardRowsCountOnlyWithAPort)
    {
        Editor editor(std::nullopt, false);
        editor.draft.host = "db";
        editor.forwardRows = {
            { UUID::random(), " ", "db.internal", "" },
            { UUID::random(), "8080", " ", "80" },
        };
        editor.addForwardRow();
        RemoteMachine built = editor.builtMachine();
        ASSERT_EQ(built.portForwards.size(), 1u);
        EXPECT_EQ(built.portForwards[0].id, editor.forwardRows[1].id);
        EXPECT_EQ(built.portForwards[0].remoteHost, "localhost");
        EXPECT_EQ(built.portForwards[0].localPort, 8080);
        EXPECT_EQ(built.portForwards[0].remotePort, 80);
        EXPECT_EQ(editor.forwardsNote(),
            (Line { "Open while the SSH session is open: localhost:<local> on this computer reaches <host>:<port> as "
                    "the server sees it.",
                false }));

        editor.draft.sshAlias = "db";
        EXPECT_EQ(editor.forwardsNote(),
            (Line { "From ~/.ssh/config: ssh opens these itself while the session is open.", false }));
        editor.forwardRows[1].remote = "70000";
        EXPECT_TRUE(editor.forwardsNote() && editor.forwardsNote()->isProblem);
        EXPECT_FALSE(editor.canSave());

        UUID middle = editor.forwardRows[1].id;
        UUID last = editor.forwardRows[2].id;
        editor.removeForwardRow(middle);
        ASSERT_EQ(editor.forwardRows.size(), 2u);
        EXPECT_EQ(editor.forwardRows[1].id, last);
    }

    TEST(RemoteMachineEditor, TheRemotePortMirrorsTheLocalOneUntilItDiffers)
    {
        Editor editor(std::nullopt, false);
        editor.addForwardRow();
        std::string typed;
        for (char c : std::string("8080")) {
            std::string before = typed;
            typed += c;
            editor.followLocalPort(0, before, typed);
        }
        EXPECT_EQ(editor.forwardRows[0].remote, "8080");
        editor.forwardRows[0].remote = "80";
        editor.followLocalPort(0, "8080", "8081");
        EXPECT_EQ(editor.forwardRows[0].remote, "80");
        editor.forwardRows[0].remote = "";
        editor.followLocalPort(0, "8081", "9000");
        EXPECT_EQ(editor.forwardRows[0].remote, "9000");
    }

    TEST(RemoteMachineEditor, AnEmptyNameTakesTheAliasElseTheHost)
    {
        Editor editor(std::nullopt, false);
        editor.draft.host = "10.0.0.5";
        EXPECT_EQ(editor.builtMachine().name, "10.0.0.5");
        editor.draft.sshAlias = "web";
        EXPECT_EQ(editor.builtMachine().name, "web");
        // A cleared alias field keeps the block on screen but stores no alias.
        editor.draft.sshAlias = " ";
        EXPECT_EQ(editor.builtMachine().sshAlias, std::nullopt);
        EXPECT_EQ(editor.builtMachine().name, "10.0.0.5");
    }

    TEST(RemoteMachineEditor, FillInCopiesAPastedCommandIntoTheFields)
    {
        Editor editor(std::nullopt, false);
        editor.draft.identityFile = "~/.ssh/old";
        editor.draft.jumpHost = "hop";
        editor.draft.sshAlias = "web";
        editor.draft.name = "Kept";
        editor.forwardRows = { { UUID::random(), "1", "h", "2" } };
        editor.portText = "2200";
        editor.commandText = "  ann@db:2222 \n";
        editor.fillIn();
        EXPECT_EQ(editor.draft.host, "db");
        EXPECT_EQ(editor.draft.user, "ann");
        EXPECT_EQ(editor.portText, "2222");
        EXPECT_EQ(editor.draft.identityFile, std::nullopt);
        EXPECT_EQ(editor.draft.jumpHost, std::nullopt);
        EXPECT_EQ(editor.draft.sshAlias, std::nullopt);
        EXPECT_TRUE(editor.forwardRows.empty());
        EXPECT_EQ(editor.draft.name, "Kept");
        EXPECT_EQ(editor.commandText, "");
        EXPECT_EQ(
            editor.commandNoteLine(), (Line { "Filled in from the command. Check the fields, then Add.", false }));

        editor.commandText = "ssh -i ~/.ssh/key -L 127.0.0.1:8080:db.internal:80 -J hop.example.com "
                             "ubuntu@ec2-1-2-3-4.compute-1.amazonaws.com";
        editor.fillIn();
        EXPECT_EQ(editor.portText, "22");
        EXPECT_EQ(editor.draft.identityFile, "~/.ssh/key");
        EXPECT_EQ(editor.draft.jumpHost, "hop.example.com");
        EXPECT_EQ(editor.draft.provider, RemoteProvider::aws);
        EXPECT_TRUE(editor.showsMore);
        ASSERT_EQ(editor.forwardRows.size(), 1u);
        EXPECT_EQ(editor.forwardRows[0].host, "db.internal");
        ASSERT_EQ(editor.builtMachine().portForwards.size(), 1u);
        EXPECT_EQ(editor.builtMachine().portForwards[0].bindAddress, std::nullopt);

        // What isn't a command with a host changes nothing and stays for correction.
        for (std::string text : { "ssh", "   ", "ssh -p 22" }) {
            editor.commandText = text;
            editor.fillIn();
            EXPECT_EQ(editor.commandText, text);
            EXPECT_EQ(editor.commandNoteLine(),
                (Line { "That isn't an ssh command with a host, e.g. ssh user@host.", true }));
            EXPECT_EQ(editor.draft.host, "ec2-1-2-3-4.compute-1.amazonaws.com");
        }

        editor.chooseProvider(RemoteProvider::hetzner);
        editor.commandText = "ssh -v -o ServerAliveInterval=30 db";
        editor.fillIn();
        EXPECT_EQ(editor.draft.provider, RemoteProvider::hetzner);
        ASSERT_TRUE(editor.commandNote);
        std::string words;
        for (const std::string& word : editor.commandNote->ignored)
            words += (words.empty() ? "" : " ") + word;
        EXPECT_FALSE(words.empty());
        EXPECT_EQ(editor.commandNoteLine(), (Line { "Filled in. Not kept: " + words + ".", false }));
    }

    // A pasted port that doesn't read stands in the port field as written, and is said to be wrong;
    // a user that ssh would refuse is said to be wrong where it is typed.
    TEST(RemoteMachineEditor, SaysWhatSSHWouldRefuse)
    {
        for (const char* port : { "0x16", "99999999999999999999" }) {
            Editor editor(std::nullopt, false);
            editor.draft.name = "db";
            editor.commandText = std::string("ssh -p ") + port + " ann@db";
            editor.fillIn();
            EXPECT_EQ(editor.portText, port);
            EXPECT_FALSE(editor.canSave()) << port;
            EXPECT_EQ(editor.problems().at(RemoteMachine::Field::port), "Use a port from 1 to 65535.") << port;

            Editor typed(std::nullopt, false);
            typed.draft.name = "db";
            typed.draft.host = std::string("ssh -p ") + port + " db";
            EXPECT_FALSE(typed.canSave()) << port;
            typed.expandAddress();
            EXPECT_EQ(typed.draft.host, "db");
            EXPECT_EQ(typed.portText, port);
            EXPECT_EQ(typed.saveTooltip(), "Use a port from 1 to 65535.");
        }
        Editor editor(std::nullopt, false);
        editor.draft.name = "db";
        editor.draft.host = "db";
        editor.draft.user = "ann;id";
        EXPECT_FALSE(editor.canSave());
        EXPECT_EQ(editor.userLine(), (Line { std::string(SSHTarget::refusedUserMessage), true }));
        editor.draft.user = "ann";
        EXPECT_TRUE(editor.canSave());
    }

    TEST(RemoteMachineEditor, GoogleCloudKeyTakesTheLoginNameOnlyForAnEmptyUser)
    {
        Editor editor(std::nullopt, false);
        editor.useGoogleCloudKey("Ann");
        EXPECT_EQ(editor.draft.identityFile, "~/.ssh/google_compute_engine");
        EXPECT_EQ(editor.draft.user, "ann");
        editor.draft.user = "bob";
        editor.useGoogleCloudKey("Ann");
        EXPECT_EQ(editor.draft.user, "bob");
    }

    TEST(RemoteMachineEditor, TheFormGrowsWithItsContentUpToALimit)
    {
        Editor editor(std::nullopt, false);
        EXPECT_EQ(editor.formHeight({}), 498 + 4 + 52);
        editor.vncOn = true;
        editor.commandNote = Editor::CommandNote { Editor::CommandNote::Kind::notCommand, {} };
        EXPECT_EQ(editor.formHeight(
                      { .googleKeyExists = false, .testRunning = false, .reportLines = 2, .reportHasTip = true }),
            554 + 68 + 36 + 52 + 22);
        EXPECT_EQ(editor.formHeight(
                      { .googleKeyExists = false, .testRunning = true, .reportLines = 2, .reportHasTip = false }),
            554 + 52 + 22);
        editor.chooseProvider(RemoteProvider::googleCloud);
        editor.chooseOS(RemoteOS::other);
        EXPECT_EQ(editor.formHeight(
                      { .googleKeyExists = true, .testRunning = false, .reportLines = {}, .reportHasTip = false }),
            462 + 30 + 4 + 52 + 22);
        editor.showsMore = true;
        for (int i = 0; i < 20; ++i)
            editor.addForwardRow();
        EXPECT_EQ(editor.formHeight({}), Editor::maximumFormHeight);
    }

    TEST(RemoteMachineEditor, ADetectedSystemCountsOnlyUntilTheUserPicksOne)
    {
        Editor editor(std::nullopt, false);
        editor.applyDetectedOS(RemoteOS::windows);
        EXPECT_EQ(editor.draft.os, RemoteOS::windows);
        EXPECT_FALSE(editor.draft.osChosen);
        editor.chooseOS(RemoteOS::linux);
        editor.applyDetectedOS(RemoteOS::macOS);
        EXPECT_EQ(editor.draft.os, RemoteOS::linux);
    }

    // Hands each probe to the test, which finishes it when it likes.
    struct HeldProbes {
        std::vector<std::pair<RemoteMachine, std::function<void(ConnectionProbeResult)>>> held;
        RemoteConnectionTests::Probe probe()
        {
            return [this](RemoteMachine machine, std::function<void(ConnectionProbeResult)> done) {
                held.emplace_back(std::move(machine), std::move(done));
            };
        }
    };

    TEST(RemoteConnectionTests, OnlyTheLastTestOfAMachineCounts)
    {
        HeldProbes probes;
        auto tests = RemoteConnectionTests::make(probes.probe());
        RemoteMachine machine;
        machine.host = "127.0.0.1";
        int notified = 0;
        auto subscription = tests->observe([&] { ++notified; });
        std::vector<std::string> reportedBy;
        tests->run(machine, [&](const ConnectionReport&) { reportedBy.push_back("first"); });
        EXPECT_TRUE(tests->isRunning(machine.id));
        tests->run(machine, [&](const ConnectionReport&) { reportedBy.push_back("second"); });
        ASSERT_EQ(probes.held.size(), 2u);
        probes.held[1].second(ConnectionProbeResult { ConnectionProbeResult::Resolution::notFound(), {}, {}, {} });
        probes.held[0].second(ConnectionProbeResult {
            ConnectionProbeResult::Resolution::resolved("127.0.0.1"), PortCheck::refused(), {}, {} });
        EXPECT_EQ(reportedBy, std::vector<std::string> { "second" });
        EXPECT_FALSE(tests->isRunning(machine.id));
        ASSERT_TRUE(tests->report(machine.id));
        EXPECT_EQ(*tests->report(machine.id),
            ConnectionReporter::report(
                probes.held[1].first, { ConnectionProbeResult::Resolution::notFound(), {}, {}, {} }));
        EXPECT_GT(notified, 0);

        // Forgetting drops the mark at once and the late report for good.
        tests->run(machine);
        EXPECT_EQ(tests->report(machine.id), std::nullopt);
        tests->forget(machine.id);
        EXPECT_FALSE(tests->isRunning(machine.id));
        probes.held[2].second({ ConnectionProbeResult::Resolution::notFound(), {}, {}, {} });
        EXPECT_EQ(tests->report(machine.id), std::nullopt);
    }

    TEST(RemoteConnectionTests, AMachineBehindAProxyIsAnsweredWithoutAProbe)
    {
        HeldProbes probes;
        auto tests = RemoteConnectionTests::make(probes.probe());
        RemoteMachine machine;
        machine.viaProxy = true;
        bool reported = false;
        tests->run(machine, [&](const ConnectionReport&) { reported = true; });
        EXPECT_TRUE(reported);
        EXPECT_TRUE(probes.held.empty());
        EXPECT_FALSE(tests->isRunning(machine.id));
        EXPECT_EQ(tests->report(machine.id), RemoteConnectionProbe::precheck(machine));
    }

    TEST(RemoteConnectionTests, ADetectedSystemReplacesOnlyOneNobodyChose)
    {
        RemoteMachine tested;
        ConnectionReport report;
        report.detectedOS = RemoteOS::other;
        struct Case {
            bool storedChosen;
            bool found;
            std::optional<RemoteOS> stored;
        } cases[] = { { false, true, RemoteOS::other }, { true, true, std::nullopt }, { false, false, std::nullopt } };
        for (const Case& c : cases) {
            RemoteMachine stored = tested;
            stored.osChosen = c.storedChosen;
            std::optional<RemoteOS> written;
            int forwarded = 0;
            RemoteConnectionTests::adoptDetectedOS(
                tested, report, [&](const UUID&) { return c.found ? std::optional(stored) : std::nullopt; },
                [&](const RemoteMachine& machine) { written = machine.os; },
                [&](const ConnectionReport&) { ++forwarded; });
            EXPECT_EQ(written, c.stored);
            EXPECT_EQ(forwarded, 1);
        }
    }

}
}
