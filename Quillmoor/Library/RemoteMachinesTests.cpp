/*
 * Checks the remote-machine list, the reachability probe, the SSH launch and the widgets and
 * alerts around them, using real files, loopback sockets and a real shell. The model tests put a
 * RemoteMachines over a store in a temporary folder and compare the published list, the file's
 * bytes and what the hooks recorded. Results that come later, such as the read alert, a probe's
 * answer or a started terminal, are awaited by running events until a condition holds or a time
 * limit passes. The launch tests change process-wide state (environment variables, RemoteLaunch's
 * hooks, the shared model) and put it back afterwards, because later tests in the same process
 * would see it.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/RemoteLaunch.h"
#include "Quillmoor/Library/RemoteMachineActions.h"
#include "Quillmoor/Library/RemoteMachineInspector.h"
#include "Quillmoor/Library/RemoteMachinesModel.h"
#include "Quillmoor/Library/RemoteReachability.h"
#include "Quillmoor/Library/SSHMenu.h"
#include "Quillmoor/VMWindow/ToolbarIconTesting.h"
#include "QuillmoorKit/RemoteMachines/ConnectionReport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTcpServer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>

using namespace quillmoor;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Kind = RemoteReachability::Kind;
using Tone = qm::VMStatus::Tone;

qm::RemoteMachine machine(const std::string& name, const std::string& host, int64_t port = 22)
{
    qm::RemoteMachine made;
    made.name = name;
    made.host = host;
    made.port = port;
    return made;
}

// A model over a store in `folder`, recording what it shows and selects.
struct Recorded {
    // Each entry is "title / message", so one comparison covers both parts of an alert.
    std::vector<std::string> problems;
    std::optional<qm::UUID> selection;
    // The lambdas hold this, so the Recorded has to stay in place and outlive the model that gets
    // them; the tests declare it before the model for that reason. The hooks left unset do
    // nothing.
    RemoteMachines::Hooks hooks()
    {
        RemoteMachines::Hooks made;
        made.presentProblem
            = [this](const qm::VMProblem& problem) { problems.push_back(problem.title() + " / " + problem.message()); };
        made.selection = [this] { return selection; };
        made.setSelection = [this](std::optional<qm::UUID> id) { selection = id; };
        return made;
    }
};

// Raw bytes rather than a load, so that a file with the same machines but different text also
// counts as changed.
std::string bytesOf(const fs::path& file)
{
    return qm::FileIO::read(file);
}

TEST(RemoteMachinesModel, ChangesReachTheFileBeforeTheListAndFailedSavesChangeNothing)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    qm::RemoteMachineStore store { folder.path() / "RemoteMachines.json" };
    auto web = machine("web", "127.0.0.1");
    // The copy keeps web's id, so the stored list of three holds one id twice. Loading keeps both
    // entries, and a lookup stops at the first.
    auto twin = web;
    twin.name = "twin";
    // Saved before the model exists, because the model reads the store only in its constructor.
    store.save({ web, twin, machine("db", "127.0.0.2") });

    Recorded recorded;
    RemoteMachines model(store, recorded.hooks());
    ASSERT_EQ(model.machines().size(), 3u);
    EXPECT_EQ(model.machineWithID(web.id)->name, "web") << "duplicate ids give the first";
    EXPECT_FALSE(model.machineWithID(std::nullopt));
    EXPECT_FALSE(model.machineWithID(qm::UUID::random()));

    // Not listed: the file is still written with the same list, and a selection of it goes.
    auto stranger = qm::UUID::random();
    recorded.selection = stranger;
    // With the file deleted first, its return proves that remove wrote the list even though no
    // machine left it.
    fs::remove(store.url);
    model.remove(stranger);
    EXPECT_TRUE(fs::exists(store.url));
    EXPECT_EQ(store.load().size(), 3u);
    EXPECT_EQ(recorded.selection, std::nullopt);

    // None of these three calls has anything to change: two name an id that isn't listed and the
    // import is empty. The file must stay the same to the byte, and an empty import has no first
    // machine to select.
    auto before = bytesOf(store.url);
    model.recordConnection(qm::UUID::random());
    model.update(machine("nobody", "10.0.0.1"));
    model.addAll({});
    EXPECT_EQ(bytesOf(store.url), before);
    EXPECT_EQ(recorded.selection, std::nullopt);

    auto added = machine("  new  ", "ann@10.0.0.9:2222");
    model.addOrUpdate(added);
    ASSERT_EQ(model.machines().size(), 4u);
    EXPECT_EQ(model.machines().back(), added.normalized());
    // Read back through the store, to show that the split form is what reached the file and not
    // only what the list shows.
    auto stored = store.load().back();
    EXPECT_EQ(stored.id, added.id);
    EXPECT_EQ(std::tie(stored.name, stored.host, stored.user, stored.port), std::tuple("new", "10.0.0.9", "ann", 2222));
    EXPECT_EQ(recorded.selection, added.id);

    model.recordConnection(added.id);
    EXPECT_TRUE(model.machineWithID(added.id)->lastConnectedAt);
    // The stamp must come back from the file equal to the one in memory, so the model can't
    // publish a finer time than the file keeps.
    EXPECT_EQ(store.load().back().lastConnectedAt, model.machineWithID(added.id)->lastConnectedAt);

    // A newer version's file: listed, yet every change is refused and the file kept.
    auto newer = R"({"version": 2, "machines": [{"id": ")" + web.id.text() + R"(", "name": "web", "host": "h"}]})";
    // Written by hand because the text has to carry version 2. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before the next model reads the file.
    std::ofstream(store.url) << newer;
    RemoteMachines later(store, recorded.hooks());
    ASSERT_EQ(later.machines().size(), 1u);
    // Cleared so that the count below covers only the refused save.
    recorded.problems.clear();
    later.recordConnection(web.id);
    // A refused save must not leave the stamp in the list, or the list would show something the
    // file doesn't hold.
    EXPECT_FALSE(later.machines().front().lastConnectedAt);
    EXPECT_EQ(bytesOf(store.url), newer);
    ASSERT_EQ(recorded.problems.size(), 1u);
    EXPECT_EQ(recorded.problems.front(),
        "Couldn't Save Remote Machines / Remote machines were saved by a newer "
        "version of Quillmoor. Update Quillmoor to change them.");
}

TEST(RemoteMachinesModel, AFileUnreadableAtStartIsNeverOverwritten)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    qm::RemoteMachineStore store { folder.path() / "RemoteMachines.json" };
    // Broken JSON, so the load fails; an absent file wouldn't do here, as this test needs bytes
    // that a wrong save would destroy.
    std::ofstream(store.url) << "[not an object";
    Recorded recorded;
    RemoteMachines model(store, recorded.hooks());
    EXPECT_TRUE(model.machines().empty());
    ASSERT_TRUE(model.readError());
    EXPECT_TRUE(recorded.problems.empty()) << "the read alert waits for the main queue";
    // The constructor only queues the alert. Each pass drains the main queue and then looks for
    // the problem; after 2 s without one the wait ends and the count below fails.
    tarnwell::runEventsUntil(
        [&] {
            qm::MainQueue::shared().drain();
            return !recorded.problems.empty();
        },
        2s);
    ASSERT_EQ(recorded.problems.size(), 1u);
    EXPECT_EQ(recorded.problems.front(), "Couldn't Read Remote Machines / " + *model.readError());

    // The list is empty only because the read failed, so writing it with one machine added would
    // wipe out what the file holds. The refusal repeats the read error in its message.
    model.addOrUpdate(machine("web", "10.0.0.1"));
    EXPECT_TRUE(model.machines().empty());
    EXPECT_EQ(bytesOf(store.url), "[not an object");
    ASSERT_EQ(recorded.problems.size(), 2u);
    EXPECT_EQ(recorded.problems.back(),
        "Couldn't Save Remote Machines / RemoteMachines.json couldn't be read, so it wasn't changed. "
            + *model.readError());
    // addOrUpdate may select the machine only after a successful save; otherwise the selection
    // would name a machine that isn't listed.
    EXPECT_EQ(recorded.selection, std::nullopt);
}

TEST(RemoteMachinesModel, EachEditorRequestIsNew)
{
    // The path needn't exist, since requestEditor publishes a request and writes no file.
    RemoteMachines model(qm::RemoteMachineStore { "/nonexistent/RemoteMachines.json" });
    int shown = 0;
    // Counts only requests that are set, so a none, whether at the start or from a closing editor,
    // adds nothing.
    auto subscription = model.editorRequest.subscribe([&](auto& request) { shown += request.has_value(); });
    auto web = machine("web", "10.0.0.1");
    model.requestEditor(web);
    model.requestEditor(web);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(model.editorRequest.get()->editing, web);
    EXPECT_FALSE(model.editorRequest.get()->startsWithImport);
}

TEST(RemoteReachability, LabelsTonesAndDetails)
{
    // One fixed time serves both for making the results and for reading their age, so the ages are
    // exactly 2 and 120 seconds however slowly the test runs.
    auto now = std::chrono::system_clock::now();
    auto reachable = RemoteReachability::reachable(0.0234, now - 2s);
    auto unreachable = RemoteReachability::unreachable(now - 120s);
    // A check that follows a result reads just as that result did, so a recheck doesn't blank the
    // row; only a first check says "Checking…". The empty state and the not-checked one share no
    // label and no tone, and differ only in the detail.
    struct Case {
        RemoteReachability state;
        std::optional<std::string> label;
        Tone tone;
        std::string detail;
    } cases[] = {
        { reachable, "Reachable", Tone::running, "23 ms \u00B7 checked just now" },
        { unreachable, "Not Reachable", Tone::problem, "No answer on the SSH port \u00B7 checked 2 minutes ago" },
        { RemoteReachability::checking(reachable), "Reachable", Tone::running, "23 ms \u00B7 checked just now" },
        { RemoteReachability::checking(unreachable), "Not Reachable", Tone::problem,
            "No answer on the SSH port \u00B7 checked 2 minutes ago" },
        { RemoteReachability::checking({}), "Checking\u2026", Tone::working, "Checking\u2026" },
        { {}, std::nullopt, Tone::none, "Not checked yet" },
        { RemoteReachability::notChecked(), std::nullopt, Tone::none, "Connects through a proxy; not checked" },
    };
    for (const auto& each : cases) {
        EXPECT_EQ(each.state.label(), each.label) << each.detail;
        EXPECT_EQ(each.state.tone(), each.tone) << each.detail;
        EXPECT_EQ(each.state.detail(now), each.detail);
    }
    // A check begun during another check must reach through to the real result, or its time would
    // be lost.
    EXPECT_EQ(RemoteReachability::checking(RemoteReachability::checking(reachable)).checkedAt(), reachable.at);
    // Seconds become whole milliseconds, rounded to the nearest: 12.5 gives 13 and 12.4 gives 12.
    EXPECT_EQ(RemoteTexts::milliseconds(0.0125), 13);
    EXPECT_EQ(RemoteTexts::milliseconds(0.0124), 12);
    // A time ahead of now, as after the clock was set back, reads as "just now" and not as a
    // negative age.
    EXPECT_EQ(RemoteTexts::age(now + 60s, now), "just now");
    EXPECT_EQ(RemoteTexts::age(now - 5s, now), "5 seconds ago");

    // An IPv6 address is full of colons, so it needs brackets before ":2222". The latency follows
    // the address only when there is a reachable result, even one that is being rechecked.
    auto server = machine("web-1", "fd00::5", 2222);
    server.user = "ops";
    EXPECT_EQ(
        RemoteTexts::subtitle(server, RemoteReachability::checking(reachable)), "ops@[fd00::5]:2222 \u00B7 23 ms");
    EXPECT_EQ(RemoteTexts::subtitle(server, unreachable), "ops@[fd00::5]:2222");
    // A loopback answer within half a millisecond reads as the connection test reads it.
    auto fast = RemoteReachability::reachable(0.0004, now);
    EXPECT_EQ(RemoteTexts::subtitle(server, fast),
        "ops@[fd00::5]:2222 \u00B7 " + qm::ConnectionReporter::latencyText(0.0004));
    // 0.4 ms would round to 0, so the detail shows 1 ms instead.
    EXPECT_EQ(fast.detail(now), "1 ms \u00B7 checked just now");
    EXPECT_EQ(RemoteTexts::accessibilityLabel(server, unreachable), "web-1, remote machine, Not Reachable");
    EXPECT_EQ(RemoteTexts::accessibilityLabel(server, {}), "web-1, remote machine");
}

TEST(RemoteReachability, ProbesTheSSHPortOverLoopback)
{
    tarnwell::testApplication();
    // Nothing here sends an SSH greeting, so a completed TCP connection is enough to count as
    // reachable.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // Listening and closing again yields a port number that was free a moment ago, where a
    // connection is refused.
    QTcpServer closing;
    ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
    auto closedPort = closing.serverPort();
    closing.close();

    RemoteReachabilityMonitor monitor;
    auto open = machine("open", "127.0.0.1", listener.serverPort());
    auto closed = machine("closed", "127.0.0.1", closedPort);
    // Both this machine and the next point at the open port, so their state can come only from
    // viaProxy and jumpHost. Not even a forced check probes them.
    auto proxied = machine("proxied", "127.0.0.1", listener.serverPort());
    proxied.viaProxy = true;
    auto hopped = machine("hopped", "127.0.0.1", listener.serverPort());
    hopped.jumpHost = "bastion";

    monitor.check(open, false);
    monitor.check(closed, false);
    monitor.check(proxied, true);
    monitor.check(hopped, true);
    // Read before any events run: check only starts the probe, so the first state is "Checking…"
    // however fast loopback answers.
    EXPECT_EQ(monitor.reachability(open).label(), "Checking\u2026");
    EXPECT_EQ(monitor.reachability(proxied).kind, Kind::notChecked);
    EXPECT_EQ(monitor.reachability(hopped).kind, Kind::notChecked);
    EXPECT_FALSE(monitor.isProbing(proxied.id));

    // The elapsed time tells a refusal from a probe that ran into a time limit, as both end as
    // unreachable.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        tarnwell::runEventsUntil([&] { return !monitor.isProbing(open.id) && !monitor.isProbing(closed.id); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "a refused port answers at once";
    EXPECT_EQ(monitor.reachability(open).kind, Kind::reachable);
    EXPECT_EQ(monitor.reachability(closed).kind, Kind::unreachable);

    // Fresh results aren't probed again without force; a forced check keeps the old result shown.
    monitor.check(open, false);
    EXPECT_FALSE(monitor.isProbing(open.id));
    monitor.check(open, true);
    EXPECT_EQ(monitor.reachability(open).label(), "Reachable");
    EXPECT_EQ(monitor.reachability(open).tone(), Tone::running);

    // Forgetting cancels the probe; its late report finds no probe to record.
    monitor.forget(open.id);
    EXPECT_EQ(monitor.reachability(open).kind, Kind::unknown);
    // The condition never holds, so events run for the full 300 ms, time enough for a late report
    // to show itself.
    tarnwell::runEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(monitor.reachability(open).kind, Kind::unknown);

    // Hiding the last window puts a first probe back to no result, a later one to its last result.
    monitor.check(open, true);
    monitor.check(closed, true);
    // No events ran since the two checks, so both probes are still open. The forgotten machine has
    // no earlier result to go back to, while the closed one still has its refusal.
    monitor.stopAll();
    EXPECT_EQ(monitor.reachability(open).kind, Kind::unknown);
    EXPECT_EQ(monitor.reachability(closed).kind, Kind::unreachable);
}

TEST(RemoteLaunch, TheScriptDeletesItselfThenRunsTheCommand)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    auto marker = folder.path() / "ran";
    auto command = "printf done > " + qm::SSHTarget::shellQuoted(marker.string());
    // The runtime folder is ours and private, so the scripts go there.
    auto runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Copied, because setenv may invalidate the pointer that getenv gave. None means the variable
    // wasn't set, and it is then unset again rather than left empty.
    std::optional<std::string> oldRuntime;
    if (auto* value = std::getenv("XDG_RUNTIME_DIR"))
        oldRuntime = value;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto script = RemoteLaunch::writeTerminalScript(command, "Screen Sharing tunnel to Ann's Mac");
    // Put back before the first ASSERT on the result, since a failing ASSERT leaves the test at
    // once.
    oldRuntime ? ::setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->parent_path(), runtime / "quillmoor-ssh");
    EXPECT_EQ(script->extension(), ".command");
    struct stat info { };
    ASSERT_EQ(::stat(script->c_str(), &info), 0);
    // The mask drops the file type and keeps the permissions: the owner can run the script, and
    // other users can't read the command in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(script->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The order matters: rm comes first, so the file goes even if the command never returns. In
    // the title the apostrophe closes the quoted text, follows as \' and opens it again, giving
    // 'Ann'\''s Mac'.
    EXPECT_EQ(qm::FileIO::read(*script),
        "#!/bin/sh\n"
        "rm -f -- \"$0\"\n"
        "clear\n"
        "printf '%s\\n' 'Screen Sharing tunnel to Ann'\\''s Mac'\n"
            + command + "\n");
    // The first script hasn't run yet, so a second one for the same command must not take its
    // path.
    EXPECT_NE(RemoteLaunch::writeTerminalScript(command, "again"), script);

    // Without the runtime folder, a fresh private folder in the temporary folder, whatever holds
    // the name a fixed folder would have; where none can be made, nothing is written and the alert
    // says why.
    std::vector<std::string> shown;
    // This hook refers to the local list, so the hooks are emptied again before the list goes out
    // of scope.
    RemoteLaunch::hooks().presentProblem
        = [&shown](const qm::VMProblem& problem) { shown.push_back(problem.title() + " / " + problem.message()); };
    qm::FileIO::writeAtomically(runtime / ("quillmoor-ssh-" + std::to_string(::geteuid())), "x");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    std::optional<std::string> oldTemporary;
    if (auto* value = std::getenv("TMPDIR"))
        oldTemporary = value;
    ::setenv("TMPDIR", runtime.c_str(), 1);
    auto fallback = RemoteLaunch::writeTerminalScript(command, "fallback");
    ASSERT_TRUE(fallback);
    // The script sits in a folder of its own directly inside TMPDIR, hence two steps up.
    EXPECT_EQ(fallback->parent_path().parent_path(), runtime);
    EXPECT_TRUE(fallback->parent_path().filename().string().starts_with("quillmoor-ssh-"));
    EXPECT_TRUE(shown.empty());
    ::setenv("TMPDIR", (runtime / "missing").c_str(), 1);
    EXPECT_EQ(RemoteLaunch::writeTerminalScript(command, "blocked"), std::nullopt);
    oldTemporary ? ::setenv("TMPDIR", oldTemporary->c_str(), 1) : ::unsetenv("TMPDIR");
    oldRuntime ? ::setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("Couldn't Open SSH / The folder for SSH scripts")) << shown[0];
    RemoteLaunch::hooks() = {};

    // The real shell, as a terminal runs it; TERM keeps clear quiet.
    auto run = "TERM=dumb " + qm::SSHTarget::shellQuoted(script->string()) + " > /dev/null 2>&1";
    // system waits for the shell, so the marker can be read right after it without running events.
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_FALSE(fs::exists(*script));
    EXPECT_EQ(qm::FileIO::read(marker), "done");
}

// A terminal of the desktop's kind: a desktop entry whose program runs what follows its "-e".
TEST(RemoteLaunch, TheChosenTerminalRunsTheScriptAndBecomesThePreferredOne)
{
    tarnwell::testApplication();
    qm::TemporaryFolder folder;
    auto applications = folder.path() / "data" / "applications";
    fs::create_directories(applications);
    auto program = folder.path() / "fake-terminal";
    // The program drops a leading -e and becomes the rest of its arguments, which is the script to
    // run.
    std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = -e ] && shift\nexec env TERM=dumb \"$@\" > /dev/null 2>&1\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(applications / "fake-terminal.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Terminal\nCategories=System;TerminalEmulator;\nExec="
        << program.string() << "\n";
    std::optional<std::string> oldDataHome;
    if (auto* value = std::getenv("XDG_DATA_HOME"))
        oldDataHome = value;
    ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    // Kept in memory, so the choice of terminal doesn't touch the user's own preferences. The
    // hooks hold a pointer to it and must be reset before it goes away.
    qm::MemoryPreferences preferences;
    RemoteLaunch::hooks().preferences = &preferences;

    auto installed = RemoteLaunch::installedTerminalApps();
    auto fake = std::find_if(
        installed.begin(), installed.end(), [](auto& each) { return each.id == "fake-terminal.desktop"; });
    ASSERT_NE(fake, installed.end());
    // Checked before the launch, so that the match afterwards can only come from launching.
    EXPECT_NE(RemoteLaunch::preferredTerminalApp().id, fake->id);
    auto marker = folder.path() / "ran";
    EXPECT_TRUE(RemoteLaunch::launchInTerminal(
        "printf ok > " + qm::SSHTarget::shellQuoted(marker.string()), "Connecting to web\u2026", *fake));
    EXPECT_EQ(RemoteLaunch::preferredTerminalApp().id, "fake-terminal.desktop");
    // The launch can return before the command has run, so the marker is awaited.
    EXPECT_TRUE(tarnwell::runEventsUntil([&] { return fs::exists(marker); }, 10s));

    // A terminal that isn't there launches nothing; a machine ssh can't reach opens the editor.
    qm::TerminalApp missing { "gone.desktop", "Gone", { "/nonexistent/terminal" } };
    EXPECT_FALSE(RemoteLaunch::launchInTerminal("true", "x", missing));
    // openRemoteMachine reaches the model through shared(), so the test installs its own there.
    // The blank host gives ssh nothing to connect to.
    auto machines = std::make_shared<RemoteMachines>(qm::RemoteMachineStore { folder.path() / "RemoteMachines.json" });
    RemoteMachines::setShared(machines);
    auto blank = machine("blank", "");
    RemoteLaunch::openRemoteMachine(blank);
    ASSERT_TRUE(machines->editorRequest.get());
    EXPECT_EQ(machines->editorRequest.get()->editing, blank);
    RemoteMachines::setShared(nullptr);

    RemoteLaunch::hooks() = {};
    if (oldDataHome)
        ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// The inspector's glyphs are drawn in the text colour of the window they are in, and again when it
// changes, as a theme swap does: one taken once vanishes in the other appearance.
TEST(RemoteMachineInspector, TheGlyphsFollowTheWindowsTextColour)
{
    tarnwell::testApplication();
    qm::RemoteMachine windows;
    windows.name = "Build Box";
    windows.host = "192.0.2.7";
    windows.os = qm::RemoteOS::windows;
    qm::RemoteMachine mac = windows;
    mac.os = qm::RemoteOS::macOS;
    // The machine's system decides which button is looked for; checkNow is tested with both.
    for (auto& [machine, button] : { std::pair { windows, "remoteDesktop" }, { mac, "screenSharing" } }) {
        QWidget window;
        auto* inspector = new RemoteMachineInspector(&window);
        inspector->setMachine(machine);
        window.show();
        QCoreApplication::processEvents();
        // Two colours in turn on the same window: a glyph drawn only once could match one of them
        // at most.
        for (QColor ink : { QColor(Qt::white), QColor(0x20, 0x20, 0x20) }) {
            QPalette palette = window.palette();
            palette.setColor(QPalette::ButtonText, ink);
            window.setPalette(palette);
            QCoreApplication::processEvents();
            for (auto name : { button, "checkNow" }) {
                auto* found = inspector->findChild<QAbstractButton*>(QString::fromUtf8(name));
                ASSERT_TRUE(found) << name;
                EXPECT_EQ(glyphtest::glyphInk(found), ink) << name;
            }
        }
    }
}

// The header's name takes the width the row leaves: whole where it fits, cut in the middle where
// the column is narrow, with the whole name as its tooltip.
TEST(RemoteMachineInspector, TheNameFitsTheColumn)
{
    tarnwell::testApplication();
    qm::RemoteMachine machine;
    machine.name = "Build Server in the Basement Rack";
    machine.host = "192.0.2.7";
    const QString full = QString::fromStdString(machine.name);
    // The name fits at 640 and not at 260; the 400 below only tells the two rounds apart.
    for (int width : { 640, 260 }) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* inspector = new RemoteMachineInspector(&window);
        column->addWidget(inspector);
        inspector->setMachine(machine);
        window.resize(width, 700);
        window.show();
        QCoreApplication::processEvents();
        auto* name = inspector->findChild<QLabel*>(QStringLiteral("remoteName"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->toolTip(), full);
        if (width > 400) {
            EXPECT_EQ(name->text(), full) << "cut though it fits";
        } else {
            EXPECT_NE(name->text(), full);
            EXPECT_TRUE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
            // An ellipsis alone doesn't show that enough was cut, so the text is measured in the
            // label's own font.
            EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
        }
    }
}

// A disabled SSH menu names the user name as the reason when ssh would refuse it, and keeps its
// own help for a host that won't do; an alias leaves the user out of ssh's command line.
TEST(SSHMenu, TheDisabledHelpGivesTheReason)
{
    tarnwell::testApplication();
    const QString refused = QString::fromUtf8(qm::SSHTarget::refusedUserMessage.data());
    const QString help = QStringLiteral("Check the host name in Edit\u2026");
    // The second row has both a refused user and no host, and the user is the reason given. In the
    // last row the alias leaves the user out, so "ops;admin" isn't blamed and the help is shown.
    struct Case {
        const char* what;
        qm::SSHTarget target;
        bool enabled;
        QString tip;
    };
    const Case cases[] = {
        { "a user ssh refuses", qm::SSHTarget::make("ops;admin", "192.0.2.7"), false, refused },
        { "a quoted user and no host", qm::SSHTarget::make("\"ops\"", ""), false, refused },
        { "a bad host", qm::SSHTarget::make("ops", "bad host"), false, help },
        { "no user and a bad host", qm::SSHTarget::make("", "-oProxy"), false, help },
        { "a bad alias", qm::SSHTarget::make("ops;admin", "", 22, {}, std::string("bad alias")), false, help },
    };
    for (const auto& entry : cases) {
        SSHMenu menu(help);
        menu.setTarget(entry.target, std::nullopt);
        EXPECT_EQ(menu.isEnabled(), entry.enabled) << entry.what;
        EXPECT_EQ(menu.toolTip(), entry.tip) << entry.what;
    }
}

TEST(RemoteMachineActions, ConnectionReportAlerts)
{
    using Tone = qm::ConnectionReport::Tone;
    // Lines are numbered from 1, so the expected texts also prove their order.
    auto report = [](std::vector<Tone> tones, std::optional<std::string> tip) {
        qm::ConnectionReport made;
        int n = 0;
        for (auto tone : tones)
            made.lines.push_back({ tone, "line " + std::to_string(++n) });
        made.tip = std::move(tip);
        return made;
    };
    // A warning gives the neutral title without warns; a failure sets warns even when a success
    // follows it. Blank lines join the parts, with the tip last.
    struct Case {
        qm::ConnectionReport report;
        std::string title;
        std::string text;
        bool warns;
    } cases[] = {
        { report({ Tone::success }, std::nullopt), "\u201Cweb\u201D Is Reachable", "line 1", false },
        { report({ Tone::success, Tone::warning }, "a tip"), "Testing \u201Cweb\u201D", "line 1\n\nline 2\n\na tip",
            false },
        { report({ Tone::failure, Tone::success }, std::nullopt), "Testing \u201Cweb\u201D", "line 1\n\nline 2", true },
    };
    for (const auto& each : cases) {
        auto alert = RemoteMachineActions::reportAlert(each.report, "web");
        EXPECT_EQ(alert.title, each.title);
        EXPECT_EQ(alert.text, each.text);
        EXPECT_EQ(alert.warns, each.warns);
    }
}

}
