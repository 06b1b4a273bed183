/*
 * Checks the planner's decisions through the sentences a user would read. Small helpers build a
 * VM, a host and a change set, and turn a decision into text, so that most tests are tables of
 * request, host state and expected reply. The disk test goes further and sends a typed size
 * through the parser and the codec before planning it. Other tests compare the resulting
 * configuration itself, mainly for display sizes and background running.
 */
#include "QuillmoorKit/Control/CLIParser.h"
#include "QuillmoorKit/Control/CLISettingsPlanner.h"
#include "QuillmoorKit/Control/ControlCodec.h"

#include <gtest/gtest.h>

using namespace qm;
using Decision = CLISettingsDecision;

namespace {

// The name “Web” and the defaults of 4 cores, 4096 MB and 64 GB are what the expected sentences
// quote. The display is 1920 × 1200 at 109 pixels per inch, so it starts without Retina and
// follows its window.
VMConfig vm(GuestOS guest, int64_t cpus = 4, int64_t memoryMB = 4096, int64_t diskGB = 64)
{
    VMConfig config(UUID::random(), { "Web", guest, CPUArch::arm64, cpus, memoryMB, diskGB }, std::nullopt,
        NetworkSettings { "5a:3c:41:0e:92:7b" });
    config.display = { 1920, 1200, 109, true };
    return config;
}

// The limits in the expected refusals come from here: 8 cores and 16384 MB of memory. An active VM
// makes some fields locked, and a saved state makes some changes ask for consent.
VMSettingsContext host(bool active = false, bool savedState = false)
{
    return { 8, 16384, 500, active, savedState };
}

// Takes a plain function pointer, so the lambdas passed in can't capture anything; values are
// written out inside them.
VMSettingsChangeSet change(void (*fill)(VMSettingsChangeSet&))
{
    VMSettingsChangeSet changes;
    fill(changes);
    return changes;
}

// Returns a marker when the decision is no refusal, so a failed comparison shows it instead of
// reading a variant that isn't there.
std::string refusal(const Decision& decision)
{
    auto* refused = std::get_if<Decision::Refused>(&decision.value);
    return refused ? refused->text : "(not refused)";
}

// The reply the dispatcher would give after applying the decision.
std::string summary(const VMConfig& before, const Decision& decision)
{
    // An unexpected refusal is quoted in the result, which shows its reason in the test's output.
    auto* apply = std::get_if<Decision::Apply>(&decision.value);
    if (!apply)
        return "(not applied: " + refusal(decision) + ")";
    return CLISettingsPlanner::changeSummary(before.spec.name, before, apply->config, apply->review);
}

}

