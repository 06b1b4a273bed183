#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/AttachedMedia.h"
#include "QuillmoorKit/Configuration/DeviceSettings.h"
#include "QuillmoorKit/Configuration/DiskAttachmentPolicy.h"
#include "QuillmoorKit/Configuration/DisplaySettings.h"
#include "QuillmoorKit/Configuration/DriveConfig.h"
#include "QuillmoorKit/Configuration/ExtraSetting.h"
#include "QuillmoorKit/Configuration/InstallSource.h"
#include "QuillmoorKit/Configuration/JSONValue.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"
#include "QuillmoorKit/Configuration/LinuxKernelBoot.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Configuration/NetworkCardConfig.h"
#include "QuillmoorKit/Configuration/SavedDeviceLayout.h"
#include "QuillmoorKit/Configuration/SharedFolder.h"
#include "QuillmoorKit/Configuration/SnapshotPolicy.h"
#include "QuillmoorKit/Configuration/VMAppearance.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"
#include "QuillmoorKit/Configuration/VMSpec.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct SoundSettings {
    bool output = true;
    bool input = false;

    bool operator==(const SoundSettings&) const = default;
    static SoundSettings fromJson(const Json& json);
    Json toJson() const { return Json { { "output", output }, { "input", input } }; }
};

// The primary network card; its mode and the further cards are extra settings.
struct NetworkSettings {
    std::string macAddress;

    bool operator==(const NetworkSettings&) const = default;
    static NetworkSettings fromJson(const Json& json);
    Json toJson() const { return Json { { "macAddress", macAddress } }; }
};

// The writer of every document stored with a VM (Config.json, SavedState.json, Snapshot.json,
// Head.json): pretty-printed, keys sorted, slashes unescaped, dates in whole-second UTC.
struct DocumentEncoder {
    std::string encode(const Json& document) const;
    static Json date(Date value);
};

// One VM's persisted settings: the Config.json document.
struct VMConfig {
    static constexpr int64_t currentSchemaVersion = 2;
    // The modelled keys, in coding order; every other top-level key is an extra key.
    static const std::vector<std::string>& knownKeys();

    int64_t schemaVersion = currentSchemaVersion;
    UUID id;
    VMSpec spec;
    DisplaySettings display;
    NetworkSettings network;
    SoundSettings sound;
    std::vector<SharedFolder> sharedFolders;
    bool clipboardSharing = true;
    bool rosetta = false;
    std::string notes;
    std::vector<std::string> tags;
    Date createdAt;
    std::optional<Date> lastRunAt;
    std::optional<std::string> osVersion;
    std::optional<std::string> distributionID;
    std::optional<PendingInstall> pendingInstall;
    std::optional<AttachedMedia> installerMedia;
    bool isTemplate = false;
    VMAppearance appearance;
    SnapshotPolicy snapshotPolicy;
    // Top-level keys this record doesn't model, written back unchanged.
    std::map<std::string, JSONValue> unknownKeys;
    // The device layout of a restored saved state; in memory only.
    std::optional<SavedDeviceLayout> restoredDeviceLayout;

    VMConfig() = default;
    // A new record. Without a display, the one suggested for the guest on the assumed screen.
    VMConfig(UUID id, VMSpec spec, std::optional<DisplaySettings> display,
        NetworkSettings network = { MACAddress::random().description() }, SoundSettings sound = {},
        std::vector<SharedFolder> sharedFolders = {}, bool clipboardSharing = true, bool rosetta = false,
        std::string notes = {}, std::vector<std::string> tags = {},
        Date createdAt = wholeSeconds(std::chrono::system_clock::now()), std::optional<Date> lastRunAt = {},
        std::optional<std::string> osVersion = {}, std::optional<std::string> distributionID = {},
        std::optional<PendingInstall> pendingInstall = {}, std::optional<AttachedMedia> installerMedia = {},
        bool isTemplate = false, VMAppearance appearance = {}, SnapshotPolicy snapshotPolicy = {});

    bool operator==(const VMConfig&) const = default;

