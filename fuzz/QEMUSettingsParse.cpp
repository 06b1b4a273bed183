// An engine VM's QEMU.json, and the engine options inside Config.json, arrive with bundles made
// elsewhere. Whatever reads must write and read back to the same value.
#include "QuillmoorKit/Engine/QEMUGuestOptions.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qm::Json json;
    try {
        json = qm::JsonCoding::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qm::Error&) {
        return 0;
    }
    try {
        auto config = qm::QEMUMachineConfig::fromJson(json);
        if (qm::QEMUMachineConfig::fromJson(qm::JsonCoding::parse(config.encoded())) != config)
            std::abort();
    } catch (const qm::Error&) {
    }
    auto options = qm::QEMUGuestOptions::fromJson(json);
    if (qm::QEMUGuestOptions::fromJson(options.toJson()) != options)
        std::abort();
    return 0;
}
