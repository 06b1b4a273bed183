// Config.json comes from bundles that may have been made anywhere: decoding must fail cleanly.
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto decoded = qm::VMConfig::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        // Every accessor reads outside values too; none may crash.
        auto& config = decoded.config;
        (void)config.drives();
        (void)config.networkCards();
        (void)config.allNetworkCards();
        (void)config.devices();
        (void)config.kernelBoot();
        (void)config.keyboardOptions();
        (void)config.hardwareFingerprint();
        (void)config.jsonData();
    } catch (const std::exception&) {
    }
    return 0;
}
