#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/LeftoverScan.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace StorageTestSupport;
    using LeftoverKind = LeftoverItem::Kind;

    bool exists(const std::string& path)
    {
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    }

    void setAge(const fs::path& path, Date now, int64_t seconds)
    {
        auto when = std::chrono::duration_cast<std::chrono::seconds>(
            (now - std::chrono::seconds(seconds)).time_since_epoch());
        struct timeval times[2] = { { when.count(), 0 }, { when.count(), 0 } };
        ::lutimes(path.c_str(), times);
    }

    // A library VM "Alpha", and the four folders holding one of each kind of leftover and of
    // what must stay.
    struct LeftoverFixture : LibraryFixture {
        Date now = std::chrono::system_clock::now();
        VMConfig gone = BundleTestSupport::config("Gone");
        std::string waitedURL = "https://example.invalid/pending.iso";
        std::string strayURL = "https://example.invalid/stray.iso";

        std::vector<VMNeighbor> neighbors() const { return { { bundle, alpha } }; }

        LeftoverReport scan(std::set<fs::path> running = {}) const
        {
            return LeftoverScan::scan(
                neighbors(), running, {}, Json::object(), VMDefaultsRules::standard(), places, probe, now, exists);
        }

        void populate()
        {
            auto cache = places.imageCache;
            // Installers: one a deleted pair installed, one without a record, one Alpha uses, one a
            // pending install waits for, one Alpha's drive reaches through a link.
            writeFile(cache / "old os.iso", std::string(5000, 'o'));
            writeFile(cache / "it's $(x).iso", "stray");
            writeFile(cache / "alpha.iso", "used");
            writeFile(cache / ImageCache::fileName(waitedURL), "waited");
            writeFile(cache / "linked.iso", "linked");
            fs::create_symlink(cache / "linked.iso", folder.path() / "link.iso");
            ImageCacheIndex index;
            index.recordUse(gone.id, cache / "old os.iso", "Old OS", std::nullopt);
            index.recordUse(UUID::random(), cache / "old os.iso", "Old OS", std::nullopt);
            index.recordUse(alpha.id, cache / "alpha.iso", "Alpha OS", std::nullopt);
            index.save(ImageCache { cache });
            InstallSource source;
            source.title = "Pending";
            source.remoteURL = waitedURL;
            alpha.pendingInstall = PendingInstall { source, std::nullopt };
            alpha.setDrives({ externalDrive(folder.path() / "link.iso") });
            alpha.write(bundle.config());

            // Unfinished downloads: a stray one with its sidecar, one without, one Alpha waits for.
            ImageCache images { cache };
            writeFile(images.partialURL(strayURL), "partial");
            for (auto& url : { strayURL, waitedURL }) {
                PartialDownloadInfo info;
                info.url = url;
                images.savePartialInfo(info);
            }
            writeFile(cache / "nameless.iso.download", "partial");
            writeFile(images.partialURL(waitedURL), "partial");

            // Copies: a running one, one without package, one of a deleted VM, one of Alpha.
            BundleTestSupport::package(places.disposableRoot / "running", "Alpha.quillmoor", alpha);
            fs::create_directories(places.disposableRoot / "empty run");
            BundleTestSupport::package(places.disposableRoot / "gone", "Gone.quillmoor", gone);
            BundleTestSupport::package(places.disposableRoot / "alpha", "Alpha.quillmoor", alpha);

            // Share folders: 3599 s, 3600 s and a day old, and one from the future.
            for (auto [name, age] :
                { std::pair { "young", 3599 }, { "hour", 3600 }, { "day", 86400 }, { "ahead", -60 } }) {
                writeFile(places.shareRoot / name / (std::string(name) + ".quillmoor.zip"), "zip");
                setAge(places.shareRoot / name, now, age);
            }

            // Engine runs: one ended, one still running.
            auto record = [&](const std::string& id, int32_t pid) {
                QEMURunRecord made { id, (library / "Beta.quillmoor").string(), 1, std::nullopt, "another",
                    { { pid, "/usr/bin/qemu-system-x86_64", std::nullopt } }, {} };
                return QEMURunRecord::write(made, places.engineRuns);
            };
            record("ended", 4001);
            record("live", 4002);
            probe.running[4002] = "/usr/bin/qemu-system-x86_64";
        }
    };

    TEST_F(LeftoverFixture, FindsWhatNoVMUsesInKindOrder)
    {
        populate();
        auto report = scan({ places.disposableRoot / "running" });
        std::vector<std::tuple<LeftoverKind, std::string, std::string>> found;
        for (auto& item : report.items)
            found.emplace_back(item.kind, item.title, item.detail);
        std::sort(found.begin(), found.end());
        std::vector<std::tuple<LeftoverKind, std::string, std::string>> expected {
            { LeftoverKind::installer, "Old OS", "Installed 2 VMs that no longer exist" },
            { LeftoverKind::installer, "it's $(x).iso", "Not used by any VM" },
            { LeftoverKind::unfinishedDownload, "nameless.iso", "No VM is waiting for it" },
            { LeftoverKind::unfinishedDownload, ImageCache::fileName(strayURL), "No VM is waiting for it" },
            { LeftoverKind::disposableCopy, "Alpha", "Left by a run that didn't finish" },
            { LeftoverKind::disposableCopy, "Gone", "Its VM no longer exists" },
            { LeftoverKind::disposableCopy, "empty run", "Left by a run that didn't finish" },
            { LeftoverKind::shareArchive, "day.quillmoor.zip", "Left from sharing a VM" },
            { LeftoverKind::shareArchive, "hour.quillmoor.zip", "Left from sharing a VM" },
            { LeftoverKind::engineRunRecord, "Beta", "From an engine run that has ended" },
        };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        // The scan keeps kind order, and each item lists what goes with it.
        for (size_t i = 1; i < report.items.size(); ++i)
            EXPECT_LE(int(report.items[i - 1].kind), int(report.items[i].kind));
        for (auto& item : report.items) {
            if (item.kind == LeftoverKind::unfinishedDownload) {
                EXPECT_EQ(item.urls.size(), item.title == "nameless.iso" ? 1u : 2u) << item.title;
            }
            if (item.title == "Old OS") {
                EXPECT_GE(item.bytes, 4096);
            }
        }
        EXPECT_EQ(report.staleIndexIDs.size(), 2u);
        EXPECT_FALSE(report.staleIndexIDs.count(alpha.id));
        EXPECT_TRUE(report.staleIndexIDs.count(gone.id));
        EXPECT_EQ(report.groups().size(), 5u);
    }

    TEST_F(LeftoverFixture, CleanUpRemovesTheReportAndRepairsTheIndex)
    {
        populate();
        auto report = scan({ places.disposableRoot / "running" });
        // An item pointing outside the folders, and at a folder itself, is left alone.
        auto outside = folder.path() / "precious";
        writeFile(outside / "keep.txt");
        report.items.push_back({ LeftoverKind::installer, "outside", "", { outside }, 7 });
        report.items.push_back({ LeftoverKind::installer, "root", "", { places.imageCache }, 11 });
        report.items.push_back({ LeftoverKind::installer, "no files", "", {}, 13 });
        std::vector<fs::path> asked;
        auto result = LeftoverScan::cleanup(report, places, [&](const fs::path& url) {
            asked.push_back(url);
            if (url.filename() == "hour")
                throw std::runtime_error("busy");
            fs::remove_all(url);
        });
        EXPECT_TRUE(fs::exists(outside / "keep.txt"));
        EXPECT_TRUE(fs::exists(places.imageCache / "alpha.iso"));
        EXPECT_TRUE(fs::exists(places.disposableRoot / "running"));
        EXPECT_TRUE(fs::exists(places.shareRoot / "young"));
        EXPECT_FALSE(fs::exists(places.imageCache / "old os.iso"));
        EXPECT_FALSE(fs::exists(places.disposableRoot / "gone"));
        EXPECT_EQ(result.failures, std::vector<std::string> { "hour" });
        for (auto& url : asked) {
            EXPECT_NE(url, outside);
            EXPECT_NE(url, places.imageCache);
        }
        int64_t expected = 13;
        for (auto& item : report.items)
            if (!item.urls.empty() && item.title != "outside" && item.title != "root"
                && item.urls.front().filename() != "hour")
                expected += item.bytes;
        EXPECT_EQ(result.freedBytes, expected);
        EXPECT_EQ(result.summary(), "Cleaned up \u2014 freed " + VMFormat::bytes(expected));

        auto index = ImageCacheIndex::load(ImageCache { places.imageCache });
        EXPECT_FALSE(index.records.count("old os.iso"));
        ASSERT_TRUE(index.records.count("alpha.iso"));
        EXPECT_EQ(index.records["alpha.iso"].usedBy, std::vector<UUID> { alpha.id });
        // Everything the second scan finds is what was refused or failed.
        auto again = scan({ places.disposableRoot / "running" });
        ASSERT_EQ(again.items.size(), 1u);
        EXPECT_EQ(again.items.front().title, "hour.quillmoor.zip");
        EXPECT_TRUE(again.staleIndexIDs.empty());
    }

    TEST_F(LeftoverFixture, ADamagedIndexIsNeverRewritten)
    {
        writeFile(places.imageCache / "Index.json", "{ damaged");
        writeFile(places.imageCache / "x.iso");
        LeftoverReport report;
        report.staleIndexIDs.insert(UUID::random());
        LeftoverScan::cleanup(report, places, [](const fs::path& url) { fs::remove_all(url); });
        EXPECT_EQ(BundleTestSupport::read(places.imageCache / "Index.json"), "{ damaged");
    }

    TEST(LeftoverScan, RemovesOnlyFoldersThatHoldNothing)
    {
        TemporaryFolder folder;
        auto root = folder.path();
        writeFile(root / "dsstore/.DS_Store");
        writeFile(root / "deadIndex/Index.json", R"({"schemaVersion":1,"records":{"gone.iso":{"usedBy":[]}}})");
        writeFile(root / "liveIndex/Index.json", R"({"schemaVersion":1,"records":{"here.iso":{"usedBy":[]}}})");
        writeFile(root / "liveIndex/here.iso");
        writeFile(root / "full/file");
        writeFile(root / "damagedIndex/Index.json", "{ not json");
        fs::create_directories(root / "parent/child");
        auto removed = LeftoverScan::removeEmptyFolders({ root / "dsstore", root / "deadIndex", root / "liveIndex",
            root / "full", root / "damagedIndex", root / "missing", root / "parent/child", root / "parent" });
        EXPECT_EQ(removed,
            (std::vector<fs::path> { root / "dsstore", root / "deadIndex", root / "parent/child", root / "parent" }));
        EXPECT_TRUE(fs::exists(root / "liveIndex/here.iso"));
        EXPECT_TRUE(fs::exists(root / "full/file"));
    }

    TEST(LeftoverScan, OrphanedPreferences)
    {
        auto existing = UUID::random(), other = UUID::random();
        auto text = [](const UUID& id) { return id.text(); };
        TemporaryFolder folder;
        auto live = folder.path() / "Live.quillmoor";
        fs::create_directories(live);
        Json defaults = {
            { "vmWindow.fullScreen." + text(existing), true },
            { "vmWindow.fullScreen." + Text::lowercased(text(other)), true },
            { "vmWindow.fullScreen.not-a-uuid", true },
            { "usb.remembered.stick", text(other) },
            { "usb.remembered.mouse", text(existing) },
            { "usb.remembered.number", 4 },
            { "downloads.paused", Json::array({ text(existing), "plain", text(other) }) },
            { "downloads.other", Json::array({ text(other) }) },
            { "drives.recentDiscs",
                Json::array({ (live / "Discs/a.iso").string(), (folder.path() / "Gone.QUILLMOOR/b.iso").string(),
                    "/srv/isos/c.iso" }) },
            { "unrelated", text(other) },
        };
        auto cleanup = LeftoverScan::orphanedPreferences(
            { existing }, defaults, VMDefaultsRules::standard(), [](const std::string& path) { return exists(path); });
        EXPECT_EQ(cleanup.removedKeys,
            (std::vector<std::string> {
                "usb.remembered.stick", "vmWindow.fullScreen." + Text::lowercased(text(other)) }));
        EXPECT_EQ(cleanup.rewrittenLists,
            (std::map<std::string, std::vector<std::string>> {
                { "downloads.paused", { text(existing), "plain" } },
                { "drives.recentDiscs", { (live / "Discs/a.iso").string(), "/srv/isos/c.iso" } },
            }));
    }

    TEST(LeftoverReport, SummariesAndTitles)
    {
        LeftoverReport empty;
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_EQ(empty.summary(), "Nothing to clean up.");

        LeftoverReport stale;
        stale.staleIndexIDs.insert(UUID::random());
        EXPECT_FALSE(stale.isEmpty());
        EXPECT_EQ(stale.settingsCount(), 1);
        EXPECT_EQ(stale.summary(), "Frees " + VMFormat::bytes(0) + ": 1 saved setting.");

        LeftoverReport mixed;
        mixed.items = { { LeftoverKind::engineRunRecord, "a", "", { "/x/a.json" }, 5 },
            { LeftoverKind::installer, "b", "", { "/x/b.iso" }, 2'000'000 },
            { LeftoverKind::installer, "c", "", {}, 1'000'000 } };
        mixed.preferences.removedKeys = { "k1", "k2" };
        mixed.preferences.rewrittenLists["l"] = {};
        EXPECT_EQ(mixed.summary(),
            "Frees " + VMFormat::bytes(3'000'005)
                + ": 2 downloaded installers, 1 engine run records, 3 saved settings.");
        auto groups = mixed.groups();
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].kind, LeftoverKind::installer);
        EXPECT_EQ(groups[0].bytes, 3'000'000);
        EXPECT_EQ(mixed.items[2].id(), "c");
        EXPECT_EQ(mixed.items[1].id(), "/x/b.iso");
        EXPECT_EQ(LeftoverItem::kindTitle(LeftoverKind::disposableCopy), "Copies from runs without saving changes");
        EXPECT_EQ(fromString<LeftoverKind>("shareArchive"), LeftoverKind::shareArchive);
        EXPECT_EQ(fromString<LeftoverKind>("share"), std::nullopt);
    }

}
}