    const std::string& name() const { return spec.name; }
    void setName(std::string name) { spec.name = std::move(name); }
    GuestOS guest() const { return spec.guest; }
    bool isInstalled() const { return !pendingInstall; }

    // Extra settings, each under its own key: see ExtraSetting.
    template <typename T> T extraSetting(const ExtraSetting<T>& setting) const
    {
        auto found = unknownKeys.find(setting.key);
        if (found == unknownKeys.end())
            return setting.fallback();
        try {
            if (auto value = setting.read(found->second))
                return *value;
        } catch (const std::exception&) {
        }
        return setting.fallback();
    }
    template <typename T> void setExtraSetting(const ExtraSetting<T>& setting, const T& value)
    {
        auto found = unknownKeys.find(setting.key);
        std::optional<JSONValue> stored;
        try {
            stored = setting.write(value, found == unknownKeys.end() ? nullptr : &found->second);
        } catch (const std::exception&) {
            return;
        }
        if (stored)
            unknownKeys.insert_or_assign(setting.key, std::move(*stored));
        else if (found != unknownKeys.end())
            unknownKeys.erase(found);
    }
    template <typename T, typename Change> void modifyExtraSetting(const ExtraSetting<T>& setting, Change change)
    {
        T value = extraSetting(setting);
        change(value);
        setExtraSetting(setting, value);
    }

    // No thumbnails are kept or shown when true; none leaves it to the application's default.
    std::optional<bool> privateScreenshots() const;
    void setPrivateScreenshots(std::optional<bool> value);

    // Whether the disk has booted its seed, kept under "hostKeyAlias" so that it travels with the
    // disk (snapshots, copies, archives): the name the guest's current host keys are kept under in
    // Quillmoor's known_hosts, "<id in lower case>-<token>". Only an alias of this VM's own id counts;
    // "" (a pristine disk) or another VM's (a copy's) means the disk hasn't booted its seed. Without
    // the key (a VM made before it was kept), a VM that has run has, under its id in lower case.
    std::optional<std::string> hostKeyAlias() const;
    // The token's length in hexadecimal digits; an alias with any other counts as not booted.
    static constexpr size_t hostKeyTokenLength = 12;
    bool hasBootedSeed() const { return hostKeyAlias().has_value(); }
    // An alias once the disk has booted its seed; "" for a disk that hasn't.
    void setHostKeyAlias(std::string alias);
    // `lastRunAt` for a start, whether the disk has booted its seed left as it was: a VM from before
    // the key was kept, never run, is written down as not booted first.
    void stampStart(Date when);

    // Extra drives, under "drives", read element by element. Elements this version can't read are
    // not shown and are written back unchanged with every edit; only `removeAllDrives` drops them.
    // Writing an empty list when nothing else is stored removes the key.
    std::vector<DriveConfig> drives() const;
    void setDrives(const std::vector<DriveConfig>& drives);
    void removeAllDrives();
    std::vector<std::string> driveFingerprints() const;
    // One message per drive that can't be used as configured, by drive id.
    std::map<UUID, std::string> driveProblems(const DriveChecks& checks = {}) const;

    // The primary card's mode ("networkMode", nat when absent), the extra cards ("networkCards",
    // none when there are none) and the unplugged flag ("networkDisconnected").
    NetworkCardMode networkMode() const;
    void setNetworkMode(const NetworkCardMode& mode);
    // Extra cards are read card by card, like drives: cards this version can't read are not shown,
    // stay as they are through edits, count against the limit of three, and go only with
    // `removeAllNetworkCards`.
    std::optional<std::vector<NetworkCardConfig>> networkCards() const;
    void setNetworkCards(const std::optional<std::vector<NetworkCardConfig>>& cards);
    void removeAllNetworkCards();
    bool networkDisconnected() const;
    void setNetworkDisconnected(bool disconnected);
    // The primary card first, then the extra cards in stored order.
    std::vector<NetworkCardSummary> allNetworkCards() const;
    // None when there are already three extra cards. The address is unlike every other card's.
    std::optional<NetworkCardConfig> addNetworkCard(const NetworkCardMode& mode);
    void removeNetworkCard(const UUID& id);
    void setNetworkCardMode(const NetworkCardMode& mode, const UUID& id);
    // New random addresses for every extra card (for copies of a VM).
    void renewExtraCardMACs();
    // (card number from 1, the primary being 1; interface name) of every bridged card.
    std::vector<std::pair<int, std::string>> bridgedCardInterfaces() const;
    // "Card N has an invalid MAC address." and the like, in card order.
    std::vector<std::string> networkCardProblems() const;
    // "Disconnected", the one card's label, or the short labels joined by " + ". A given flag
    // overrides the stored one.
    std::string networkSummary(std::optional<bool> disconnected = std::nullopt) const;
    // Empty for a lone NAT card, else "|net:" and the modes (and extra addresses).
    std::string networkFingerprint() const;

