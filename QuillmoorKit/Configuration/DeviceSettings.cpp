/*
 * Converts a VM's device choices to and from JSON. Reading starts from the standard settings and
 * replaces only members of the right kind, so one bad value doesn't cost the others; writing puts
 * out all three.
 */
#include "QuillmoorKit/Configuration/DeviceSettings.h"

#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm {

std::string_view toString(MacInputDevices devices)
{
    return devices == MacInputDevices::mac ? "mac" : "usb";
}

template <> std::optional<MacInputDevices> fromString<MacInputDevices>(std::string_view text)
{
    if (text == "mac")
        return MacInputDevices::mac;
    if (text == "usb")
        return MacInputDevices::usb;
    return std::nullopt;
}

std::string_view title(MacInputDevices devices)
{
    return devices == MacInputDevices::mac ? "Mac Keyboard and Trackpad" : "USB Keyboard and Mouse";
}

DeviceSettings DeviceSettings::fromJson(const Json& json)
{
    if (!json.is_object())
        throw DecodingError("Expected a dictionary for devices.");
    DeviceSettings settings;
    // An unknown text such as "ps2" gives mac, and a value that isn't a string leaves the default
    // in place.
    if (const Json* input = JsonRead::member(json, "macInput"); input && input->is_string())
        settings.macInput = fromString<MacInputDevices>(input->get<std::string>()).value_or(MacInputDevices::mac);
    // Only a JSON Boolean counts: 0 or "no" leaves this true.
    if (const Json* entropy = JsonRead::member(json, "entropy"); entropy && entropy->is_boolean())
        settings.entropy = entropy->get<bool>();
    if (const Json* balloon = JsonRead::member(json, "memoryBalloon"); balloon && balloon->is_boolean())
        settings.memoryBalloon = balloon->get<bool>();
    return settings;
}

Json DeviceSettings::toJson() const
{
    return Json { { "macInput", toString(macInput) }, { "entropy", entropy }, { "memoryBalloon", memoryBalloon } };
}

}