TEST(CLISettingsPlanner, Refusals)
{
    VMConfig linux = vm(GuestOS::linux), windows = vm(GuestOS::windows), mac = vm(GuestOS::macOS);
    VMConfig engineLinux = linux;
    // Puts a Linux VM on the engine whose display follows the window. The Windows VM needs no such
    // key to get the same refusal.
    engineLinux.unknownKeys["engine"] = JSONValue("qemu");
    auto retina = change([](VMSettingsChangeSet& c) { c.retina = true; });
    auto width = change([](VMSettingsChangeSet& c) { c.displayWidth = 1920; });
    auto cores = change([](VMSettingsChangeSet& c) { c.cpus = 6; });

    struct Row {
        const VMConfig* config;
        VMSettingsChangeSet changes;
        VMSettingsContext context;
        std::string expected;
    };
    // The rows also pin the order of checks: Retina on the engine's Linux VM gives the macOS
    // sentence, not the one about the window. The last row uses the extreme 64-bit values, which
    // must end in a normal refusal and not in an overflow when points are doubled.
    const Row rows[] = {
        { &linux, retina, host(), "Retina applies only to macOS VMs." },
        { &engineLinux, retina, host(), "Retina applies only to macOS VMs." },
        { &windows, width, host(), "The display size of Windows VMs follows the window. Change it inside the VM." },
        { &engineLinux, width, host(), "The display size of Linux VMs follows the window. Change it inside the VM." },
        { &linux, cores, host(true), "Shut down “Web” first to change cores." },
        { &linux, change([](VMSettingsChangeSet& c) { c.cpus = 6, c.memoryMB = 8192; }), host(true),
            "Shut down “Web” first to change cores and memory." },
        { &linux, change([](VMSettingsChangeSet& c) { c.cpus = 6, c.memoryMB = 8192, c.diskGB = 128; }), host(true),
            "Shut down “Web” first to change cores, memory and the disk size." },
        { &linux, change([](VMSettingsChangeSet& c) { c.diskGB = 32; }), host(),
            "The disk size: disks can only grow. It is 64 GB now." },
        { &linux, change([](VMSettingsChangeSet& c) { c.memoryMB = 8192; }), host(false, true),
            "“Web” is suspended, and changing memory discards its saved state. Add --discard-saved-state to do it "
            "anyway." },
        { &mac, change([](VMSettingsChangeSet& c) { c.displayWidth = INT64_MAX, c.displayHeight = INT64_MIN; }), host(),
            "The display size: " },
    };
    for (const Row& row : rows) {
        std::string text = refusal(CLISettingsPlanner::plan(*row.config, row.changes, row.context));
        // An expected text that ends in a colon and a space is compared as a beginning only, for
        // the row where the rest of the sentence doesn't matter.
        if (row.expected.ends_with(": "))
            EXPECT_TRUE(text.starts_with(row.expected)) << text;
        else
            EXPECT_EQ(text, row.expected);
    }
}

// A disk size as typed, sent as the tool sends it, against a disk of 20 GB: one below it is refused
// with the size it has, also where it would round to that size, whatever application reads it.
TEST(CLISettingsPlanner, ADiskSizeBelowTheDisksOwnIsRefused)
{
    VMConfig linux = vm(GuestOS::linux, 4, 4096, 20);
    const std::string smaller = "The disk size: disks can only grow. It is 20 GB now.";
    struct Row {
        std::string typed;
        std::string expected;
        // What an application that reads only the whole size decides.
        std::string older;
    };
    // 19.5G rounds to 20, so a reader of whole gigabytes sees no change, while the exact size is
    // refused. 19G is refused either way. 19.9999G passes as the present size, though 19999M
    // doesn't. Above the present size ordinary rounding applies: 20.4G stays at 20 and 20.5G grows
    // to 21. The row with “19,9G” shows that a decimal comma is read too.
    const Row rows[] = {
        { "19.5G", smaller, "unchanged" },
        { "19999M", smaller, "unchanged" },
        { "19,9G", smaller, "unchanged" },
        { "0.4G", smaller, smaller },
        { "19G", smaller, smaller },
        { "19.9999G", "unchanged", "unchanged" },
        { "20G", "unchanged", "unchanged" },
        { "20.4G", "unchanged", "unchanged" },
        { "20.5G", "Changed “Web”: disk 20 → 21 GB. Extend the partition inside the VM to use the new space.",
            "Changed “Web”: disk 20 → 21 GB. Extend the partition inside the VM to use the new space." },
        { "0.02T", "unchanged", "unchanged" },
    };
    // Reduces the three possible decisions to one string, so that both columns of the table can be
    // compared alike.
    auto decided = [&](const VMSettingsChangeSet& changes) {
        auto decision = CLISettingsPlanner::plan(linux, changes, host());
        if (std::holds_alternative<Decision::Unchanged>(decision.value))
            return std::string("unchanged");
        if (std::holds_alternative<Decision::Refused>(decision.value))
            return refusal(decision);
        return summary(linux, decision);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        auto invocation = CLIParser::parse({ "set", "Web", "--disk", row.typed });
        auto* asked = std::get_if<CLIInvocation::Request>(&invocation.value);
        // The pointer is null if the parser produced anything but a request. The assertion ends
        // the test at that point, before the pointer is used.
        ASSERT_TRUE(asked);
        auto sent = ControlCodec::decodeRequest(ControlCodec::encode(asked->request));
        ASSERT_TRUE(sent.settings);
        EXPECT_EQ(decided(*sent.settings), row.expected);
        // Without the megabytes, applied falls back to the whole gigabytes, which is what an older
        // reader would act on.
        auto older = *sent.settings;
        older.diskMB.reset();
        EXPECT_EQ(decided(older), row.older);
    }
}

