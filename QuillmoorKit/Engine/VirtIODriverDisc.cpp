/*
 * Picks the address the driver disc is downloaded from and decides whether a file is such a disc.
 * A configured address is taken whole or replaced whole by the default, never repaired. The file
 * check reads one block at a fixed offset and hands it to a test that works on memory alone.
 */
#include "QuillmoorKit/Engine/VirtIODriverDisc.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace qm::VirtIODriverDisc {

std::string downloadURL(const Preferences& preferences)
{
    auto url = preferences.stringValue(downloadURLKey, defaultDownloadURL);
    // Only the host may differ: what arrives is attached to a guest as its drivers.
    std::string_view rest(url);
    if (!rest.starts_with("https://"))
        return defaultDownloadURL;
    rest.remove_prefix(8);
    auto slash = rest.find('/');
    // The npos test has to come before `substr`, which throws for a position past the end. The
    // tail is compared whole, so an added query such as `?x` fails here too.
    if (slash == 0 || slash == std::string_view::npos || rest.substr(slash) != downloadPath)
        return defaultDownloadURL;
    auto host = rest.substr(0, slash);
    if (std::any_of(host.begin(), host.end(), [](char c) { return c == '@' || c == '?' || c == '#' || c <= ' '; }))
        return defaultDownloadURL;
    return url;
}

const std::string& downloadURL()
{
    static const std::string url = downloadURL(Preferences::standard());
    return url;
}

bool looksLikeDriverDisc(std::span<const uint8_t> block)
{
    // The label ends at byte 71 (40 + 32 - 1), so 72 bytes are the least this can read.
    if (block.size() <= 71 || block[0] != 1)
        return false;
    if (!std::equal(block.begin() + 1, block.begin() + 6, "CD001"))
        return false;
    auto label = block.subspan(40, 32);
    auto repaired = UnicodeText::repairedUTF8({ reinterpret_cast<const char*>(label.data()), label.size() });
    std::string name(Text::trimmed(repaired, Text::spacesAndTabs));
    if (name.empty())
        return false;
    std::transform(
        name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return name.find("virtio") != std::string::npos;
}

bool validate(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen())
        return false;
    std::vector<uint8_t> block(descriptorSize);
    size_t done = 0;
    while (done < block.size()) {
        // A read may return less than asked, so the next one goes on at `done`; 0 means the file
        // ended before byte 34816.
        ssize_t n = ::pread(fd.get(), block.data() + done, block.size() - done, off_t(descriptorOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return looksLikeDriverDisc(block);
}

}
