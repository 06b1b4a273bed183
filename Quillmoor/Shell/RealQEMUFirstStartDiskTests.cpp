// A library on a disk that is full as a VM's first start writes what it needs, through the
// application as main() puts it together: a file the start must write and can't says which, where
// and how much room it needs, and the VM starts once there is room; what only the settings couldn't
// take doesn't hold the start up, and is kept.
#include "Platform/Testing/FillableDisk.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    ::testing::AssertionResult stopped(qm::AppModel& model, const std::shared_ptr<qm::VMItem>& item)
    {
        if (item->runner()->state() != qm::VMState::stopped) {
            model.perform(qm::VMAction::forceStop, item);
            if (!tarnwell::runEventsUntil([&] { return item->runner()->state() == qm::VMState::stopped; }, 60s))
                return ::testing::AssertionFailure() << "the VM didn't stop";
        }
        return ::testing::AssertionSuccess();
    }

    TEST(RealQEMUFirstStartDisk, ADiskThatFillsAtEachStepOfAFirstStartSaysWhatItNeeds)
    {
        qm::FillableDisk disk;
        if (!disk.usable())
            GTEST_SKIP() << "no fillable disk here: QUILLMOOR_TEST_FILLABLE_DISK names none";
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::useGrabAppearance();
        registerEngines();
        qm::RealQEMUTestEngine engine(folder.path());
        engine.install(qm::MainQueue::shared());
        auto library = disk.path() / "Library";

        enum class Engine { framework, qemu };
        struct Case {
            const char* name;
            Engine engine;
            // Room the disk has left as the start begins.
            off_t room;
            // The machine's own files were made by an earlier start, whose settings then went
            // back to before it: what this start has to write is its settings alone.
            bool machineMade;
            // The file the start says it had no room for, and what it is; none where the VM starts.
            const char* unwritten;
            const char* what;
        };
        const Case cases[] = {
            { "the machine identifier", Engine::framework, 0, false, "MachineIdentifier", "machine identifier" },
            { "the firmware's variables", Engine::framework, 8 << 10, false, "NVRAM", "firmware's variables" },
            { "the settings at the launch", Engine::framework, 0, true, nullptr, nullptr },
            { "the settings at a launch on the QEMU engine", Engine::qemu, 0, false, nullptr, nullptr },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            disk.empty();
            fs::create_directories(library);
            qm::AppPreferences::setLibraryPath(qm::Preferences::standard(), library);
            qm::Preferences::standard().flush();
            fs::path package = library / "Firmware.quillmoor";
            if (c.engine == Engine::qemu)
                SessionTesting::createQEMUFirmwareVM(library, engine.root);
            else
                SessionTesting::createFirmwareVM(library);
            auto made = qm::VMBundle(package).readConfig();
            ASSERT_FALSE(made.hasBootedSeed());

            SessionTesting::AlertAnswers answers(QStringLiteral("OK"));
            answers.grabAs = c.unwritten ? QStringLiteral("FirstStartDiskFull-") + c.unwritten : QString();
            SessionTesting::RunningSession app;
            auto& model = app.model();
            auto item = app.waitForItem(package);
            ASSERT_TRUE(item);
            if (c.machineMade) {
                ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, 90s));
                ASSERT_TRUE(stopped(model, item));
                ASSERT_TRUE(fs::exists(package / "MachineIdentifier"));
                item->saveConfig(made);
                ASSERT_FALSE(item->saveError()) << *item->saveError();
            }

            disk.fill("filler", c.room);
            auto said = answers.details.size();
            model.perform(qm::VMAction::start, item);
            auto& runner = *item->runner();
            tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::running || runner.problem(); }, 90s);
            if (c.unwritten) {
                ASSERT_TRUE(runner.problem()) << std::string(qm::toString(runner.state()));
                auto problem = *runner.problem();
                EXPECT_EQ(problem.title(), "Disk Full") << problem.message();
                auto expected
                    = std::string("There isn't room for its ") + c.what + " \u201C" + c.unwritten + "\u201D (";
                EXPECT_EQ(problem.message().rfind(expected, 0), 0u) << problem.message();
                EXPECT_NE(problem.message().find(
                              ") in \u201C" + package.string() + "\u201D, and the disk holding that folder has "),
                    std::string::npos)
                    << problem.message();
                EXPECT_NE(problem.message().find(" there, then start it again."), std::string::npos)
                    << problem.message();
                EXPECT_TRUE(tarnwell::runEventsUntil([&] { return answers.details.size() > said; }, 30s));
                EXPECT_NE(answers.details.join("\n").toStdString().find(problem.message()), std::string::npos)
                    << answers.details.join(" | ").toStdString();
                EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::stopped; }, 30s));

                // Room again: the same start goes through.
                disk.makeRoom();
                model.perform(qm::VMAction::start, item);
                EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runner.state() == qm::VMState::running; }, 90s))
                    << (runner.problem() ? runner.problem()->message() : std::string(qm::toString(runner.state())));
            } else {
                ASSERT_EQ(runner.state(), qm::VMState::running)
                    << (runner.problem() ? runner.problem()->message() : std::string("(no problem)"));
                // The run is known to have booted its disk, though Config.json couldn't take it.
                ASSERT_TRUE(item->saveError());
                EXPECT_NE(item->saveError()->find("Quillmoor keeps the run"), std::string::npos) << *item->saveError();
                EXPECT_NE(item->saveError()->find("The disk holding it is full"), std::string::npos)
                    << *item->saveError();
                EXPECT_TRUE(item->config()->hasBootedSeed());
                EXPECT_FALSE(qm::VMBundle(package).readConfig().hasBootedSeed());
                disk.makeRoom();
            }
            ASSERT_TRUE(stopped(model, item));
            // With room, what the run told is in Config.json by its end.
            EXPECT_TRUE(
                tarnwell::runEventsUntil([&] { return qm::VMBundle(package).readConfig().hasBootedSeed(); }, 30s));
        }
    }

}
}