// Each sentence of the review that the tool can reach goes on after its field's label in lower
// case, an initialism kept.
TEST(CLISettingsPlanner, TheReviewsWordsGoOnAfterTheLabel)
{
    VMConfig linux = vm(GuestOS::linux, 4, 4096, 64);
    struct Row {
        VMSettingsChangeSet changes;
        VMSettingsContext context;
        std::string expected;
    };
    // The host is idle and has no saved state, so no earlier or later refusal can hide the
    // review's sentence. A width of 320 is judged with the unchanged height of 1200, and it alone
    // breaks the minimum. 16384 MB is the host's entire memory, hence the advice to stay under 14
    // GB.
    const Row rows[] = {
        { change([](VMSettingsChangeSet& c) { c.cpus = 12; }), host(), "Cores: this computer has 8 cores." },
        { change([](VMSettingsChangeSet& c) { c.memoryMB = 512; }), host(), "Memory: needs at least 1 GB." },
        { change([](VMSettingsChangeSet& c) { c.memoryMB = 16384; }), host(),
            "Memory: keep it under 14 GB so Linux has room." },
        { change([](VMSettingsChangeSet& c) { c.diskGB = 32; }), host(),
            "The disk size: disks can only grow. It is 64 GB now." },
        { change([](VMSettingsChangeSet& c) { c.displayWidth = 320; }), host(),
            "The display size: use at least 640 × 480." },
        { change([](VMSettingsChangeSet& c) { c.displayWidth = 9000; }), host(),
            "The display size: use at most 8192 pixels per side." },
    };
    for (const Row& row : rows)
        EXPECT_EQ(refusal(CLISettingsPlanner::plan(linux, row.changes, row.context)), row.expected);
}

TEST(CLISettingsPlanner, AppliedChangesAndSummaries)
{
    VMConfig linux = vm(GuestOS::linux);
    struct Row {
        VMSettingsChangeSet changes;
        VMSettingsContext context;
        std::string expected;
    };
    // Clipboard sharing and display resizing may change while the VM is active, and background
    // running leaves a saved state alone. Memory needs the explicit consent, and the reply then
    // says what was lost. 1536 MB is 1.5 × 1024 and is therefore shown as 1.5 GB.
    const Row rows[] = {
        { change([](VMSettingsChangeSet& c) { c.clipboard = false; }), host(true),
            "Changed “Web”: clipboard not shared." },
        { change([](VMSettingsChangeSet& c) { c.autoResize = false; }), host(true),
            "Changed “Web”: fixed display size." },
        { change([](VMSettingsChangeSet& c) { c.runsInBackground = true; }), host(false, true),
            "Changed “Web”: keeps running when closed." },
        { change([](VMSettingsChangeSet& c) { c.memoryMB = 8192, c.discardSavedState = true; }), host(false, true),
            "Changed “Web”: 8 GB memory. Its saved state was discarded." },
        { change([](VMSettingsChangeSet& c) { c.diskGB = 128; }), host(),
            "Changed “Web”: disk 64 → 128 GB. Extend the partition inside the VM to use the new space." },
        { change([](VMSettingsChangeSet& c) { c.cpus = 1, c.memoryMB = 1536; }), host(),
            "Changed “Web”: 1 core, 1.5 GB memory." },
        { change([](VMSettingsChangeSet& c) { c.memoryMB = 2048, c.soundOutput = false, c.microphone = true; }), host(),
            "Changed “Web”: 2 GB memory, sound off, microphone on." },
        { change([](VMSettingsChangeSet& c) { c.displayWidth = 1280, c.displayHeight = 800; }), host(),
            "Changed “Web”: display 1280 × 800." },
    };
    for (const Row& row : rows)
        EXPECT_EQ(summary(linux, CLISettingsPlanner::plan(linux, row.changes, row.context)), row.expected);

    // Uses a review made by hand, since plan would refuse 768 MB as less than 1 GB. This reaches
    // the wording for sizes below a gigabyte.
    VMConfig small = linux;
    small.spec.memoryMB = 768;
    VMSettingsReview memory;
    memory.changedFields = { VMSettingsField::memory };
    EXPECT_EQ(CLISettingsPlanner::changeSummary("Web", linux, small, memory), "Changed “Web”: 768 MB memory.");

    // Asking for what the VM has, or for nothing but the permission, changes nothing.
    for (auto changes : { change([](VMSettingsChangeSet& c) { c.cpus = 4; }),
             change([](VMSettingsChangeSet& c) { c.discardSavedState = true; }) })
        EXPECT_EQ(CLISettingsPlanner::plan(linux, changes, host()), Decision { Decision::Unchanged {} });

    VMConfig background = linux;
    background.setRunsInBackground(true);
    auto off = CLISettingsPlanner::plan(
        background, change([](VMSettingsChangeSet& c) { c.runsInBackground = false; }), host());
    ASSERT_TRUE(std::holds_alternative<Decision::Apply>(off.value));
    // Turning background running off must remove the key, not store it as false.
    EXPECT_FALSE(std::get<Decision::Apply>(off.value).config.unknownKeys.contains("runsInBackground"));
    EXPECT_EQ(summary(background, off), "Changed “Web”: stops with its window.");
}

