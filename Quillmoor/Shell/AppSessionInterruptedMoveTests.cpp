/*
 * Forges on disk what a killed move leaves behind, a record in the preferences and a half-filled
 * staging folder, then starts a session and checks what that launch cleans up. The private home
 * has to be in place before the preferences are first opened, and the record has to be written
 * before the session starts, because the launch acts on it. The checks then go from the alert's
 * words to the files on disk and last to the library's one item.
 */
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // A move to another disk killed during its copy, with the user's own older copy of the VM in
    // the folder it went to: the next launch removes the move's unfinished copy, named by its
    // record, and never a bundle that only shares the VM's identity.
    TEST(AppSessionInterruptedMove, TheLaunchRemovesOnlyWhatTheMoveMade)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto spec = qm::VMSpec::defaults(qm::GuestOS::linux, qm::CPUArch::x86_64);
        spec.name = "Clean";
        spec.diskGB = 16;
        auto config = qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100, true });
        auto original = SessionTesting::libraryFolder() / "Clean.quillmoor";
        qm::VMBundle::create(config, original);
        auto external = folder.path() / "External";
        fs::create_directories(external);
        // Made from the same config as the original, so it carries the same VM id. Only its path
        // tells it apart from what the record names.
        auto backup = external / "Clean backup.quillmoor";
        // Sparse disks each: a plain copy would write one out whole.
        qm::VMBundle::create(config, backup);
        std::ofstream(backup / "Notes.txt") << "the user's own";
        auto target = external / "Clean.quillmoor";
        // The staging name is derived from the target's path. The folder gets the configuration
        // and no disk, like a copy stopped partway.
        auto staging = qm::BundleStaging::stagingURL(target, "moving-");
        fs::create_directories(staging);
        fs::copy_file(original / "Config.json", staging / "Config.json");
        auto& preferences = qm::Preferences::standard();
        // The record names the staging folder and a target that was never created. The backup's
        // path appears nowhere in it.
        preferences.setValue("library.unfinishedWork",
            qm::Json::array({ { { "token", "9C3D7E0A-1111-4000-8000-000000000001" }, { "folder", external.string() },
                { "vm", config.id.text() }, { "source", original.string() }, { "target", target.string() },
                { "staging", staging.string() } } }));
        preferences.flush();

        // The answers are set up before the session, so an alert raised during the launch already
        // has its "OK".
        SessionTesting::AlertAnswers answers("OK");
        SessionTesting::RunningSession app;
        // Waits for both the record's removal and the alert, whichever comes first.
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return !preferences.value("library.unfinishedWork") && !answers.details.isEmpty(); }, 30s));
        ASSERT_EQ(answers.details.size(), 1) << answers.details.join("\n").toStdString();
        auto shown = answers.details.front().toStdString();
        EXPECT_NE(shown.find("Wasn't Moved"), std::string::npos) << shown;
        EXPECT_NE(shown.find("It stays in \u201C" + SessionTesting::libraryFolder().string()
                      + "\u201D; the unfinished copy was removed."),
            std::string::npos)
            << shown;
        EXPECT_FALSE(fs::exists(staging)) << "the move's own copy goes";
        EXPECT_TRUE(fs::exists(backup / "Config.json"));
        EXPECT_TRUE(fs::exists(backup / "Notes.txt")) << "the user's copy stays, with their file";
        EXPECT_TRUE(fs::exists(original / "Config.json"));
        auto item = app.waitForItem(original);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->id(), config.id);
        // The backup has the same id but lies outside the library folder, so it adds no second
        // item.
        EXPECT_EQ(app.model().itemList().size(), 1u);
    }

}
}
