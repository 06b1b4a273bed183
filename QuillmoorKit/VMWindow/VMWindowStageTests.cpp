/*
 * Checks the window stage rules, the stopped page's rows and texts, and the key map from Linux
 * codes to Mac codes, mostly with tables of input and expected result. The key tests also follow
 * each main block key on into the engine's own map, so a gap in either map shows up.
 */
#include "QuillmoorKit/Engine/QEMUKeyMap.h"
#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"
#include "QuillmoorKit/VMWindow/VMWindowStage.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using K = VMWindowStage::Kind;

    TEST(VMWindowStage, StateDecidesFirstThenTheFrameworkDisplayThenTheEngine)
    {
        struct Case {
            VMState state;
            bool machine, session;
            VMWindowStage stage;
        };
        // The first row has a display and a session and is still stopped, which pins the state as
        // the first test. Running with neither gets "Starting…" as the fallback text. Restoring
        // has a cover but resuming has none, and the last row shows that an engine display drops
        // the text even while stopping.
        const Case cases[] = {
            { VMState::error, true, true, { K::stopped, std::nullopt } },
            { VMState::stopped, false, true, { K::stopped, std::nullopt } },
            { VMState::running, true, true, { K::guestDisplay, std::nullopt } },
            { VMState::running, false, false, { K::progress, "Starting…" } },
            { VMState::resuming, true, false, { K::guestDisplay, std::nullopt } },
            { VMState::restoring, true, false, { K::guestDisplay, "Resuming…" } },
            { VMState::saving, true, false, { K::guestDisplay, "Suspending…" } },
            { VMState::saving, false, false, { K::progress, "Suspending…" } },
            { VMState::starting, true, false, { K::guestDisplay, "Starting…" } },
            { VMState::stopping, false, false, { K::progress, "Stopping…" } },
            { VMState::paused, false, true, { K::engineDisplay, std::nullopt } },
            { VMState::stopping, false, true, { K::engineDisplay, std::nullopt } },
        };
        for (auto& c : cases) {
            // Packs a case into one number for the failure message: the state times 4, plus 2 for
            // a display and 1 for a session. A remainder of 3 after dividing by 4 therefore means
            // both were present.
            SCOPED_TRACE(int(c.state) * 4 + c.machine * 2 + c.session);
            EXPECT_EQ(VMWindowStage::resolve(c.state, c.machine, c.session), c.stage);
        }
    }

    TEST(VMWindowStage, StoppedPageRowsAndTexts)
    {
        using S = StoppedStatus;
        struct Case {
            StoppedStatusFacts facts;
            S status;
        };
        // The facts are filled by position: installed, state, hasProblem, hasInstallPhase,
        // installPhaseFailed, downloadPaused; those left out are false. Swapping two bool fields
        // in the struct would still compile and change what the rows mean. Three rows have a
        // paused download, and only the one without a phase reports it.
        const Case cases[] = {
            { { true, VMState::running, true }, S::busy },
            { { true, VMState::error, true }, S::problem },
            { { true, VMState::stopped, false }, S::startButton },
            { { false, VMState::stopped, false, true, false, true }, S::installProgress },
            { { false, VMState::stopped, false, true, true, true }, S::installStopped },
            { { false, VMState::stopped, false, false, false, true }, S::downloadPaused },
            { { false, VMState::running, false, false, false, false }, S::installStopped },
        };
        for (auto& c : cases)
            EXPECT_EQ(StoppedPage::status(c.facts), c.status);

        EXPECT_EQ(StoppedPage::stateWord(VMState::paused), "Running…");
        EXPECT_EQ(StoppedPage::stateWord(VMState::saving), "Suspending…");
        // Both facts are true here, so this pins that a saved state comes before a pending
        // installer.
        EXPECT_EQ(StoppedPage::startTitle(true, true), "Resume");
        EXPECT_EQ(StoppedPage::startTitle(false, true), "Start Installer");
        EXPECT_EQ(StoppedPage::startTitle(false, false), "Start");
        EXPECT_EQ(StoppedPage::installStoppedMessage("Disk full", "Failed"), "Disk full");
        EXPECT_EQ(StoppedPage::installStoppedMessage(std::nullopt, "Failed"), "Failed");
        EXPECT_EQ(StoppedPage::installStoppedMessage(std::nullopt, std::nullopt), "Installation stopped.");
    }

    TEST(LinuxKeyMap, PCKeysLandOnTheMacKeysTheEngineKnows)
    {
        struct Case {
            uint32_t evdev;
            std::optional<uint16_t> mac;
        };
        // 0 is a real Mac key code, as the first pair shows, so "no key" must be an empty optional
        // and never 0. The last three codes have no Mac key; 5000 also checks a value far outside
        // the usual range.
        const Case cases[] = {
            { 30, 0 }, { 16, 12 }, { 11, 29 }, { 28, 36 }, { 1, 53 }, { 14, 51 }, { 111, 117 }, { 29, 59 },
            { 97, 62 }, { 56, 58 }, { 100, 61 }, { 125, 55 }, { 126, 54 }, { 42, 56 }, { 54, 60 }, { 58, 57 },
            { 41, 50 }, { 86, 10 }, { 59, 122 }, { 88, 111 }, { 99, 105 }, { 110, 114 }, { 103, 126 },
            { 0, std::nullopt }, { 120, std::nullopt }, { 5000, std::nullopt },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.evdev);
            EXPECT_EQ(LinuxKeyMap::macKeyCode(c.evdev), c.mac);
        }
        // X11 key codes are the evdev codes plus 8, so 38 is evdev 30 and gives 0. 3 lies below
        // that offset and must give nothing instead of wrapping round in the subtraction.
        EXPECT_EQ(LinuxKeyMap::macKeyCodeForX11(38), 0);
        EXPECT_EQ(LinuxKeyMap::macKeyCodeForX11(3), std::nullopt);
        // Every key of the PC keyboard main block reaches the guest.
        for (uint32_t evdev = 1; evdev <= 58; ++evdev) {
            auto mac = LinuxKeyMap::macKeyCode(evdev);
            // Has to be ASSERT, since the next line reads the optional's value.
            ASSERT_TRUE(mac) << evdev;
            EXPECT_TRUE(QEMUKeyMap::key(*mac)) << evdev << " -> " << *mac;
        }
    }

}
}
