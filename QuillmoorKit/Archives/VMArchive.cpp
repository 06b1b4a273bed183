// Layout of an archive file (all integers unsigned, little-endian, no padding):
//   "QLMARC01", u32 manifest length, manifest JSON,
//   entries: u8 kind (1 folder, 2 file), u16 path length, path, u16 permissions,
//            files only: u64 size, blocks, a 21-byte all-zero terminator block,
//   u8 255 (end mark).
// A block: u64 offset, u32 raw length, u32 stored length, u8 codec, u32 CRC-32 of the raw bytes,
// payload. A raw length of 0 ends a file's blocks.
#include "QuillmoorKit/Archives/VMArchive.h"

#include "Platform/Compression/CRC32.h"
#include "Platform/Compression/LZFSE.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace qm::VMArchive {

uint32_t crc32(std::span<const uint8_t> bytes)
{
    return CRC32::checksum(bytes);
}

bool compress(std::span<const uint8_t> bytes, std::vector<uint8_t>& output)
{
    try {
        LZFSE::encode(bytes, output);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool isArchive(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    if (extension.empty())
        return false;
    extension.erase(0, 1);
    std::transform(
        extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return extension == fileExtension;
}

bool isSafePath(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    if (!UnicodeText::isValidUTF8(path))
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string_view component = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

static void collect(const std::filesystem::path& folder, const std::string& relative, std::vector<Entry>& entries)
{
    std::vector<std::string> names;
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            throw FileError("opendir", folder, errno);
        errno = 0;
        while (const dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        const int code = errno;
        ::closedir(dir);
        if (code != 0)
            throw FileError("readdir", folder, code);
    }
    // Byte order of UTF-8 is code-point order.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        if (name.front() == '.' || std::find(excludedPaths.begin(), excludedPaths.end(), path) != excludedPaths.end())
            continue;
        const auto url = folder / name;
        struct stat info;
        if (::lstat(url.c_str(), &info) != 0)
            throw FileError("lstat", url, errno);
        const int permissions = int(info.st_mode & 07777);
        if (S_ISDIR(info.st_mode)) {
            entries.push_back({ url, path, true, permissions });
            collect(url, path, entries);
        } else if (S_ISREG(info.st_mode)) {
            entries.push_back({ url, path, false, permissions });
        }
    }
}

std::vector<Entry> collectEntries(const std::filesystem::path& package)
{
    std::vector<Entry> entries;
    collect(package, "", entries);
    return entries;
}

}
