// dpkg's md5sums lists and status file, which the code verifier and the engine assembler read.
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Parsing every line, and searching for a path: both must find the same sums for that path.
    std::vector<qm::DebianPackageDatabase::ChecksumLine> lines;
    std::string_view text = input;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (auto line = qm::DebianPackageDatabase::parseChecksumLine(text.substr(0, end)))
            lines.push_back(std::move(*line));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    std::string path = lines.empty() ? "usr/bin/qemu-system-x86_64" : lines.front().path;
    const std::string paths[] = { path, path.starts_with("usr/") ? path.substr(4) : "usr/" + path };
    std::vector<std::string> found, expected;
    qm::DebianPackageDatabase::findChecksums(input, paths, found);
    for (const auto& line : lines) {
        if (std::find(std::begin(paths), std::end(paths), line.path) != std::end(paths)
            && std::find(expected.begin(), expected.end(), line.md5) == expected.end())
            expected.push_back(line.md5);
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    if (found != expected)
        std::abort();
    (void)qm::DebianPackageDatabase::parseInstalledVersion(input, "qemu-system-x86");
    return 0;
}
