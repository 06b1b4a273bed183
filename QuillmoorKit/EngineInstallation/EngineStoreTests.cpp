#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/EngineInstallationTestSupport.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace EngineInstallationTesting;
    using Status = EngineStore::Status;
    using Kind = Status::Kind;

    // Runs the assembly at once, so the test only has to drain its main queue.
    struct InlineExecutor : Executor {
        void async(std::function<void()> work) override { work(); }
    };

    class EngineStoreTest : public ::testing::Test {
    protected:
        std::shared_ptr<EngineStore> makeStore(EngineAssembler::Layout layout = EngineAssembler::Layout::debian())
        {
            EngineStore::Options options;
            options.root = folder.path() / "Quillmoor" / "Engine";
            options.launcher = launcher();
            options.layout = std::move(layout);
            options.mainQueue = &mainQueue;
            options.work = std::make_shared<InlineExecutor>();
            return EngineStore::make(std::move(options));
        }

        // Debian's layout with one package's files moved out of reach.
        EngineAssembler::Layout withoutPackages(const std::vector<std::string>& packages)
        {
            auto layout = EngineAssembler::Layout::debian();
            for (auto& link : layout.links)
                if (std::find(packages.begin(), packages.end(), link.package) != packages.end())
                    link.target = folder.path() / "absent" / link.target.filename();
            return layout;
        }

        TemporaryFolder folder;
        MainQueue mainQueue;
    };

    TEST_F(EngineStoreTest, InstallsRemovesAndFindsAnExistingEngine)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        auto store = makeStore();
        EXPECT_EQ(store->status(), Status::notInstalled());
        EXPECT_EQ(store->installation(), std::nullopt);
        EXPECT_EQ(store->windowsAvailability(), WindowsGuestAvailability::needsEngine);

        std::vector<Kind> seen;
        auto subscription = store->subscribe([&](const Status& status) { seen.push_back(status.kind); });
        store->install();
        EXPECT_EQ(store->status(), Status::installing());
        store->install(); // ignored while one runs
        mainQueue.drain();
        EXPECT_EQ(seen, (std::vector<Kind> { Kind::installing, Kind::installed }));
        ASSERT_EQ(store->status().kind, Kind::installed);
        auto installation = store->installation();
        ASSERT_TRUE(installation);
        EXPECT_EQ(installation->root, store->root());
        EXPECT_EQ(installation->version, EngineMarker::read(store->root()).version);
        EXPECT_EQ(store->windowsAvailability(), WindowsGuestAvailability::ready);
        EXPECT_TRUE(QEMUEngineInstallation::isComplete(CPUArch::x86_64, *installation));

        // A later launch of the application finds it.
        EXPECT_EQ(makeStore()->installation(), installation);

        store->remove();
        EXPECT_FALSE(fs::exists(store->root()));
        EXPECT_EQ(store->status(), Status::notInstalled());
        EXPECT_EQ(seen.back(), Kind::notInstalled);
    }

    TEST_F(EngineStoreTest, UnavailableWithoutThePackagesAndSaysWhichToInstall)
    {
        auto store = makeStore(withoutPackages({ "qemu-system-x86", "swtpm" }));
        EXPECT_EQ(store->status().kind, Kind::unavailable);
        const std::string text
            = "The Quillmoor Engine needs Debian packages that aren't installed: "
              "qemu-system-x86, swtpm. Install them (sudo apt install qemu-system-x86 swtpm) and try "
              "again.";
        EXPECT_EQ(store->status().message, text);
        EXPECT_EQ(store->missingPackages(), (std::vector<std::string> { "qemu-system-x86", "swtpm" }));
        EXPECT_EQ(store->windowsAvailability(), WindowsGuestAvailability::unavailable);
        store->install();
        mainQueue.drain();
        EXPECT_EQ(store->status(), Status::unavailable(text));
        EXPECT_EQ(store->setUpNow(), std::nullopt);
        EXPECT_EQ(store->status(), Status::unavailable(text));
        EXPECT_FALSE(fs::exists(store->root()));
    }

    TEST_F(EngineStoreTest, AnEngineWhosePackagesWentAwayIsNotInstalled)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        auto root = folder.path() / "Quillmoor" / "Engine";
        EngineAssembler::assemble(root, launcher(), EngineAssembler::Layout::debian());
        // Its link to the emulator now leads nowhere.
        fs::remove(root / "bin/qemu-system-x86_64");
        fs::create_symlink(folder.path() / "absent", root / "bin/qemu-system-x86_64");
        auto store = makeStore(withoutPackages({ "qemu-system-x86" }));
        EXPECT_EQ(store->status().kind, Kind::unavailable);
        EXPECT_EQ(store->installation(), std::nullopt);
    }

    TEST_F(EngineStoreTest, RefreshSeesAnEngineMadeMeanwhile)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        auto store = makeStore();
        ASSERT_EQ(store->status(), Status::notInstalled());
        auto installation = EngineAssembler::assemble(store->root(), launcher(), EngineAssembler::Layout::debian());
        store->refreshFeed(true);
        EXPECT_EQ(store->status(), Status::installed(installation));
    }

    // The engine is the system's packages, so nobody reinstalls it: when the Arm packages arrive
    // after it was made, or our launcher changes, looking again assembles it afresh.
    TEST_F(EngineStoreTest, FollowsPackagesAndALauncherThatChangedSinceItWasMade)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        auto layout = withoutPackages({ "qemu-system-arm" });
        auto arm = std::find_if(layout.links.begin(), layout.links.end(),
            [](const auto& link) { return link.package == "qemu-system-arm"; });
        ASSERT_NE(arm, layout.links.end());
        auto store = makeStore(layout);
        store->install();
        mainQueue.drain();
        ASSERT_EQ(store->status().kind, Kind::installed);
        auto root = store->root();
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / arm->enginePath)));
        EXPECT_TRUE(store->matchesSystem(*store->installation()));
        store->refreshFeed(false);
        mainQueue.drain();
        EXPECT_EQ(store->status().kind, Kind::installed) << "nothing changed, nothing assembled";

        // The package comes: its file joins the engine on the next look.
        fs::create_directories(arm->target.parent_path());
        FileIO::writeAtomically(arm->target, "#!/bin/sh\n", 0755);
        EXPECT_FALSE(store->matchesSystem(*store->installation()));
        store->refreshFeed(false);
        mainQueue.drain();
        ASSERT_EQ(store->status().kind, Kind::installed);
        EXPECT_EQ(fs::read_symlink(root / arm->enginePath), arm->target);
        EXPECT_TRUE(store->matchesSystem(*store->installation()));

        // A marker whose launcher isn't ours is out of step too.
        auto marker = EngineMarker::read(root);
        marker.launcherSHA256 = std::string(64, '0');
        marker.write(root);
        EXPECT_FALSE(store->matchesSystem(*store->installation()));
        store->refreshFeed(false);
        mainQueue.drain();
        EXPECT_TRUE(store->matchesSystem(*store->installation()));
    }

    // A start can't wait for the background: the engine is assembled there and then, once, and a
    // background set-up that ends later doesn't undo it.
    TEST_F(EngineStoreTest, SetsUpAtOnceWhenFirstNeeded)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        struct HeldExecutor : Executor {
            std::vector<std::function<void()>> held;
            void async(std::function<void()> work) override { held.push_back(std::move(work)); }
        };
        auto held = std::make_shared<HeldExecutor>();
        EngineStore::Options options;
        options.root = folder.path() / "Quillmoor" / "Engine";
        options.launcher = launcher();
        options.mainQueue = &mainQueue;
        options.work = held;
        auto store = EngineStore::make(options);
        ASSERT_EQ(store->status(), Status::notInstalled());

        store->setUpIfNeeded();
        EXPECT_EQ(store->status(), Status::installing());
        auto installation = store->setUpNow();
        ASSERT_TRUE(installation);
        EXPECT_EQ(store->status(), Status::installed(*installation));
        EXPECT_TRUE(QEMUEngineInstallation::isComplete(CPUArch::x86_64, *installation));
        // The background one fails late (its folder was taken away meanwhile): the status stays.
        fs::remove_all(folder.path() / "Quillmoor");
        FileIO::writeAtomically(folder.path() / "Quillmoor", "in the way");
        for (auto& work : held->held)
            work();
        mainQueue.drain();
        EXPECT_EQ(store->status(), Status::installed(*installation));

        fs::remove(folder.path() / "Quillmoor");
        store->setUpNow();
        ASSERT_EQ(store->status().kind, Kind::installed);
        auto marker = EngineMarker::read(store->root());
        EXPECT_EQ(store->setUpNow(), installation) << "set up once, then found";
        EXPECT_EQ(EngineMarker::read(store->root()), marker);
        // Out of step with the system: set up afresh before the start goes on.
        marker.launcherSHA256 = std::string(64, '0');
        marker.write(store->root());
        EXPECT_EQ(store->setUpNow(), installation);
        EXPECT_TRUE(store->matchesSystem(*store->installation()));
        EXPECT_TRUE(held->held.size() == 1) << "nothing more in the background";
    }

    TEST_F(EngineStoreTest, AnEngineOfANewerVersionIsReportedAndKept)
    {
        auto root = folder.path() / "Quillmoor" / "Engine";
        fs::create_directories(root);
        FileIO::writeAtomically(root / EngineMarker::fileName, R"({"schemaVersion":3,"version":"10.0"})");
        auto store = makeStore();
        // Setting it up again would refuse it alike: no try is offered.
        const auto refused = Status::failed(EngineMarkerError::newerVersion().text(), false);
        EXPECT_EQ(store->status(), refused);
        store->install();
        mainQueue.drain();
        EXPECT_EQ(store->status(), refused);
        EXPECT_EQ(store->setUpNow(), std::nullopt);
        EXPECT_EQ(store->status(), refused);
        EXPECT_TRUE(fs::exists(root / EngineMarker::fileName));
    }

    // The launcher is found beside the program, in installed layouts and in the build tree, in
    // that order; a file that can't be run doesn't count.
    TEST(EngineStoreLauncher, FoundBesideInstalledOrInTheBuildTree)
    {
        TemporaryFolder folder;
        auto root = folder.path();
        auto place = [&](const fs::path& relative, fs::perms mode = fs::perms::owner_all) {
            fs::create_directories((root / relative).parent_path());
            FileIO::writeAtomically(root / relative, "#!/bin/sh\n", 0600);
            fs::permissions(root / relative, mode);
        };
        struct Case {
            const char* name;
            std::vector<const char*> launchers;
            const char* executable;
            std::optional<const char*> found;
        } cases[] = {
            { "build", { "b/engine/qlm-launch" }, "b/Quillmoor/Quillmoor", "b/engine/qlm-launch" },
            { "installed lib", { "p/lib/quillmoor/qlm-launch" }, "p/bin/quillmoor", "p/lib/quillmoor/qlm-launch" },
            { "installed libexec", { "q/libexec/quillmoor/qlm-launch" }, "q/bin/quillmoor",
                "q/libexec/quillmoor/qlm-launch" },
            { "beside wins", { "r/bin/qlm-launch", "r/lib/quillmoor/qlm-launch" }, "r/bin/quillmoor",
                "r/bin/qlm-launch" },
            { "none", {}, "s/bin/quillmoor", std::nullopt },
        };
        for (const auto& test : cases) {
            for (auto* launcher : test.launchers)
                place(launcher);
            auto found = EngineStore::findLauncher(root / test.executable);
            EXPECT_EQ(found, test.found ? std::optional(root / *test.found) : std::nullopt) << test.name;
        }
        place("t/bin/qlm-launch", fs::perms::owner_read | fs::perms::owner_write);
        place("t/engine/qlm-launch");
        EXPECT_EQ(EngineStore::findLauncher(root / "t/bin/quillmoor"), root / "t/engine/qlm-launch");
    }

    TEST(EngineStoreStatus, EqualityComparesCaseAndPayload)
    {
        QEMUEngineInstallation a { "/a", "1" }, b { "/a", "2" };
        EXPECT_EQ(Status::installed(a), Status::installed(a));
        EXPECT_NE(Status::installed(a), Status::installed(b));
        EXPECT_NE(Status::downloading(0.5), Status::downloading(0.25));
        EXPECT_NE(Status::failed("x"), Status::failed("y"));
        EXPECT_NE(Status::failed("x"), Status::failed("x", false));
        EXPECT_NE(Status::notInstalled(), Status::installing());
    }

    TEST(WindowsGuestAvailability, Subtitles)
    {
        using A = WindowsGuestAvailability;
        struct Case {
            bool intel;
            A availability;
            const char* text;
        } cases[] = {
            { true, A::ready, "Windows 11, from your own disc image" },
            { false, A::ready, "Windows 11 on Arm, from your own disc image" },
            // Nothing is downloaded: the engine comes from the installed QEMU.
            { true, A::needsEngine, "Windows 11 in QEMU, from your own disc image" },
            { false, A::needsEngine, "Windows 11 on Arm in QEMU, from your own disc image" },
            { true, A::unavailable, "Needs QEMU's packages, which aren't installed" },
        };
        for (const auto& test : cases)
            EXPECT_EQ(WindowsGuestAvailabilityText::subtitle(test.intel, test.availability), test.text);
    }

}
}
