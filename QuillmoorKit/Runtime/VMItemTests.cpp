#include "Platform/Core/FileIO.h"
#include "Platform/Text/ShellWord.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    class VMItemTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            bundle = VMBundle::create(config, folder.path() / "Alpha.quillmoor");
            item = VMItem::make(UUID::random(), { bundle, config, std::nullopt }, VMRunner::make(factory, time.queue),
                time.queue, &background);
        }

        testing::ManualTime time;
        MainQueue background;
        TemporaryFolder folder;
        std::shared_ptr<testing::SimulatedFactory> factory = std::make_shared<testing::SimulatedFactory>(time);
        VMConfig config = testing::makeConfig(GuestOS::linux, "Alpha VM");
        VMBundle bundle { folder.path() };
        std::shared_ptr<VMItem> item;
    };

    TEST_F(VMItemTest, NameSummaryAndStatus)
    {
        EXPECT_EQ(item->name(), "Alpha VM");
        EXPECT_EQ(item->summary(), VMFormat::specSummary(config.spec, CPUArch::x86_64));
        auto unreadable = VMItem::make(UUID::random(), { bundle, std::nullopt, "Config.json is missing" },
            VMRunner::make(factory, time.queue), time.queue, &background);
        EXPECT_EQ(unreadable->name(), "Alpha");
        EXPECT_EQ(unreadable->summary(), "Config.json is missing");
        EXPECT_EQ(unreadable->installStatus(std::nullopt), VMStatus::installing(std::nullopt));

        EXPECT_EQ(item->installStatus(std::nullopt), VMStatus::stopped());
        EXPECT_EQ(item->installStatus(VMItem::InstallPhase { 0.5, false }), VMStatus::stopped()); // installed already
        testing::touch(bundle.savedState(), "state");
        item->refresh();
        EXPECT_TRUE(item->hasSavedState());
        EXPECT_EQ(item->installStatus(std::nullopt), VMStatus::suspended());
    }

    TEST_F(VMItemTest, SaveConfigAdoptsOrKeepsTheError)
    {
        int changes = 0;
        auto subscription = item->observe([&] { ++changes; });
        auto changed = config;
        changed.notes = "new notes";
        item->saveConfig(changed);
        EXPECT_EQ(item->config(), changed);
        EXPECT_EQ(bundle.readConfig().notes, "new notes");
        EXPECT_FALSE(item->saveError());
        item->saveConfig(changed);
        EXPECT_EQ(changes, 1); // an equal value is silent

        // A document a newer version wrote meanwhile is never overwritten.
        const std::string newer = R"({"schemaVersion": 99, "name": "From the future"})";
        FileIO::writeAtomically(bundle.config(), newer);
        auto later = changed;
        later.notes = "later";
        item->saveConfig(later);
        EXPECT_TRUE(item->saveError());
        EXPECT_EQ(item->config(), changed);
        EXPECT_EQ(FileIO::read(bundle.config(), 1 << 20), newer);

        std::filesystem::remove_all(bundle.url());
        auto other = changed;
        other.notes = "lost";
        item->saveConfig(other);
        EXPECT_TRUE(item->saveError());
        EXPECT_EQ(item->config(), changed);
    }

    // What a run told is kept by the item when Config.json can't be written right then: the item
    // has it (a start, a new card, a save see it) and says it couldn't be saved; the next save that
    // can be done writes it, of settings read before the run too, as does the run's end. A restore's
    // disk takes none of it.
    TEST_F(VMItemTest, ARunsFactsWaitInTheItemUntilASaveSucceeds)
    {
        const std::string alias = Text::lowercased(config.id.text()) + "-0123456789ab";
        const std::string readable = FileIO::read(bundle.config());
        // A document of a newer version: never overwritten, so every write fails until it goes.
        auto block = [&] { FileIO::writeAtomically(bundle.config(), R"({"schemaVersion": 99})"); };
        auto unblock = [&] { FileIO::writeAtomically(bundle.config(), readable); };
        FileIO::writeAtomically(CloudInitSeed::discURL(bundle.url()),
            ISO9660Writer::makeImage(CloudInitSeed::volumeName,
                { { "user-data", "#cloud-config\nhostname: \"alpha\"\nruncmd:\n  - [\"true\"]\n" },
                    { "meta-data", CloudInitSeed::metaData(CloudInitSeed::instanceID(config.id), "alpha") } },
                time.date));
        auto launched = config;
        launched.stampStart(time.date);
        launched.setHostKeyAlias(alias);

        block();
        item->keepLaunchFacts(launched, true);
        ASSERT_TRUE(item->saveError());
        EXPECT_TRUE(
            item->saveError()->starts_with("This run of \u201CAlpha VM\u201D couldn't be saved in its settings: "))
            << *item->saveError();
        EXPECT_TRUE(item->hasUnsavedRunFacts());
        EXPECT_EQ(item->config()->hostKeyAlias(), alias);
        EXPECT_EQ(item->config()->lastRunAt, launched.lastRunAt);
        // A rescan reads the file as it was; a save and the run's end that fail still keep them.
        item->update({ bundle, config, std::nullopt });
        EXPECT_EQ(item->config()->hostKeyAlias(), alias);
        auto noted = config;
        noted.notes = "noted before the run";
        item->saveConfig(noted);
        item->runEnded();
        EXPECT_TRUE(item->saveError());
        EXPECT_TRUE(item->hasUnsavedRunFacts());
        EXPECT_EQ(item->config()->hostKeyAlias(), alias);

        // Once it can be written: a new card for settings read before the run keeps the guest that
        // booted its seed, and the file has the run.
        unblock();
        noted.network.macAddress = "52:54:00:aa:bb:cc";
        item->saveConfig(noted, IdentityChange::networkCard);
        EXPECT_FALSE(item->saveError());
        EXPECT_FALSE(item->hasUnsavedRunFacts());
        auto written = bundle.readConfig();
        EXPECT_EQ(written.hostKeyAlias(), alias);
        EXPECT_EQ(written.lastRunAt, launched.lastRunAt);
        EXPECT_EQ(written.notes, "noted before the run");
        EXPECT_TRUE(CloudInitSeed::keepsFirstUserData(FileIO::read(CloudInitSeed::discURL(bundle.url()))));

        // The run's end writes what waits.
        block();
        launched.lastRunAt = time.date + 1h;
        item->keepLaunchFacts(launched);
        EXPECT_TRUE(item->hasUnsavedRunFacts());
        unblock();
        item->runEnded();
        EXPECT_FALSE(item->saveError());
        EXPECT_FALSE(item->hasUnsavedRunFacts());
        EXPECT_EQ(bundle.readConfig().lastRunAt, launched.lastRunAt);

        // A restore brings back another disk: what waits was of the one it replaced.
        block();
        launched.lastRunAt = time.date + 2h;
        item->keepLaunchFacts(launched);
        auto restored = config;
        restored.setHostKeyAlias("");
        FileIO::writeAtomically(bundle.config(), restored.jsonData());
        item->reload(bundle, true);
        EXPECT_FALSE(item->hasUnsavedRunFacts());
        EXPECT_EQ(item->config(), restored);
    }

    // A package that can't be written: what a run told is kept in the record for the next launch,
    // which has it as the item did, and the first save that gets through writes it and forgets it.
    // Where the record can't take it either (a folder that can't be written, a newer version's
    // file), the item says that quitting loses it. The lines name Config.json, its folder and the fix.
    TEST_F(VMItemTest, ARunsFactsOutliveTheApplicationUntilThePackageTakesThem)
    {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes in any folder";
        const std::string alias = Text::lowercased(config.id.text()) + "-0123456789ab";
        const auto recordURL = folder.path() / "data" / "Quillmoor" / "UnsavedRuns.json";
        const auto package = bundle.url();
        auto lock = [&](const std::filesystem::path& path) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        };
        auto unlock = [&](const std::filesystem::path& path) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        };
        // The application's next launch: an item read from the package, with the record.
        auto launch = [&] {
            auto next = VMItem::make(config.id, { bundle, bundle.readConfig(), std::nullopt },
                VMRunner::make(factory, time.queue), time.queue, &background);
            next->keepRunFactsIn(std::make_shared<RunFactsRecord>(recordURL));
            return next;
        };
        const std::string notWritten
            = "Config.json couldn't be written in \u201C" + package.string() + "\u201D: permission denied.";
        const std::string fix = "Make that folder writable for you: chmod u+w " + Text::shellQuoted(package.string());
        auto launched = config;
        launched.stampStart(time.date);
        launched.setHostKeyAlias(alias);

        item->keepRunFactsIn(std::make_shared<RunFactsRecord>(recordURL));
        lock(package);
        item->keepLaunchFacts(launched, true);
        ASSERT_TRUE(item->saveError());
        EXPECT_EQ(*item->saveError(),
            "This run of \u201CAlpha VM\u201D couldn't be saved in its settings: " + notWritten
                + " Quillmoor keeps the run, across a quit too, and saves it there at the next start or change once "
                  "it can. "
                + fix);
        EXPECT_FALSE(item->hasRunFactsKeptNowhere());
        auto kept = RunFactsRecord(recordURL).find(config.id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bootedAlias, alias);
        EXPECT_EQ(kept->package, package);
        EXPECT_FALSE(bundle.readConfig().hasBootedSeed());

        // A settings save says which file, where, and what mends it.
        auto noted = config;
        noted.notes = "noted";
        item->saveConfig(noted);
        EXPECT_EQ(item->saveError(), notWritten + " " + fix);

        // Relaunched with the package as it was: the item has the run all the same.
        auto next = launch();
        EXPECT_EQ(next->config()->hostKeyAlias(), alias);
        EXPECT_EQ(next->config()->lastRunAt, launched.lastRunAt);
        EXPECT_TRUE(next->hasUnsavedRunFacts());
        EXPECT_FALSE(next->hasRunFactsKeptNowhere());
        ASSERT_TRUE(next->saveError());

        // Writable again: the next save takes it, and the record lets it go.
        unlock(package);
        next->saveConfig(noted);
        EXPECT_FALSE(next->saveError());
        auto written = bundle.readConfig();
        EXPECT_EQ(written.hostKeyAlias(), alias);
        EXPECT_EQ(written.lastRunAt, launched.lastRunAt);
        EXPECT_EQ(written.notes, "noted");
        EXPECT_FALSE(std::filesystem::exists(recordURL));
        EXPECT_FALSE(launch()->hasUnsavedRunFacts());

        // Nothing can take it: said as lost at a quit, the record's file named.
        struct Case {
            const char* label;
            std::function<void()> block;
            std::function<void()> unblock;
            std::string why;
        };
        const Case cases[] = {
            { "a folder that can't be written", [&] { lock(recordURL.parent_path()); },
                [&] { unlock(recordURL.parent_path()); },
                "\u201C" + recordURL.string() + "\u201D couldn't be written: permission denied" },
            { "a newer version's record",
                [&] { FileIO::writeAtomically(recordURL, R"({"schemaVersion": 7, "vms": {}})"); },
                [&] { std::filesystem::remove(recordURL); },
                "\u201C" + recordURL.string() + "\u201D was saved by a newer version of Quillmoor" },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.label);
            auto again = launch();
            c.block();
            lock(package);
            launched.lastRunAt = *launched.lastRunAt + 1h;
            again->keepLaunchFacts(launched);
            EXPECT_TRUE(again->hasRunFactsKeptNowhere());
            ASSERT_TRUE(again->saveError());
            EXPECT_EQ(*again->saveError(),
                "This run of \u201CAlpha VM\u201D couldn't be saved in its settings: " + notWritten
                    + " Quillmoor keeps the run only while it stays open (" + c.why
                    + "), and saves it there at the next start or change once it can: quitting before then loses "
                      "it. "
                    + fix);
            // Tried again once the record can take it.
            c.unblock();
            again->saveRunFactsAgain();
            EXPECT_FALSE(again->hasRunFactsKeptNowhere());
            EXPECT_EQ(RunFactsRecord(recordURL).find(config.id)->lastRunAt, launched.lastRunAt);
            // A restore's disk takes none of it, and the record forgets it.
            again->reload(bundle, true);
            EXPECT_FALSE(std::filesystem::exists(recordURL));
            unlock(package);
        }
    }

    TEST_F(VMItemTest, SharesWhatWasReadAndReplacesItOnSave)
    {
        LibraryEntry entry { bundle, config, std::nullopt };
        auto shared = VMItem::make(UUID::random(), entry, VMRunner::make(factory, time.queue), time.queue, &background);
        EXPECT_EQ(&*shared->config(), &*entry.config);
        EXPECT_EQ(&shared->bundle().url(), &entry.bundle.url());

        auto changed = config;
        changed.notes = "edited";
        shared->saveConfig(changed);
        EXPECT_EQ(shared->config()->notes, "edited");
        EXPECT_NE(&*shared->config(), &*entry.config);
        // Whoever else holds what was read still holds it as read.
        EXPECT_EQ(entry.config, config);

        // An edited copy is the holder's own.
        std::optional<VMConfig> copy = shared->config();
        copy->notes = "a draft";
        EXPECT_EQ(shared->config()->notes, "edited");
    }

    TEST(SharedVMConfig, ComparesAsAnOptional)
    {
        auto config = testing::makeConfig(GuestOS::linux, "Alpha VM");
        auto other = config;
        other.notes = "other";
        struct Case {
            SharedVMConfig shared;
            std::optional<VMConfig> optional;
            bool equal;
        };
        for (const auto& [shared, optional, equal] :
            std::vector<Case> { { {}, std::nullopt, true }, { {}, config, false }, { config, std::nullopt, false },
                { config, config, true }, { config, other, false } }) {
            EXPECT_EQ(shared == optional, equal);
            EXPECT_EQ(shared == SharedVMConfig(optional), equal);
            EXPECT_EQ(std::optional<VMConfig>(shared) == optional, equal);
        }
        SharedVMConfig one = config;
        auto same = one;
        EXPECT_EQ(&*same, &*one);
        EXPECT_THROW(SharedVMConfig().value(), std::bad_optional_access);
    }

    TEST_F(VMItemTest, RescanKeepsTheConfigurationOfALiveVM)
    {
        item->runner()->start(bundle, config, {}, true, [](std::exception_ptr) {});
        time.settle();
        auto rescanned = config;
        rescanned.notes = "rescanned";
        item->update({ bundle, rescanned, std::nullopt });
        EXPECT_EQ(item->config(), config);
        item->runner()->forceStop([](std::exception_ptr) {});
        time.settle();
        item->update({ bundle, rescanned, std::nullopt });
        EXPECT_EQ(item->config(), rescanned);
    }

    TEST_F(VMItemTest, ThumbnailFollowsTheFilesDateAndDropsStaleResults)
    {
        int decoded = 0;
        item->thumbnailDecoder = [&](const std::filesystem::path&) {
            ++decoded;
            return std::make_shared<const VMThumbnail>(VMThumbnail { 960, 480, {} });
        };
        testing::touch(bundle.thumbnail(), "heic");
        item->refresh();
        item->refresh(); // same file date: nothing new to decode
        background.drain();
        time.settle();
        ASSERT_TRUE(item->thumbnail());
        EXPECT_EQ(decoded, 1);

        // A newer file arrives while the old one is still decoding: only the newer result counts.
        std::filesystem::last_write_time(bundle.thumbnail(), std::filesystem::file_time_type::clock::now() + 10s);
        item->refresh();
        std::filesystem::remove(bundle.thumbnail());
        item->refresh();
        EXPECT_FALSE(item->thumbnail());
        background.drain();
        time.settle();
        EXPECT_FALSE(item->thumbnail());

        item->refreshAllocatedBytes();
        background.drain();
        time.settle();
        EXPECT_EQ(item->allocatedBytes(), VMBundle(bundle).allocatedSize());
    }

    TEST_F(VMItemTest, ManyItemsAreMeasuredInBatches)
    {
        // More than one batch's worth, each package a different size; one item goes before its
        // batch is measured.
        std::vector<std::shared_ptr<VMItem>> items;
        for (int i = 0; i < 300; ++i) {
            auto path = folder.path() / ("VM " + std::to_string(i) + ".quillmoor");
            auto made = VMBundle::create(config, path);
            testing::touch(path / "Notes.txt", std::string(size_t(i) * 4096, 'x'));
            items.push_back(VMItem::make(UUID::random(), { made, config, std::nullopt },
                VMRunner::make(factory, time.queue), time.queue, &background));
        }
        int changes = 0;
        std::vector<Subscription> subscriptions;
        for (auto& each : items)
            subscriptions.push_back(each->observe([&] { ++changes; }));
        VMItem::refreshAllocatedBytes(items);
        std::weak_ptr<VMItem> dropped = items[299];
        subscriptions.pop_back();
        items.pop_back();
        background.drain();
        EXPECT_EQ(changes, 0) << "sizes are published on the item's queue";
        time.settle();
        EXPECT_TRUE(dropped.expired());
        EXPECT_EQ(changes, 299);
        for (auto& each : items)
            EXPECT_EQ(each->allocatedBytes(), each->bundle().allocatedSize()) << each->bundle().url();
        EXPECT_NE(items[0]->allocatedBytes(), items[298]->allocatedBytes());
    }

}
}
