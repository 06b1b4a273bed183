/*
 * Checks the Downloads pane's rules with tables of cases: which pending installs count as
 * unfinished downloads, where paused progress comes from, and the exact alert texts.
 * Configurations are built in memory by one helper, and running installs are imitated by writing
 * tasks and phases straight into the coordinator, so no test here starts a download.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Downloads/DownloadsModel.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Builds a configuration whose pending install has either a remote URL or, without one, a local
// path, never both.
VMConfig pending(std::optional<std::string> remote, std::optional<std::string> lastError = std::nullopt,
    std::optional<int64_t> size = std::nullopt)
{
    VMConfig config;
    InstallSource source;
    source.remoteURL = std::move(remote);
    source.localPath = source.remoteURL ? std::nullopt : std::optional<std::string>("/isos/local.iso");
    source.expectedSizeBytes = size;
    config.pendingInstall = PendingInstall { source, std::move(lastError) };
    return config;
}

}

TEST(DownloadsModel, WhichVMsHaveAnUnfinishedDownload)
{
    // Declared before the coordinator so that they outlive it: locals are destroyed in reverse
    // order.
    TemporaryFolder folder;
    MainQueue main;
    SerialQueue hashing("app.tarnwell.quillmoor.test.hashing");
    MemoryPreferences preferences;
    ImageCache cache { folder.path() };
    ImageDownloader downloader { cache, HTTPTransport::make(), main };
    auto installs = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), main, hashing, preferences });

    const std::string url = "https://example.org/debian.iso";
    struct Case {
        std::string name;
        std::optional<VMConfig> config;
        std::optional<InstallPhase> runningPhase; // with a registered task
        bool counts;
    };
    // A last error rules a VM out even when the error is a cancelled download. With the same
    // remote URL, having no task counts as paused, while a running task counts only in the
    // downloading phase.
    Case cases[] = {
        { "no configuration", std::nullopt, std::nullopt, false },
        { "installed", VMConfig(), std::nullopt, false },
        { "failed before", pending(url, "The download was canceled."), std::nullopt, false },
        { "local installer", pending(std::nullopt), std::nullopt, false },
        { "paused or interrupted", pending(url), std::nullopt, true },
        { "downloading", pending(url), InstallPhase::downloading({}), true },
        { "preparing", pending(url), InstallPhase::preparing(), false },
        { "verifying", pending(url), InstallPhase::verifying(0.5), false },
        { "installing", pending(url), InstallPhase::installing(0.5), false },
    };
    for (const auto& c : cases) {
        auto id = UUID::random();
        // Without a running phase neither map gets an entry for this id, which is how a paused VM
        // looks.
        if (c.runningPhase) {
            installs->tasks[id] = InstallTask::make();
            // Replaces the whole phase map, leaving this case's id as its only entry; the fresh
            // random id keeps the tasks of earlier cases from matching.
            installs->phases.set({ { id, *c.runningPhase } });
        }
        EXPECT_EQ(DownloadsModel::hasUnfinishedDownload(id, c.config ? &*c.config : nullptr, *installs), c.counts)
            << c.name;
    }
}

TEST(DownloadsModel, PausedProgressComesFromTheSidecarElseTheSource)
{
    const std::string url = "https://example.org/debian.iso";
    DownloadsScan scan;
    // The source size in the first case is 8000, so a total of 9000 can only come from here.
    scan.progress[url] = { 4000, 9000 };
    // Bytes without a length: the received 10 comes from the scan and the total of 500 from the
    // source.
    scan.progress["https://example.org/other.iso"] = { 10, std::nullopt };
    struct Case {
        std::string name;
        std::optional<VMConfig> config;
        std::optional<DownloadProgress> progress;
    };
    Case cases[] = {
        { "sidecar total", pending(url, std::nullopt, 8000), DownloadProgress { 4000, 9000, {}, {} } },
        { "nothing downloaded yet", pending("https://example.org/new.iso", std::nullopt, 8000),
            DownloadProgress { 0, 8000, {}, {} } },
        { "no total anywhere", pending("https://example.org/new.iso"), DownloadProgress { 0, {}, {}, {} } },
        { "sidecar without a total", pending("https://example.org/other.iso", std::nullopt, 500),
            DownloadProgress { 10, 500, {}, {} } },
        { "local installer", pending(std::nullopt), std::nullopt },
        { "no configuration", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadsModel::pausedProgress(c.config ? &*c.config : nullptr, scan), c.progress) << c.name;
}

TEST(DownloadsModel, AlertTexts)
{
    using Alert = DownloadsModel::Alert;
    // U+2068 and U+2069 are the isolates around the name. They are invisible when shown, so the
    // expected texts spell them as escapes.
    EXPECT_EQ(DownloadsModel::cancelDownloadAlert("Debian", true),
        (Alert { "Cancel the Download for \u201C\u2068Debian\u2069\u201D?",
            "What's been downloaded so far is deleted. \u201C\u2068Debian\u2069\u201D stays on the shelf; choose Try "
            "Again to "
            "start over.",
            "Cancel Download", "Keep Downloading" }));
    EXPECT_EQ(DownloadsModel::cancelDownloadAlert("Debian", false).message,
        "\u201C\u2068Debian\u2069\u201D stays on the shelf; choose Try Again to start over.");

    DownloadsModel::ImageRow row { { "/cache/debian.iso", 100, std::nullopt }, "Debian 12", {} };
    EXPECT_EQ(DownloadsModel::deleteImageAlert(row),
        (Alert { "Delete \u201C\u2068Debian 12\u2069\u201D?", "It can be downloaded again when you need it.", "Delete",
            "Cancel" }));

    // The alert names debian-12.iso because displayName drops only the last extension, .download.
    PartialDownload partial { "/cache/debian-12.iso.download", std::nullopt, 0, std::nullopt, std::nullopt };
    EXPECT_EQ(DownloadsModel::deleteUnfinishedAlert(partial),
        (Alert { "Delete the Unfinished \u201C\u2068debian-12.iso\u2069\u201D?",
            "No VM is waiting for it. It can be downloaded again when you need it.", "Delete", "Cancel" }));

    CacheCleanupPlan plan { { row.image }, { partial } };
    auto remove = DownloadsModel::removeUnusedAlert(plan);
    EXPECT_EQ(remove.title, "Remove Unused Images?");
    // The size in the parentheses is left out of the comparison; only the text before and after it
    // is checked.
    EXPECT_TRUE(remove.message.starts_with("Removes 1 image and 1 unfinished download ("));
    EXPECT_TRUE(remove.message.ends_with("). No VM uses them; they can be downloaded again."));
    EXPECT_EQ(remove.confirmTitle, "Remove");
}
