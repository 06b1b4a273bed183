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

    TEST_F(DownloadsTest, DeletingFromTheCacheAsksFirst)
    {
        fs::create_directories(cache.root);
        for (auto name : { "used.iso", "unused.iso", "stray.iso.download", "stray.iso.download.json" })
            std::ofstream(cache.root / name) << "bytes";
        auto made = config(GuestOS::linux, "Uses");
        made.installerMedia = AttachedMedia { (cache.root / "used.iso").string(), true };
        addBundle(made);
        makeModel();
        int changes = 0;
        model->services.downloadsChanged = [&] { ++changes; };
        LibraryDownloads downloads(*model, cache, [] { return 100.0; });

        prompter.answer("Remove Unused Images?", 1);
        downloads.removeUnusedImages();
        EXPECT_TRUE(fs::exists(cache.root / "unused.iso")) << "Cancel keeps everything";
        auto summary = prompter.asked.back().alert.informativeText;
        EXPECT_TRUE(summary.starts_with("Removes 1 image and 1 unfinished download (")) << summary;
        EXPECT_TRUE(summary.ends_with("). No VM uses them; they can be downloaded again.")) << summary;
        EXPECT_EQ(changes, 0);
        prompter.answers.clear();
        prompter.answer("Remove Unused Images?", 0);
        downloads.removeUnusedImages();
        settle();
        EXPECT_FALSE(fs::exists(cache.root / "unused.iso"));
        EXPECT_FALSE(fs::exists(cache.root / "stray.iso.download"));
        EXPECT_FALSE(fs::exists(cache.root / "stray.iso.download.json"));
        EXPECT_TRUE(fs::exists(cache.root / "used.iso"));
        EXPECT_EQ(changes, 1);

        auto asked = prompter.asked.size();
        downloads.removeUnusedImages();
        EXPECT_EQ(prompter.asked.size(), asked) << "nothing to remove asks nothing";

        ASSERT_EQ(downloads.images().size(), 1u);
        auto row = downloads.images()[0];
        prompter.answer("Delete \u201C\u2068used.iso\u2069\u201D?", 0);
        downloads.deleteImage(row);
        settle();
        EXPECT_FALSE(fs::exists(cache.root / "used.iso"));
        EXPECT_EQ(prompter.asked.back().alert.informativeText,
            "It's attached to \u201CUses\u201D as an installer disc. The VM starts without it.");

        std::ofstream(cache.root / "late.iso.download") << "half";
        std::ofstream(cache.root / "late.iso.download.json") << "{}";
        auto partial = *PartialDownload::make(cache.root / "late.iso.download");
        prompter.answer("Delete the Unfinished \u201C\u2068late.iso\u2069\u201D?", 0);
        downloads.deleteUnfinished(partial);
        settle();
        EXPECT_FALSE(fs::exists(cache.root / "late.iso.download"));
        EXPECT_FALSE(fs::exists(cache.root / "late.iso.download.json"));
        EXPECT_EQ(changes, 3);
        EXPECT_TRUE(prompter.unexpected.empty());
    }

}
}
