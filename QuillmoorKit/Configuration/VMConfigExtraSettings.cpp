/*
 * Gives VMConfig typed getters and setters for optional settings, built on ExtraSetting
 * descriptors that join a key, a default, a reader and a writer. A getter and its setter pass the
 * same descriptor to extraSetting() and setExtraSetting(), so both ends agree on key and format. A
 * reader may answer nullopt for a stored value it doesn't take, and a writer may answer nullopt
 * for a choice that needs no stored value. Two further methods decide which devices a VM gets, and
 * there a restored device layout outranks the settings.
 */
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/DeviceSettings.h"
#include "QuillmoorKit/Configuration/DiskAttachmentPolicy.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"
#include "QuillmoorKit/Configuration/LinuxKernelBoot.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <algorithm>
#include <cmath>

// VMConfig's settings that each live under a key of their own in Config.json.
namespace qm {

namespace {

    constexpr ExtraSetting<DeviceSettings> devicesSetting {
        "devices",
        DeviceSettings::standard,
        ExtraSettings::readRecord<DeviceSettings>,
        [](const DeviceSettings& settings, const JSONValue*) -> std::optional<JSONValue> {
            // Equal to the default, so there is no value to store; a record is written only once
            // some device setting differs.
            if (settings == DeviceSettings::standard())
                return std::nullopt;
            return ExtraSettings::writeRecord(settings);
        },
    };

    constexpr ExtraSetting<bool> serialConsoleSetting = ExtraSettings::flag<false>("serialConsole");
    constexpr ExtraSetting<bool> runsInBackgroundSetting = ExtraSettings::flag<false>("runsInBackground");
    constexpr ExtraSetting<bool> linuxToolsDiscFlag = ExtraSettings::flag<false>("linuxToolsDisc");

}

DeviceSettings VMConfig::devices() const
{
    return extraSetting(devicesSetting);
}

void VMConfig::setDevices(const DeviceSettings& devices)
{
    setExtraSetting(devicesSetting, devices);
}

bool VMConfig::serialConsole() const
{
    return extraSetting(serialConsoleSetting);
}

void VMConfig::setSerialConsole(bool enabled)
{
    setExtraSetting(serialConsoleSetting, enabled);
}

bool VMConfig::runsInBackground() const
{
    return extraSetting(runsInBackgroundSetting);
}

void VMConfig::setRunsInBackground(bool enabled)
{
    setExtraSetting(runsInBackgroundSetting, enabled);
}

// A recorded answer in the restored layout wins. A layout without one gives a controller to Linux
// guests only, so a macOS guest gets true with no layout but false with a layout whose
// usbController is unset.
bool VMConfig::wantsUSBController() const
{
    if (restoredDeviceLayout) {
        if (restoredDeviceLayout->usbController)
            return *restoredDeviceLayout->usbController;
        return spec.guest == GuestOS::linux;
    }
    return spec.guest == GuestOS::macOS || spec.guest == GuestOS::linux;
}

bool VMConfig::linuxToolsDiscSetting() const
{
    return extraSetting(linuxToolsDiscFlag);
}

void VMConfig::setLinuxToolsDiscSetting(bool enabled)
{
    setExtraSetting(linuxToolsDiscFlag, enabled);
}

bool VMConfig::attachesLinuxToolsDisc() const
{
    if (spec.guest != GuestOS::linux)
        return false;
    // The layout decides alone: if it says nothing of the disc, the answer is false even when the
    // linuxToolsDisc setting is on.
    if (restoredDeviceLayout)
        return restoredDeviceLayout->linuxToolsDisc.value_or(false);
    // A missing key and a value that isn't a bool both come out as false.
    auto found = unknownKeys.find("linuxToolsDisc");
    return found != unknownKeys.end() && found->second.boolValue().value_or(false);
}

namespace {

    constexpr ExtraSetting<DiskCachingChoice> diskCachingSetting {
        "diskCaching",
        [] { return DiskCachingChoice::automatic; },
        [](const JSONValue& stored) -> std::optional<DiskCachingChoice> {
            // Any text other than these two words, "automatic" included, falls through to nullopt.
            auto text = stored.stringValue();
            if (text == "cached")
                return DiskCachingChoice::cached;
            if (text == "uncached")
                return DiskCachingChoice::uncached;
            return std::nullopt;
        },
        [](const DiskCachingChoice& choice, const JSONValue*) -> std::optional<JSONValue> {
            if (choice == DiskCachingChoice::automatic)
                return std::nullopt;
            // The text must be one the reader above knows, or the choice is lost at the next read.
            return JSONValue(std::string(toString(choice)));
        },
    };

    constexpr ExtraSetting<bool> rosettaCachingSetting = ExtraSettings::flag<true>("rosettaCaching");

}

DiskCachingChoice VMConfig::diskCaching() const
{
    return extraSetting(diskCachingSetting);
}

void VMConfig::setDiskCaching(DiskCachingChoice choice)
{
    setExtraSetting(diskCachingSetting, choice);
}

bool VMConfig::rosettaCaching() const
{
    return extraSetting(rosettaCachingSetting);
}

void VMConfig::setRosettaCaching(bool enabled)
{
    setExtraSetting(rosettaCachingSetting, enabled);
}

namespace {

    // The writer hands on whatever jsonValue() returns, so KeyboardOptions itself decides whether
    // there is anything to store.
    constexpr ExtraSetting<KeyboardOptions> keyboardSetting {
        "keyboard",
        [] { return KeyboardOptions(); },
        [](const JSONValue& stored) -> std::optional<KeyboardOptions> { return KeyboardOptions::decode(&stored); },
        [](const KeyboardOptions& options, const JSONValue*) { return options.jsonValue(); },
    };

}

KeyboardOptions VMConfig::keyboardOptions() const
{
    return extraSetting(keyboardSetting);
}

void VMConfig::setKeyboardOptions(const KeyboardOptions& options)
{
    setExtraSetting(keyboardSetting, options);
}

namespace {

    // The optionals are nested: the outer one says whether the stored value could be read, the
    // inner one whether a kernel boot is set.
    constexpr ExtraSetting<std::optional<LinuxKernelBoot>> kernelBootSetting {
        "kernelBoot",
        [] { return std::optional<LinuxKernelBoot>(); },
        [](const JSONValue& stored) -> std::optional<std::optional<LinuxKernelBoot>> {
            // Wrapped once more on return, so the outer optional is set whenever fromJson()
            // returns at all.
            return std::optional(LinuxKernelBoot::fromJson(stored.toJson()));
        },
        [](const std::optional<LinuxKernelBoot>& boot, const JSONValue*) -> std::optional<JSONValue> {
            // setKernelBoot(std::nullopt) ends here and leaves nothing to store.
            if (!boot)
                return std::nullopt;
            return ExtraSettings::writeRecord(*boot);
        },
    };

}

std::optional<LinuxKernelBoot> VMConfig::kernelBoot() const
{
    return extraSetting(kernelBootSetting);
}

void VMConfig::setKernelBoot(const std::optional<LinuxKernelBoot>& boot)
{
    setExtraSetting(kernelBootSetting, boot);
}

}