    // The kernel argument that shows a Linux guest's boot log on the serial console.
    static constexpr const char* serialConsoleKernelArgument = "console=hvc0";
    // "devices": the standard settings when absent; setting the standard removes the key.
    DeviceSettings devices() const;
    void setDevices(const DeviceSettings& devices);
    // "serialConsole" and "runsInBackground": stored only as true.
    bool serialConsole() const;
    void setSerialConsole(bool enabled);
    bool runsInBackground() const;
    void setRunsInBackground(bool enabled);
    // The restored layout's record when there is one; else macOS and Linux guests get one.
    bool wantsUSBController() const;
    // Linux guests only: the restored layout's record, else the "linuxToolsDisc" setting.
    bool attachesLinuxToolsDisc() const;
    // "linuxToolsDisc": stored only as true.
    bool linuxToolsDiscSetting() const;
    void setLinuxToolsDiscSetting(bool enabled);

    // "kernelBoot": none when absent or unreadable; writing none removes the key.
    std::optional<LinuxKernelBoot> kernelBoot() const;
    void setKernelBoot(const std::optional<LinuxKernelBoot>& boot);
    // "diskCaching": only "cached" and "uncached" are stored; anything else reads as automatic.
    DiskCachingChoice diskCaching() const;
    void setDiskCaching(DiskCachingChoice choice);
    // "rosettaCaching": stored only as false.
    bool rosettaCaching() const;
    void setRosettaCaching(bool enabled);

    // "keyboard": the defaults when absent; the defaults remove the key.
    KeyboardOptions keyboardOptions() const;
    void setKeyboardOptions(const KeyboardOptions& options);

    // What a saved state depends on, as one line; a saved state is resumed only while this text
    // is unchanged.
    std::string hardwareFingerprint() const;

    // Reading Config.json: parse, upgrade a schema-1 document, refuse a newer one, then decode.
    // `needsRewrite` is true when "network" or "createdAt" had to be made up, so the caller
    // writes the record back at once to keep them. Fails with VMConfigError.
    struct Decoded;
    static Decoded decode(std::string_view bytes);
    static DocumentEncoder makeEncoder() { return {}; }
    // The known keys, then the extra keys whose names aren't known keys.
    Json toJson() const;
    std::string jsonData() const { return makeEncoder().encode(toJson()); }
    // Replaces the file atomically; refuses (newerSchema) to overwrite a document that a newer
    // version wrote in the meantime.
    void write(const std::filesystem::path& file) const;
};

struct VMConfig::Decoded {
    VMConfig config;
    bool needsRewrite = false;
};

namespace VMConfigMigration {
    // Brings a document to the current schema; fails with newerSchema or "unknown schema N".
    JSONValue::Object migrate(JSONValue::Object document);
    // Never fails.
    JSONValue::Object fromVersion1(const JSONValue::Object& document);
    // The version a document declares: "schemaVersion", else "version", else 1.
    int64_t documentVersion(const JSONValue::Object& document);
}

}

template <> struct std::hash<qm::VMConfig> {
    // Equal records have equal ids; the id is the record's identity.
    size_t operator()(const qm::VMConfig& config) const noexcept { return std::hash<qm::UUID>()(config.id); }
};
