// dpkg's md5sums lists and status file, which the code verifier and the engine assembler read.
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        auto end = text.find('\n');
        (void)qm::DebianPackageDatabase::parseChecksumLine(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    (void)qm::DebianPackageDatabase::parseInstalledVersion(
        std::string_view(reinterpret_cast<const char*>(data), size), "qemu-system-x86");
    return 0;
}