TEST(CLISettingsPlanner, RetinaKeepsThePointSize)
{
    VMConfig mac = vm(GuestOS::macOS);
    auto on = CLISettingsPlanner::plan(mac, change([](VMSettingsChangeSet& c) { c.retina = true; }), host());
    ASSERT_TRUE(std::holds_alternative<Decision::Apply>(on.value));
    // Refers into the decision held by “on”, which has to stay alive for the rest of the test.
    const VMConfig& retina = std::get<Decision::Apply>(on.value).config;
    // The density doubles from 109 to 218, so the pixels double as well and the summary still says
    // 1920 × 1200. Asking for Retina again must not double them a second time.
    EXPECT_EQ(retina.display, (DisplaySettings { 3840, 2400, 218, true }));
    EXPECT_EQ(summary(mac, on), "Changed “Web”: display 1920 × 1200, Retina on.");
    EXPECT_EQ(CLISettingsPlanner::plan(retina, change([](VMSettingsChangeSet& c) { c.retina = true; }), host()),
        Decision { Decision::Unchanged {} });

    // 1440 points are 2880 pixels at this density; the height wasn't given and keeps its 2400
    // pixels.
    auto narrower = applied(change([](VMSettingsChangeSet& c) { c.displayWidth = 1440; }), retina);
    EXPECT_EQ(narrower.display, (DisplaySettings { 2880, 2400, 218, true }));
    // Linux displays are set in pixels whatever their density.
    VMConfig dense = vm(GuestOS::linux);
    // At 218 pixels per inch a macOS display would get 2880 pixels from the same request.
    dense.display.pixelsPerInch = 218;
    EXPECT_EQ(applied(change([](VMSettingsChangeSet& c) { c.displayWidth = 1440; }), dense).display.widthPixels, 1440);
}

TEST(CLISettingsPlanner, Labels)
{
    EXPECT_EQ(CLISettingsPlanner::listText({}), "these settings");
    EXPECT_EQ(CLISettingsPlanner::listText({ "a" }), "a");
    EXPECT_EQ(CLISettingsPlanner::listText({ "a", "b" }), "a and b");
    EXPECT_EQ(CLISettingsPlanner::listText({ "a", "b", "c" }), "a, b and c");
    EXPECT_EQ(CLISettingsPlanner::fieldLabel(VMSettingsField::hiDPI), "Retina");
    EXPECT_EQ(CLISettingsPlanner::fieldLabel(VMSettingsField::privateScreenshots), "screenshot privacy");
}
