#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm {

std::string VMConfig::hardwareFingerprint() const
{
    DeviceSettings deviceSettings = devices();
    std::vector<std::string> tokens {
        std::string(toString(spec.guest)),
        std::string(toString(spec.arch)),
        std::to_string(spec.cpuCount),
        std::to_string(spec.memoryMB),
        std::to_string(spec.diskGB),
        std::to_string(display.widthPixels),
        std::to_string(display.heightPixels),
        std::to_string(display.pixelsPerInch),
        Text::lowercased(network.macAddress),
        sound.output ? "true" : "false",
        sound.input ? "true" : "false",
        rosetta ? "true" : "false",
        "-",
        std::string(toString(deviceSettings.macInput)),
        deviceSettings.entropy ? "true" : "false",
        deviceSettings.memoryBalloon ? "true" : "false",
    };
    for (std::string& token : driveFingerprints())
        tokens.push_back(std::move(token));
    std::string text;
    for (const std::string& token : tokens)
        text += (text.empty() ? "" : "|") + token;
    return text + networkFingerprint();
}

}
