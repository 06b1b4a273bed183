/*
 * Checks the stage rules, the marker and the user-facing texts on plain values and a configuration
 * built in memory, so no VM or disk is needed. The first test feeds each table row to both
 * `resolveStage` and `guestStopOutcome`, which must agree on which guests qualify. The other two
 * cover the marker's stored form, then the decisions and wording that follow from a stage.
 */
#include "QuillmoorKit/Downloads/InstallerSession.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::InstallerSession;

TEST(InstallerSession, StagesByGuestDiscDiskAndMarker)
{
    struct Case {
        GuestOS guest;
        bool media;
        std::optional<int64_t> disk;
        // Goes to `resolveStage` only, so two rows that differ just in this field expect different
        // stages but the same outcome.
        bool marked;
        Stage stage;
        GuestStopOutcome outcome;
    };
    // The rows sit on both sides of the limit: t - 1 still looks empty, while t itself counts as
    // written.
    const int64_t t = diskWrittenThreshold;
    // The first three rows have an empty disk and a set marker yet expect none, since guest kind
    // and disc are checked first. Rows without a size expect the same as rows at t.
    for (auto [guest, media, disk, marked, expected, outcome] : std::initializer_list<Case> {
             { GuestOS::macOS, true, 0, true, Stage::none, GuestStopOutcome::notApplicable },
             { GuestOS::windows, true, 0, true, Stage::none, GuestStopOutcome::notApplicable },
             { GuestOS::linux, false, 0, true, Stage::none, GuestStopOutcome::notApplicable },
             { GuestOS::linux, true, t - 1, true, Stage::notInstalledYet, GuestStopOutcome::nothingInstalled },
             { GuestOS::other, true, t - 1, false, Stage::notInstalledYet, GuestStopOutcome::nothingInstalled },
             { GuestOS::linux, true, t, true, Stage::installing, GuestStopOutcome::installFinished },
             { GuestOS::linux, true, t, false, Stage::installedWithInstaller, GuestStopOutcome::installFinished },
             { GuestOS::linux, true, std::nullopt, true, Stage::installing, GuestStopOutcome::installFinished },
             { GuestOS::linux, true, std::nullopt, false, Stage::installedWithInstaller,
                 GuestStopOutcome::installFinished },
         }) {
        EXPECT_EQ(resolveStage(guest, media, disk, marked), expected);
        EXPECT_EQ(guestStopOutcome(guest, media, disk), outcome);
    }
    // Suspending is possible again once the system is installed, even with the disc still
    // attached.
    EXPECT_TRUE(blocksSuspend(Stage::installing));
    EXPECT_FALSE(blocksSuspend(Stage::installedWithInstaller));
}

TEST(InstallerSession, MarkerIsTrueOrAbsent)
{
    VMSpec spec;
    spec.name = "Debian";
    VMConfig config(UUID::random(), spec, std::nullopt);
    // A second key shares the map, to show that setting and clearing the marker leave other
    // unknown keys alone.
    config.unknownKeys.insert_or_assign("other", JSONValue(1));
    // Clearing a marker that was never set changes nothing, so the size stays 1.
    setMarker(config, false);
    EXPECT_EQ(config.unknownKeys.size(), 1u);
    // A check for the key alone would accept all three values.
    for (auto value : { JSONValue(false), JSONValue("true"), JSONValue(1) }) {
        config.unknownKeys.insert_or_assign(markerKey, value);
        EXPECT_FALSE(hasMarker(config));
    }
    // The key still holds the number 1 from the loop, so this also shows that setting overwrites;
    // a plain insert would keep the old value.
    setMarker(config, true);
    EXPECT_TRUE(hasMarker(config));
    EXPECT_EQ(config.unknownKeys.at(markerKey), JSONValue(true));
    // The test never sets a guest kind, so the stage expected below rests on the default one
    // qualifying.
    config.installerMedia = AttachedMedia { "/x.iso", true };
    EXPECT_EQ(stage(config, 0), Stage::notInstalledYet);
    setMarker(config, false);
    EXPECT_FALSE(config.unknownKeys.contains(markerKey));
    EXPECT_TRUE(config.unknownKeys.contains("other"));
}

TEST(InstallerSession, CloseDecisionsAndTexts)
{
    EXPECT_EQ(closeDecision(WindowCloseAction::ask, true), CloseDecision::askInstaller);
    EXPECT_EQ(closeDecision(WindowCloseAction::suspend, true), CloseDecision::askInstaller);
    EXPECT_EQ(closeDecision(WindowCloseAction::suspend, false), CloseDecision::suspend);
    // These two choices pass through unchanged although the stage blocks suspending.
    EXPECT_EQ(closeDecision(WindowCloseAction::shutDown, true), CloseDecision::shutDown);
    EXPECT_EQ(closeDecision(WindowCloseAction::keepRunning, true), CloseDecision::keepRunning);
    // An empty name and an absent one both fall back, to a text that depends on the guest kind.
    EXPECT_EQ(osName(std::string(), GuestOS::linux), "Linux");
    EXPECT_EQ(osName(std::nullopt, GuestOS::other), "The system");
    EXPECT_EQ(osName("Debian 12", GuestOS::linux), "Debian 12");
    EXPECT_EQ(cannotSuspendMessage("Linux"),
        "Linux isn't installed yet. An installer session can't be suspended: keep it running or shut it down.");
    struct Prompt {
        const char* os;
        bool tray;
        const char* title;
        const char* message;
    };
    const Prompt prompts[] = {
        { "Debian 12", true, "Debian 12 Isn't Installed Yet",
            "\u201C\u2068Web\u2069\u201D is running its installer. It can keep running in the background (reopen it "
            "from the library or the tray icon) or shut down. It can't be suspended until Debian 12 is installed on "
            "its disk." },
        { "The system", false, "The System Isn't Installed Yet",
            "\u201C\u2068Web\u2069\u201D is running its installer. It can keep running in the background (reopen it "
            "from the library) or shut down. It can't be suspended until the system is installed on its disk." },
    };
    for (const auto& prompt : prompts) {
        auto [title, message] = closePrompt("Web", prompt.os, prompt.tray);
        EXPECT_EQ(title, prompt.title);
        EXPECT_EQ(message, prompt.message);
    }
    EXPECT_EQ(statusText(Stage::installing, false), "Not finished installing \u00B7 installer stopped");
    EXPECT_EQ(statusText(Stage::installedWithInstaller, true), std::nullopt);
    EXPECT_EQ(stageNote(Stage::installedWithInstaller, "Linux"),
        "Linux is installed. Eject the installer disc so the VM starts from its own disk.");
    EXPECT_EQ(stageNote(Stage::none, "Linux"), std::nullopt);
    // While the installer runs, the note doesn't ask to start the VM.
    EXPECT_EQ(stageNote(Stage::notInstalledYet, "The system"),
        "The system isn't installed on this VM's disk yet. Start it to run the installer, then choose Install in the "
        "installer.");
    EXPECT_EQ(stageNote(Stage::notInstalledYet, "The system", true),
        "The system isn't installed on this VM's disk yet. Choose Install in the installer.");
}
