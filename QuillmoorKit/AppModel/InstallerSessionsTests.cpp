#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/InstallerSessions.h"

#include <fcntl.h>
#include <unistd.h>

using namespace qm;
using namespace qm::testing;
using Stage = InstallerSession::Stage;

namespace {

struct InstallerSessionTest : AppModelFixture {
    // A VM booting an installer disc; `written` allocates that much of its disk.
    VMConfig installer(const std::string& name, int64_t written, GuestOS guest = GuestOS::linux, bool marked = true)
    {
        auto made = config(guest, name);
        made.installerMedia = AttachedMedia { (folder.path() / "installer.iso").string(), true };
        if (marked)
            InstallerSession::setMarker(made, true);
        auto bundle = addBundle(made);
        if (written > 0) {
            int fd = ::open(bundle.disk().c_str(), O_RDWR);
            EXPECT_EQ(::posix_fallocate(fd, 0, written), 0);
            ::close(fd);
        }
        return made;
    }
};

constexpr int64_t megabytes = 1 << 20;

// Stored dates keep whole seconds.
bool sameSecond(std::optional<Date> stored, Date expected)
{
    return stored && (*stored > expected ? *stored - expected : expected - *stored) < std::chrono::seconds(1);
}

}

TEST_F(InstallerSessionTest, StagesFollowTheDiscTheDiskAndTheMarker)
{
    installer("Empty", 10 * megabytes);
    installer("Marked", 80 * megabytes);
    installer("Unmarked", 80 * megabytes, GuestOS::linux, false);
    installer("Windows", 0, GuestOS::windows);
    addBundle(config(GuestOS::linux, "No Disc"));
    makeModel();
    for (auto& item : model->itemList())
        item->refreshAllocatedBytes();
    settle();
    const std::pair<const char*, Stage> table[]
        = { { "Empty", Stage::notInstalledYet }, { "Marked", Stage::installing },
              { "Unmarked", Stage::installedWithInstaller }, { "Windows", Stage::none }, { "No Disc", Stage::none } };
    for (auto& [name, stage] : table) {
        EXPECT_EQ(InstallerSessions::installerStage(*item(name)), stage) << name;
        EXPECT_EQ(InstallerSessions::refreshInstallerStage(*item(name)), stage) << name;
    }

    // While it runs, the disc in the drive decides; an empty drive means no installer at all.
    std::optional<std::string> drive = "/elsewhere/other.iso";
    model->services.liveDiscPath = [&](const VMItem&) { return drive; };
    auto vm = item("No Disc");
    model->start(vm, false);
    settle();
    ASSERT_EQ(vm->runner()->state(), VMState::running);
    EXPECT_EQ(InstallerSessions::refreshInstallerStage(*vm), Stage::notInstalledYet);
    EXPECT_EQ(model->installerSessionReason(*vm),
        "Linux isn't installed yet. An installer session can't be suspended: keep it running or shut it down.");
    drive.reset();
    auto marked = item("Marked");
    model->start(marked, false);
    settle();
    EXPECT_EQ(InstallerSessions::refreshInstallerStage(*marked), Stage::none);
    EXPECT_EQ(InstallerSessions::installerStage(*marked), Stage::installing) << "the views keep the settings' disc";
    model->perform(VMAction::forceStop, vm);
    model->perform(VMAction::forceStop, marked);
    settle();
}

TEST_F(InstallerSessionTest, TheSystemIsNamedFromTheCatalogue)
{
    auto known = config(GuestOS::linux, "Known");
    known.distributionID = "debian";
    addBundle(known);
    auto unknown = config(GuestOS::linux, "Unknown");
    unknown.distributionID = "no-such-system";
    addBundle(unknown);
    addBundle(config(GuestOS::other, "Other"));
    makeModel();
    EXPECT_EQ(InstallerSessions::distributionName(*item("Known")), "Debian");
    EXPECT_EQ(InstallerSessions::distributionName(*item("Unknown")), "Linux");
    EXPECT_EQ(InstallerSessions::distributionName(*item("Other")), "The system");
}

TEST_F(InstallerSessionTest, AGuestStopWithAnEmptyDiskAsksNothing)
{
    installer("Empty", 10 * megabytes);
    installer("Mac", 80 * megabytes, GuestOS::macOS);
    installer("Windows", 80 * megabytes, GuestOS::windows);
    makeModel();
    EXPECT_TRUE(InstallerSessions::installerGuestStopped(*model, item("Empty")));
    EXPECT_FALSE(InstallerSessions::installerGuestStopped(*model, item("Mac")));
    EXPECT_FALSE(InstallerSessions::installerGuestStopped(*model, item("Windows")));
    settle();
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(InstallerSessions::refreshInstallerStage(*item("Empty")), Stage::notInstalledYet);
    EXPECT_TRUE(InstallerSession::hasMarker(*item("Empty")->config()));
}

