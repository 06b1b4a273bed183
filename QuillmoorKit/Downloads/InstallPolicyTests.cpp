/*
 * Checks the install policies and the phase texts with hand-built values, and how
 * InstallCoordinator turns exceptions into problems. Two helpers build pending installs and VM
 * configs, and each test changes one input at a time to show which one decides the result. Several
 * expectations compare exact wording, so editing user-facing text means editing them too.
 */
#include "QuillmoorKit/Downloads/InstallCoordinator.h"
#include "QuillmoorKit/Downloads/InstallPolicies.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace qm;

namespace {

// Without lastError this counts as a live install; passing a text makes it a failed one.
PendingInstall remoteInstall(std::string url, std::optional<std::string> lastError = std::nullopt)
{
    PendingInstall install;
    install.source.remoteURL = std::move(url);
    install.lastError = std::move(lastError);
    return install;
}

// Each call draws a random id, so two configs with equal sizes are still different VMs, while a
// copy keeps the id of its source.
VMConfig config(int cpus, int64_t memory, int64_t disk)
{
    VMSpec spec;
    spec.name = "VM";
    spec.cpuCount = cpus;
    spec.memoryMB = memory;
    spec.diskGB = disk;
    return VMConfig(UUID::random(), spec, std::nullopt);
}

}

TEST(InstallCancellation, DownloadsAndPrompt)
{
    auto install = remoteInstall("https://x/a.iso");
    EXPECT_EQ(InstallCancellation::discardableDownload(install, {}), "https://x/a.iso");
    // A live install of the same URL still needs the download, so nothing may be discarded.
    EXPECT_EQ(InstallCancellation::discardableDownload(install, { remoteInstall("https://x/a.iso") }), std::nullopt);
    // The same neighbour with an error no longer holds it.
    EXPECT_EQ(InstallCancellation::discardableDownload(install, { remoteInstall("https://x/a.iso", "failed") }),
        "https://x/a.iso");
    // The copy keeps its remote URL, which shows that a local path alone rules out deleting
    // anything.
    auto local = install;
    local.source.localPath = "/tmp/a.iso";
    EXPECT_EQ(InstallCancellation::discardableDownload(local, {}), std::nullopt);
    EXPECT_FALSE(InstallCancellation::deletesDownload(local, true));
    EXPECT_TRUE(InstallCancellation::deletesDownload(install, true));
    EXPECT_FALSE(InstallCancellation::deletesDownload(install, false));

    auto prompt = InstallCancellation::prompt("Ubuntu", true);
    EXPECT_EQ(prompt.title, "Cancel Installing \u201C\u2068Ubuntu\u2069\u201D?");
    EXPECT_EQ(prompt.message,
        "\u201C\u2068Ubuntu\u2069\u201D and what's been downloaded for it are deleted. This can't be undone.");
    EXPECT_EQ(InstallCancellation::prompt("Ubuntu", false).message,
        "\u201C\u2068Ubuntu\u2069\u201D is deleted. This can't be undone.");
    EXPECT_EQ(prompt.actionTitle, "Cancel Installation");
    EXPECT_EQ(prompt.cancelTitle, "Keep Installing");
}

TEST(InstallConfigMerge, KeepsTheUsersEditsAndTheInstallsChanges)
{
    // The common base for the merges below: 2 CPUs, 2048 MB of memory and a disk of 20.
    auto before = config(2, 2048, 20);
    auto installed = before;
    installed.spec.memoryMB = 4096;
    installed.spec.diskGB = 30;
    installed.installerMedia = AttachedMedia { "/cache/a.iso", true };
    installed.osVersion = "24.04";
    // With no latest config there are no user edits to keep, so the installed one comes back
    // unchanged.
    EXPECT_EQ(InstallConfigMerge::merge(installed, before, std::nullopt), installed);

    // Starts from before, not installed, to stand for edits the user made while the install was
    // running.
    auto latest = before;
    latest.spec.name = "Renamed";
    latest.spec.memoryMB = 8192;
    latest.spec.diskGB = 64;
    latest.pendingInstall = remoteInstall("https://x/a.iso");
    auto merged = InstallConfigMerge::merge(installed, before, latest);
    EXPECT_EQ(merged.spec.name, "Renamed");
    // The larger of the user's 8192 and the install's 4096.
    EXPECT_EQ(merged.spec.memoryMB, 8192);
    // The install moved the disk from 20 to 30, and that wins over the user's 64.
    EXPECT_EQ(merged.spec.diskGB, 30);
    EXPECT_EQ(merged.installerMedia, installed.installerMedia);
    EXPECT_EQ(merged.osVersion, "24.04");
    EXPECT_FALSE(merged.pendingInstall);

    latest.installerMedia = AttachedMedia { "/user/choice.iso", false };
    // Passing before twice means the install changed nothing, so the user's own media must
    // survive.
    EXPECT_EQ(InstallConfigMerge::merge(before, before, latest).installerMedia, latest.installerMedia);
}

