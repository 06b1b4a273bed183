#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    class RemovableMediaTest : public ::testing::Test {
    protected:
        TemporaryFolder folder;
        MemoryPreferences preferences;
        int liveChanges = 0;
        std::function<void(VMItem&)> live = [this](VMItem&) { ++liveChanges; };

        std::shared_ptr<VMItem> item(GuestOS guest = GuestOS::linux, const std::string& bundleName = "VM.quillmoor")
        {
            VMSpec spec;
            spec.name = "VM";
            spec.guest = guest;
            VMConfig config(UUID::random(), spec, DisplaySettings { 1280, 800, 100, true });
            auto bundle = folder.path() / bundleName;
            fs::create_directories(bundle);
            return VMItem::make(config.id, LibraryEntry { VMBundle(bundle), config, std::nullopt });
        }
        std::string disc(const std::string& name)
        {
            auto path = folder.path() / name;
            std::ofstream(path) << "disc";
            return path.string();
        }
        bool exists(const std::string& path) { return fs::exists(path); }
    };

    TEST_F(RemovableMediaTest, InsertingRemembersTheDiscAndTheMenuListsTheOthers)
    {
        auto vm = item();
        auto menu = RemovableMedia::menu(vm.get(), preferences, [&](auto& path) { return exists(path); });
        EXPECT_EQ(menu.discTitle, "Empty");
        EXPECT_FALSE(menu.canEject);
        EXPECT_EQ(RemovableMedia::toolTip(*vm), "CD/DVD · Empty");
        EXPECT_EQ(RemovableMedia::panelMessage(*vm), "Choose an arm64 disc image.");

        auto first = disc("first.iso"), second = disc("second.iso");
        // Dot components are resolved before the path is stored and compared.
        EXPECT_FALSE(RemovableMedia::changeDisc(*vm, folder.path() / "sub" / ".." / "first.iso", preferences, live));
        ASSERT_TRUE(vm->config()->installerMedia);
        EXPECT_EQ(vm->config()->installerMedia->path, first);
        EXPECT_TRUE(vm->config()->installerMedia->readOnly);
        EXPECT_EQ(RemovableMedia::recentDiscs(preferences), std::vector<std::string> { first });
        menu = RemovableMedia::menu(vm.get(), preferences, [&](auto& path) { return exists(path); });
        EXPECT_EQ(menu.discTitle, "first.iso");
        EXPECT_TRUE(menu.recent.empty()) << "the configured disc is never listed";
        EXPECT_TRUE(menu.canEject);

        // The same disc again changes nothing.
        EXPECT_FALSE(RemovableMedia::changeDisc(*vm, first, preferences, live));
        EXPECT_EQ(liveChanges, 1);
        RemovableMedia::changeDisc(*vm, second, preferences, live);
        menu = RemovableMedia::menu(vm.get(), preferences, [&](auto& path) { return exists(path); });
        EXPECT_EQ(menu.recent, std::vector<std::string> { first });
        fs::remove(first);
        menu = RemovableMedia::menu(vm.get(), preferences, [&](auto& path) { return exists(path); });
        EXPECT_TRUE(menu.recent.empty()) << "a disc that has gone isn't offered";
        EXPECT_EQ(RemovableMedia::recentDiscs(preferences).size(), 2u) << "but stays stored";

        EXPECT_FALSE(RemovableMedia::changeDisc(*vm, std::nullopt, preferences, live));
        EXPECT_FALSE(vm->config()->installerMedia);
        EXPECT_FALSE(RemovableMedia::changeDisc(*vm, std::nullopt, preferences, live));
        EXPECT_EQ(liveChanges, 3);
    }

    TEST_F(RemovableMediaTest, RecentListKeepsFiveNewestFirstWithoutRepeats)
    {
        for (auto name : { "a", "b", "c", "d", "e", "f" })
            RemovableMedia::rememberRecentDisc(preferences, std::string("/d/") + name);
        EXPECT_EQ(RemovableMedia::recentDiscs(preferences),
            (std::vector<std::string> { "/d/f", "/d/e", "/d/d", "/d/c", "/d/b" }));
        RemovableMedia::rememberRecentDisc(preferences, "/d/c");
        EXPECT_EQ(RemovableMedia::recentDiscs(preferences),
            (std::vector<std::string> { "/d/c", "/d/f", "/d/e", "/d/d", "/d/b" }));
    }

    TEST_F(RemovableMediaTest, EngineVMsAndFailedSavesChangeNothing)
    {
        auto windows = item(GuestOS::windows, "Win.quillmoor");
        EXPECT_EQ(RemovableMedia::panelMessage(*windows), "Choose a disc image.");
        EXPECT_FALSE(RemovableMedia::changeDisc(*windows, disc("win.iso"), preferences, live));
        EXPECT_FALSE(windows->config()->installerMedia);

        auto gone = item(GuestOS::linux, "Gone.quillmoor");
        fs::remove_all(folder.path() / "Gone.quillmoor");
        auto problem = RemovableMedia::changeDisc(*gone, disc("x.iso"), preferences, live);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title(), "Couldn't Change the Disc");
        EXPECT_TRUE(RemovableMedia::recentDiscs(preferences).empty());
        EXPECT_EQ(liveChanges, 0);
    }

    // A running VM that started with its installer disc tagged, as the configuration step does.
    class LiveDiscChangeTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            factory->base.usbControllers.emplace_back();
            factory->devices.push_back({ StorageDeviceKind::usbMassStorage, DiskImageAttachment::make(first, true),
                LiveDiscs::deviceUUID(), {} });
            auto config = testing::makeConfig(GuestOS::linux, "Test");
            config.installerMedia = AttachedMedia { first.string(), true };
            auto bundle = VMBundle::create(config, folder.path() / "Test.quillmoor");
            auto runner = VMRunner::make(factory, time.queue);
            item = VMItem::make(config.id, { bundle, config, std::nullopt }, runner, time.queue);
            runner->start(bundle, config, {}, true, [](std::exception_ptr) {});
            time.settle();
            ASSERT_EQ(runner->state(), VMState::running);
        }
        void TearDown() override { LiveDiscs::Record::shared().forget(item->id()); }

        fs::path disc(const std::string& name)
        {
            auto path = folder.path() / name;
            testing::touch(path, "disc");
            return path;
        }
        void configure(const std::optional<fs::path>& disc)
        {
            auto config = *item->config();
            config.installerMedia
                = disc ? std::optional(AttachedMedia { disc->string(), true }) : std::optional<AttachedMedia>();
            item->saveConfig(config);
        }
        std::optional<VMProblem> apply()
        {
            std::optional<VMProblem> shown;
            RemovableMedia::applyConfiguredDisc(item, 15, [&](const VMProblem& problem) { shown = problem; });
            time.settle();
            return shown;
        }
        std::vector<std::string> inMachine() const
        {
            std::vector<std::string> paths;
            for (auto& device : factory->machine->attachedUSBDevices())
                paths.push_back(device.diskImage()->url.string());
            return paths;
        }
        std::optional<LiveDiscs::Entry> entry() const
        {
            auto& entries = LiveDiscs::Record::shared().entries();
            auto found = entries.find(item->id());
            return found == entries.end() ? std::nullopt : std::optional(found->second);
        }

        testing::ManualTime time;
        TemporaryFolder folder;
        fs::path first = disc("first.iso");
        std::shared_ptr<testing::SimulatedFactory> factory = std::make_shared<testing::SimulatedFactory>(time);
        std::shared_ptr<VMItem> item;
    };

    TEST_F(LiveDiscChangeTest, ASwapTakesTheDiscOutBeforePuttingTheNewOneIn)
    {
        EXPECT_FALSE(apply());
        EXPECT_EQ(inMachine(), std::vector { first.string() }) << "the disc in the machine is already the wanted one";
        EXPECT_FALSE(entry());

        auto second = disc("second.iso");
        configure(second);
        EXPECT_FALSE(apply());
        EXPECT_EQ(inMachine(), std::vector { second.string() });
        EXPECT_EQ(entry(), LiveDiscs::Entry { second.string() });
        EXPECT_FALSE(apply()) << "nothing more to do once they agree";
        EXPECT_EQ(inMachine(), std::vector { second.string() });

        configure(std::nullopt);
        EXPECT_FALSE(apply());
        EXPECT_TRUE(inMachine().empty());
        EXPECT_EQ(entry(), LiveDiscs::Entry { std::nullopt });
    }

    TEST_F(LiveDiscChangeTest, ARunStateChangeForgetsTheLastRunAndAlignsOnceTheVMRuns)
    {
        using namespace std::chrono_literals;
        std::optional<VMProblem> shown;
        item->runner()->pause([](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(item->runner()->state(), VMState::paused);
        LiveDiscs::Record::shared().record(first.string(), item->id());
        auto second = disc("second.iso");
        configure(second);

        RemovableMedia::runStateChanged(item, true, time.queue, 15, [&](const VMProblem& problem) { shown = problem; });
        EXPECT_FALSE(entry()) << "a change belongs to the run it was made in";
        time.advance(3s);
        EXPECT_EQ(inMachine(), std::vector { first.string() }) << "nothing changes before the VM runs";
        item->runner()->resume([](std::exception_ptr) {});
        time.advance(500ms);
        EXPECT_EQ(inMachine(), std::vector { second.string() });
        EXPECT_EQ(entry(), LiveDiscs::Entry { second.string() });
        EXPECT_FALSE(shown);
    }

    TEST_F(LiveDiscChangeTest, AFailedInsertSaysTheChangeComesAtTheNextStart)
    {
        configure(folder.path() / "missing.iso");
        auto problem = apply();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title(), "Couldn't Insert the Disc");
        EXPECT_EQ(problem->message(), "The change takes effect the next time \u201CTest\u201D starts.");
        EXPECT_EQ(problem->recovery(), VMProblem::Recovery::none());
        EXPECT_TRUE(problem->underlying() && !problem->underlying()->empty());
        // The eject before it went through.
        EXPECT_TRUE(inMachine().empty());
        EXPECT_EQ(entry(), LiveDiscs::Entry { std::nullopt });

        auto eject = RemovableMedia::liveChangeProblem("Test", false, std::make_exception_ptr(Error("busy")));
        EXPECT_EQ(eject.title(), "Couldn't Eject the Disc");
        EXPECT_EQ(eject.underlying(), "busy");
    }
}
}