TEST_F(InstallerSessionTest, AFinishedInstallClearsTheMarkerAndAsksWhatNext)
{
    installer("Ejected", 80 * megabytes);
    installer("Again", 80 * megabytes);
    installer("Later", 80 * megabytes);
    makeModel();
    // The engine's Windows question claims every engine VM's stop; a Linux install must still be asked about.
    model->services.promptToEjectWindowsInstaller = [](const std::shared_ptr<VMItem>&) { return true; };
    prompter.answers["Finished Installing?"] = { { 0 }, { 1 }, { 2 } };
    for (auto* name : { "Ejected", "Again", "Later" }) {
        item(name)->runner()->onGuestStopped();
        settle();
    }
    ASSERT_EQ(prompter.askedTitles(), (std::vector<std::string>(3, "Finished Installing?")));
    EXPECT_EQ(prompter.asked[0].alert.informativeText,
        "Eject the installer so \u201C\u2068Ejected\u2069\u201D starts from its own disk.");
    EXPECT_EQ(prompter.asked[0].alert.buttons,
        (std::vector<Alert::Button> { { "Eject and Start" }, { "Start Installer Again" }, { "Not Now" } }));

    auto ejected = item("Ejected");
    EXPECT_FALSE(ejected->config()->installerMedia);
    EXPECT_EQ(ejected->runner()->state(), VMState::running);
    auto again = item("Again");
    EXPECT_TRUE(again->config()->installerMedia);
    EXPECT_EQ(again->runner()->state(), VMState::running);
    auto later = item("Later");
    EXPECT_EQ(later->runner()->state(), VMState::stopped);
    EXPECT_FALSE(InstallerSession::hasMarker(later->bundle().readConfig()));
    EXPECT_EQ(InstallerSessions::installerStage(*later), Stage::installedWithInstaller);
    for (auto& vm : { ejected, again })
        model->perform(VMAction::forceStop, vm);
    settle();
}

TEST_F(InstallerSessionTest, AStateSavedOnAnEmptyDiskAsksBeforeItResumes)
{
    auto made = installer("Suspended", 20 * megabytes);
    auto bundle = VMBundle(libraryFolder() / "Suspended.quillmoor");
    std::ofstream(bundle.savedState()) << "saved machine";
    bundle.writeSavedStateInfo({ time.date, made.hardwareFingerprint(), "15.0", std::nullopt });
    installer("Unrecorded", 20 * megabytes);
    std::ofstream(VMBundle(libraryFolder() / "Unrecorded.quillmoor").savedState()) << "saved machine";
    makeModel();
    auto vm = item("Suspended");
    auto title = "Start \u201C\u2068Suspended\u2069\u201D Fresh?";

    // Recovery never asks; Cancel stops the start.
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, vm, true));
    EXPECT_FALSE(InstallerSessions::confirmEmptyDiskSavedState(*model, vm, false));
    ASSERT_EQ(prompter.askedTitles(), std::vector<std::string> { title });
    auto& alert = prompter.asked[0].alert;
    EXPECT_EQ(alert.style, Alert::Style::warning);
    EXPECT_EQ(alert.buttons,
        (std::vector<Alert::Button> {
            { "Discard Suspended State and Start Fresh", true }, { "Try to Resume" }, { "Cancel" } }));
    EXPECT_NE(alert.informativeText.find("Linux isn't installed on this VM's disk yet."), std::string::npos);

    // Trying to resume records this state; the same state is not asked about again.
    prompter.answer(title, 1);
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, vm, false));
    EXPECT_TRUE(sameSecond(AppPreferences::emptyDiskAcknowledged(preferences, made.id), time.date));
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, vm, false));
    EXPECT_EQ(prompter.asked.size(), 2u);

    // A newer state asks again; a state without its record is dated by the choice, which holds.
    time.date += std::chrono::hours(1);
    bundle.writeSavedStateInfo({ time.date, made.hardwareFingerprint(), "15.0", std::nullopt });
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, vm, false));
    EXPECT_EQ(prompter.asked.size(), 3u);
    auto unrecorded = item("Unrecorded");
    prompter.answer("Start \u201C\u2068Unrecorded\u2069\u201D Fresh?", 1);
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, unrecorded, false));
    EXPECT_EQ(prompter.asked.size(), 4u);
    EXPECT_TRUE(sameSecond(AppPreferences::emptyDiskAcknowledged(preferences, unrecorded->id()), time.date));
    time.date += std::chrono::hours(1);
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, unrecorded, false));
    EXPECT_EQ(prompter.asked.size(), 4u);

    // Starting fresh discards the state and lets the start go on.
    AppPreferences::setEmptyDiskAcknowledged(preferences, made.id, time.date - std::chrono::hours(5));
    bundle.writeSavedStateInfo({ time.date, made.hardwareFingerprint(), "15.0", std::nullopt });
    prompter.answers.clear();
    prompter.answer(title, 0);
    EXPECT_TRUE(InstallerSessions::confirmEmptyDiskSavedState(*model, vm, false));
    EXPECT_FALSE(bundle.hasSavedState());
    EXPECT_TRUE(prompter.unexpected.size() == 1) << "only the first Cancel was unplanned";
}

TEST_F(InstallerSessionTest, ClosingARunningInstallersWindowOffersThreeWays)
{
    auto made = installer("Installing", 10 * megabytes);
    makeModel();
    auto vm = item("Installing");
    std::vector<std::optional<InstallerSession::CloseDecision>> decisions;
    prompter.answers["Linux Isn't Installed Yet"] = { { 0 }, { 1 }, { 2 } };
    for (int round = 0; round < 3; ++round)
        InstallerSessions::confirmInstallerWindowClose(*model, vm,
            [&](std::optional<InstallerSession::CloseDecision> decision) { decisions.push_back(decision); });
    EXPECT_EQ(decisions,
        (std::vector<std::optional<InstallerSession::CloseDecision>> {
            InstallerSession::CloseDecision::keepRunning, InstallerSession::CloseDecision::shutDown, std::nullopt }));
    ASSERT_FALSE(prompter.asked.empty());
    EXPECT_TRUE(prompter.asked[0].sheet);
    EXPECT_EQ(prompter.asked[0].vm, made.id);
    EXPECT_EQ(prompter.asked[0].alert.buttons,
        (std::vector<Alert::Button> { { "Keep Running in Background" }, { "Shut Down" }, { "Cancel" } }));
}
