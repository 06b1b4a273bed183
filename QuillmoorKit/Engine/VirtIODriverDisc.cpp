#include "QuillmoorKit/Engine/VirtIODriverDisc.h"

#include "Platform/Core/FileIO.h"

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

namespace {

    // Invalid UTF-8 sequences become U+FFFD, as a lenient decoder repairs them.
    std::string repairedUTF8(std::span<const uint8_t> bytes)
    {
        static const std::string replacement = "\xEF\xBF\xBD";
        std::string text;
        size_t i = 0;
        while (i < bytes.size()) {
            uint8_t b = bytes[i];
            size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            bool valid = length > 0 && i + length <= bytes.size();
            for (size_t k = 1; valid && k < length; ++k)
                valid = (bytes[i + k] & 0xC0) == 0x80;
            if (valid && length > 1) {
                uint32_t c = b & (0x7F >> length);
                for (size_t k = 1; k < length; ++k)
                    c = (c << 6) | (bytes[i + k] & 0x3F);
                static const uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
                valid = c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
            }
            if (!valid) {
                text += replacement;
                ++i;
                continue;
            }
            text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
            i += length;
        }
        return text;
    }

}

bool looksLikeDriverDisc(std::span<const uint8_t> block)
{
    if (block.size() <= 71 || block[0] != 1)
        return false;
    if (!std::equal(block.begin() + 1, block.begin() + 6, "CD001"))
        return false;
    std::string name = repairedUTF8(block.subspan(40, 32));
    auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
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
