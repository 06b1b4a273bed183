// A library on a small disk that a running guest fills, through the application as main() puts it
// together, on the Debian guest image: the emulator pauses the guest on the write the host's disk
// refused, the application keeps it so and says which disk is full, and the guest goes on by itself
// once there is room, its power never cut.
#include "Platform/Core/FileIO.h"
#include "Platform/Host/KVMProbe.h"
#include "Platform/Testing/FillableDisk.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/RealGuestTestSupport.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    TEST(RealGuestDisk, ADiskThatFillsUnderARunningGuestHoldsItUntilThereIsRoom)
    {
        qm::FillableDisk disk;
        if (!disk.usable())
            GTEST_SKIP() << "no fillable disk here: QUILLMOOR_TEST_FILLABLE_DISK names none";
        auto image = GuestTesting::builtGuestImage();
        if (!image.skipped.empty())
            GTEST_SKIP() << image.skipped;
        ASSERT_TRUE(image.failed.empty()) << image.failed;
        GuestTesting::ServedGuestImage served(image.path);
        qm::TemporaryFolder folder;
        SessionTesting::startProgramsIn(folder.path() / "home");
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto key = folder.path() / "id_ed25519";
        auto publicKey = GuestTesting::loginKey(key);
        ASSERT_TRUE(publicKey);
        // The library, and so the VM's disk, on the small disk; the download cache stays at home.
        auto library = disk.path() / "Library";
        fs::create_directories(library);
        qm::AppPreferences::setLibraryPath(qm::Preferences::standard(), library);
        qm::Preferences::standard().flush();
        if (!qm::KVMProbe::kvmUsable()) {
            std::printf("KVM can't run guests here; the guest is emulated (TCG)\n");
            std::fflush(stdout);
        }

        QStringList told;
        SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
            if (box.text() == QStringLiteral("Disk Full"))
                return std::nullopt;
            return QStringLiteral("OK");
        });
        alerts.grabAs = QStringLiteral("HeldForRoom");
        SessionTesting::useGrabAppearance();
        registerEngines();
        auto delegate = std::make_unique<AppDelegate>();
        auto session = std::make_unique<AppSession>(*delegate, true);
        session->startServices();
        startControl(*delegate);
        session->showLibrary();
        auto& model = session->model();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.ready.isDone(); }, 30s));
        ASSERT_EQ(qm::VMBundle::standardized(model.library().root), qm::VMBundle::standardized(library));

        auto item = GuestTesting::makeQuickLinux(
            model, GuestTesting::quickLinuxEnvironment(served, *publicKey, "Etc/UTC"), "Filled");
        ASSERT_TRUE(item);
        auto& runner = *item->runner();
        tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::running || runner.problem(); }, 420s);
        ASSERT_EQ(runner.state(), qm::VMState::running)
            << (runner.problem() ? runner.problem()->message() : std::string("(no problem)"));
        auto booted = GuestTesting::onceAnswered("Filled", key, "sync; echo up");
        ASSERT_EQ(booted.status, 0) << booted.output;

        // The rest of the disk taken, then the guest writes: its write finds no room on the host.
        disk.fill();
        auto port = GuestTesting::forwardedPort(*item);
        ASSERT_NE(port, 0);
        auto writing = std::async(std::launch::async, [&] {
            return GuestTesting::sshAt(key, port,
                "dd if=/dev/urandom of=/var/tmp/filler bs=1M count=32 conv=fsync status=none && echo written");
        });
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::paused; }, 300s))
            << "the guest wasn't held: " << std::string(qm::toString(runner.state()));
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.contains(QStringLiteral("Disk Full")); }, 30s))
            << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        auto details = alerts.details.join(QStringLiteral("\n")).toStdString();
        std::printf("held: %s\n", details.c_str());
        std::fflush(stdout);
        EXPECT_NE(details.find("The disk holding \u201C" + item->bundle().url().string() + "\u201D is full ("),
            std::string::npos)
            << details;
        EXPECT_NE(details.find("so \u201CFilled\u201D is paused where it was."), std::string::npos) << details;
        // Held, not ended: the emulator waits with the guest in it.
        EXPECT_EQ(runner.state(), qm::VMState::paused);
        EXPECT_FALSE(runner.problem()) << runner.problem()->message();

        // Room again: the guest goes on by itself, its write done, and the notice is gone.
        disk.makeRoom();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::running; }, 60s))
            << std::string(qm::toString(runner.state()));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return writing.wait_for(0s) == std::future_status::ready; }, 300s));
        auto written = writing.get();
        ASSERT_TRUE(written);
        EXPECT_EQ(written->status, 0) << written->output;
        EXPECT_EQ(written->output, "written\n");
        bool open = false;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == "Disk Full")
                open = true;
        EXPECT_FALSE(open) << "the notice stayed after the guest went on";
        auto after = GuestTesting::onceAnswered("Filled", key, "rm -f /var/tmp/filler; echo still");
        EXPECT_EQ(after.status, 0) << after.output;

        auto stop = GuestTesting::throughTool({ "stop", "Filled", "--force" });
        EXPECT_EQ(stop.status, 0) << stop.output;
        session.reset();
        delegate.reset();
    }

}
}