TEST(InstallPolicies, InterruptionsLimitsAndDiscards)
{
    auto cancelled = std::make_exception_ptr(TransferError(TransferError::Kind::cancelled, "cancelled"));
    auto timedOut = std::make_exception_ptr(TransferError(TransferError::Kind::timedOut, "timed out"));
    EXPECT_TRUE(InstallInterruption::isCancellation(cancelled, false));
    EXPECT_FALSE(InstallInterruption::isCancellation(timedOut, false));
    // The same timeout counts as a cancel once the task itself was cancelled.
    EXPECT_TRUE(InstallInterruption::isCancellation(timedOut, true));
    // A hash or a conversion told to stop.
    EXPECT_TRUE(InstallInterruption::isCancellation(std::make_exception_ptr(CancellationError()), false));

    auto a = UUID::random(), b = UUID::random(), c = UUID::random();
    EXPECT_TRUE(MacOSRunLimit::canStart(1, 0, 0));
    // 1 + 1 + 0 is 2, which is not below the limit: a VM being installed takes a slot just like a
    // running one.
    EXPECT_FALSE(MacOSRunLimit::canStart(1, 1, 0));
    // Slots go in queue order, so the first two enter and c waits.
    EXPECT_EQ(MacOSRunLimit::admitted({ a, b, c }, 0), (std::vector<UUID> { a, b }));
    EXPECT_EQ(MacOSRunLimit::admitted({ a, b, c }, 1), std::vector<UUID> { a });
    // Both slots are taken, so nobody enters.
    EXPECT_TRUE(MacOSRunLimit::admitted({ a }, 2).empty());
    EXPECT_TRUE(MacOSRunLimit::admitted({}, 0).empty());

    ImageCache cache { "/cache/Images" };
    auto mine = config(2, 2048, 20), other = config(2, 2048, 20);
    mine.installerMedia = AttachedMedia { "/cache/Images/a.iso", true };
    // Only mine uses the image, and its own id is skipped, so the file can go.
    EXPECT_TRUE(ImageDiscardPolicy::shouldDiscard("https://x/a.iso", mine.id, { mine, other }, cache, {}));
    // Here the set of URLs in use elsewhere is enough to keep the file.
    EXPECT_FALSE(ImageDiscardPolicy::shouldDiscard("https://x/a.iso", mine.id, { mine }, cache, { "https://x/a.iso" }));
    // A different spelling of the same path, which matches only after normalising.
    other.installerMedia = AttachedMedia { "/cache/./Images//a.iso", true };
    EXPECT_FALSE(ImageDiscardPolicy::shouldDiscard("https://x/a.iso", mine.id, { mine, other }, cache, {}));
}

TEST(InstallPhase, FractionsTextsAndProblems)
{
    // No fraction without a usable total, whether it is missing or zero.
    EXPECT_FALSE(InstallPhase::downloading({ 5, std::nullopt, {}, {} }).progressFraction());
    EXPECT_FALSE(InstallPhase::downloading({ 5, 0, {}, {} }).progressFraction());
    // 5 of 4 bytes would be 1.25 and is held at 1.0.
    EXPECT_EQ(InstallPhase::downloading({ 5, 4, {}, {} }).progressFraction(), 1.0);
    EXPECT_EQ(InstallPhase::verifying(0.5).progressFraction(), 0.5);
    EXPECT_EQ(InstallPhase::downloading({ 5, 10, {}, {} }).label(), "Downloading\u2026");
    // 3601 seconds is one second over the hour and is expected to show as a further minute, so the
    // time left rounds up.
    EXPECT_EQ(InstallPhase::downloading({ 5, 10, std::nullopt, 3601 }).label(), "Downloading \u00B7 1 hr 1 min left");
    EXPECT_EQ(InstallPhase::waitingForMacOSSlot().statusText(), "Installs when fewer than two macOS VMs are running.");
    // The two differ only in seconds left, so equality has to cover the whole progress value and
    // not just the byte counts.
    EXPECT_NE(InstallPhase::downloading({ 5, 10, {}, 1 }), InstallPhase::downloading({ 5, 10, {}, 2 }));
    EXPECT_EQ(InstallPhase::preparing(), InstallPhase::preparing());

    auto failed = InstallPhase::failed(InstallCoordinator::installerMissing());
    EXPECT_EQ(failed.label(), "Installer Not Found");
    EXPECT_EQ(failed.statusText(), "The installer file was moved or deleted. Choose it again with Reinstall.");
    EXPECT_EQ(InstallCoordinator::needsAppleSilicon().recovery(), VMProblem::Recovery::none());
    EXPECT_EQ(InstallCoordinator::mismatchKept().recovery(), VMProblem::Recovery::retry());
    // A VMProblem that was thrown must come back as it is, not wrapped in a more general one.
    EXPECT_EQ(InstallCoordinator::problem(std::make_exception_ptr(InstallCoordinator::mismatchDeleted())),
        InstallCoordinator::mismatchDeleted());
    // Other exceptions are translated: a network failure becomes a problem that can be retried.
    auto network = InstallCoordinator::problem(
        std::make_exception_ptr(TransferError(TransferError::Kind::network, "Couldn't connect to server.")));
    EXPECT_EQ(network.title(), "Download Interrupted");
    EXPECT_EQ(network.recovery(), VMProblem::Recovery::retry());
    // ENOSPC is the system's code for no space left on the device, and it gets a title of its own.
    auto full = InstallCoordinator::problem(std::make_exception_ptr(FileError("write", "/x", ENOSPC)));
    EXPECT_EQ(full.title(), "Disk Full");
    // An exception with no special handling keeps its what() text as the underlying detail.
    auto plain = InstallCoordinator::problem(std::make_exception_ptr(std::runtime_error("odd failure")));
    EXPECT_EQ(plain.underlying(), "odd failure");
}
