// The importers' planning over a foreign VM bundle built from the input: the first byte picks the
// kind of bundle (its extension, from the low seven bits) and the host (the high bit: Intel), the
// rest is the bundle's folder.
#include "FuzzFolder.h"
#include "Platform/Core/Error.h"
#include "QuillmoorKit/Importers/VMImporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto& extensions = qm::VMImporter::supportedExtensions;
    std::string extension = extensions[(data[0] & 0x7f) % extensions.size()];
    qm::CPUArch host = data[0] & 0x80 ? qm::CPUArch::x86_64 : qm::CPUArch::arm64;
    qm::FuzzFolder folder(data + 1, size - 1);
    auto bundle = folder.root().parent_path() / ("VM." + extension);
    std::error_code ignored;
    std::filesystem::remove_all(bundle, ignored);
    std::filesystem::rename(folder.root(), bundle, ignored);
    try {
        qm::VMImporter::makePlan(bundle, host, qm::Date(std::chrono::seconds(1'700'000'000)));
    } catch (const qm::Error&) {
    }
    std::filesystem::remove_all(bundle, ignored);
    return 0;
}
