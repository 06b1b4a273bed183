#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/LibraryDownloads.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    using DownloadsTest = AppModelFixture;

    TEST_F(DownloadsTest, PausedDownloadsListAndCancelAsks)
    {
        auto made = config(GuestOS::linux, "Waiting");
        InstallSource source;
        source.title = "Distro";
        source.remoteURL = "http://127.0.0.1:9/distro.iso";
        source.expectedSizeBytes = 1000;
        made.pendingInstall = PendingInstall { source, std::nullopt };
        auto bundle = addBundle(made);
        installs->setPaused(made.id, true);
        makeModel();
        auto vm = item("Waiting");
        double uptime = 100;
        LibraryDownloads downloads(*model, cache, [&] { return uptime; });
        int publications = 0;
        auto watching = downloads.observe([&] { ++publications; });

        downloads.pauseDownload(vm);
        settle();
        ASSERT_EQ(downloads.paused().size(), 1u);
        EXPECT_EQ(downloads.paused()[0].item, vm);
        EXPECT_EQ(downloads.paused()[0].progress.total, 1000);
        EXPECT_EQ(publications, 1);
        EXPECT_TRUE(installs->isPaused(made.id));

        // An unforced refresh within the interval is held back.
        downloads.refresh(false);
        settle();
        EXPECT_EQ(publications, 1);

        fs::create_directories(cache.root);
        auto partial = cache.root / (ImageCache::fileName(*source.remoteURL) + ".download");
        std::ofstream(partial) << "half";
        auto alert = DownloadsModel::cancelDownloadAlert("Waiting", true);
        prompter.answer(alert.title, 1);
        downloads.cancelDownload(vm);
        EXPECT_TRUE(fs::exists(partial)) << "the second button keeps everything";
        prompter.answers.clear();
        prompter.answer(alert.title, 0);
        downloads.cancelDownload(vm);
        settle();
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(installs->isPaused(made.id));
        EXPECT_EQ(bundle.readConfig().pendingInstall->lastError, DownloadsModel::downloadCanceled);
        EXPECT_TRUE(downloads.paused().empty()) << "a VM whose install failed is no longer a paused download";
    }

}
}
