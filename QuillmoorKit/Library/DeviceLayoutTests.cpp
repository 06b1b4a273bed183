/*
 * Checks which devices a layout records and how a configuration is changed to resume a saved
 * state. The helpers make a configuration and a saved-state record with that configuration's
 * fingerprint. A state fits when both come from the same configuration, and stops fitting when the
 * configuration changes afterwards.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Library/DeviceLayout.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// One shared folder is included, so that the shared-folder device is there unless a layout takes
// it away.
VMConfig config(GuestOS guest)
{
    auto spec = VMSpec::defaults(guest, CPUArch::arm64);
    spec.name = "Layout";
    VMConfig result(UUID::random(), spec, std::nullopt);
    result.sharedFolders.push_back({ UUID::random(), "/srv/share", false, std::nullopt });
    return result;
}

// The fingerprint is taken from the configuration given here; resuming with another one plays the
// part of a VM edited after the save.
SavedStateInfo record(const VMConfig& config, std::optional<SavedDeviceLayout> devices)
{
    return { Date {}, config.hardwareFingerprint(), "15.0.0", std::move(devices) };
}

}

TEST(DeviceLayout, ForConfig)
{
    auto linux = config(GuestOS::linux);
    auto layout = DeviceLayout::forConfig(linux, 15);
    EXPECT_TRUE(layout.clipboardSharing);
    EXPECT_TRUE(layout.sharedFolderDevice);
    EXPECT_EQ(layout.usbController, true);
    EXPECT_EQ(layout.linuxAgentSocket, true);
    // Absent, not false: fields that don't apply stay unset, and the JSON checks below rely on
    // that to find no such key.
    EXPECT_EQ(layout.linuxToolsDisc, std::nullopt);
    // On a host before version 15 the controller is recorded as false instead of being left out.
    EXPECT_EQ(DeviceLayout::forConfig(linux, 14).usbController, false);

    auto mac = config(GuestOS::macOS);
    auto macLayout = DeviceLayout::forConfig(mac, 15);
    EXPECT_EQ(macLayout.linuxAgentSocket, std::nullopt);
    EXPECT_FALSE(macLayout.toJson().contains("linuxAgentSocket"));
    EXPECT_FALSE(macLayout.toJson().contains("linuxToolsDisc"));

    // A restored layout without the agent socket carries over as absent; a tools disc as true.
    auto restored = linux;
    // A default layout has no shared-folder device. It overrules the folder in the configuration,
    // as the last check on this copy shows.
    restored.restoredDeviceLayout = SavedDeviceLayout {};
    restored.restoredDeviceLayout->linuxToolsDisc = true;
    auto again = DeviceLayout::forConfig(restored, 15);
    EXPECT_EQ(again.linuxAgentSocket, std::nullopt);
    EXPECT_EQ(again.linuxToolsDisc, true);
    EXPECT_FALSE(again.sharedFolderDevice);

    TemporaryFolder folder;
    auto withDisc = linux;
    withDisc.installerMedia = AttachedMedia { (folder.path() / "gone.iso").string(), true };
    // The path is set but no file exists yet, so no disc is recorded. Writing the file is all that
    // changes before the next check.
    EXPECT_EQ(DeviceLayout::forConfig(withDisc, 15).installerDisc, std::nullopt);
    FileIO::writeAtomically(folder.path() / "gone.iso", "iso");
    EXPECT_EQ(DeviceLayout::forConfig(withDisc, 15).installerDisc, withDisc.installerMedia);
}

TEST(DeviceLayout, RestorableConfig)
{
    auto linux = config(GuestOS::linux);

    // No layout recorded and the fingerprint matches: resumed unchanged.
    EXPECT_EQ(DeviceLayout::restorableConfig(linux, record(linux, std::nullopt)), linux);

    auto changed = linux;
    // The processor count is part of the fingerprint, so one more processor makes the state
    // unusable.
    changed.spec.cpuCount += 1;
    EXPECT_EQ(DeviceLayout::restorableConfig(changed, record(linux, std::nullopt)), std::nullopt);

    // The first three values differ from what the configuration would give by itself, so each must
    // have come from the layout.
    SavedDeviceLayout layout;
    layout.clipboardSharing = false;
    layout.serialConsole = true;
    layout.sharedFolderDevice = false;
    auto resumed = DeviceLayout::restorableConfig(linux, record(linux, layout)).value();
    EXPECT_FALSE(resumed.clipboardSharing);
    EXPECT_TRUE(resumed.serialConsole());
    EXPECT_TRUE(resumed.sharedFolders.empty());
    EXPECT_EQ(resumed.restoredDeviceLayout, layout);
    EXPECT_FALSE(DeviceLayout::hasSharedFolderDevice(resumed));

    // The device stays even without folders when the layout had it.
    auto noFolders = linux;
    noFolders.sharedFolders.clear();
    layout.sharedFolderDevice = true;
    auto kept = DeviceLayout::restorableConfig(noFolders, record(noFolders, layout)).value();
    EXPECT_TRUE(DeviceLayout::hasSharedFolderDevice(kept));
    EXPECT_FALSE(DeviceLayout::hasSharedFolderDevice(noFolders));

    // A legacy disc path in the fingerprint becomes read-only installer media.
    TemporaryFolder folder;
    auto disc = (folder.path() / "old.iso").string();
    FileIO::writeAtomically(disc, "iso");
    auto fingerprint = linux.hardwareFingerprint();
    auto legacy = record(linux, std::nullopt);
    // Finds the "-" that stands where a disc path would be and puts the path in its place: "a|-|b"
    // becomes "a|/tmp/old.iso|b". The second part starts at at + 2 to keep the closing bar.
    auto at = fingerprint.find("|-|");
    legacy.hardwareFingerprint = fingerprint.substr(0, at) + "|" + disc + fingerprint.substr(at + 2);
    auto withLegacy = DeviceLayout::restorableConfig(linux, legacy).value();
    EXPECT_EQ(withLegacy.installerMedia, (AttachedMedia { disc, true }));
    EXPECT_EQ(withLegacy.restoredDeviceLayout, std::nullopt);
    // This layout names no disc, so the one from the fingerprint must appear both in the media and
    // in the restored layout.
    legacy.devices = layout;
    auto both = DeviceLayout::restorableConfig(linux, legacy).value();
    EXPECT_EQ(both.installerMedia, (AttachedMedia { disc, true }));
    EXPECT_EQ(both.restoredDeviceLayout->installerDisc, (AttachedMedia { disc, true }));
    // The state depends on that disc, so it can't be resumed once the file is gone.
    std::filesystem::remove(disc);
    EXPECT_EQ(DeviceLayout::restorableConfig(linux, legacy), std::nullopt);
}
