#pragma once

// A folder built from a fuzz input, for readers of formats that are folders. The input is a run
// of entries, each
//   kind (1 byte: even = file, odd = folder), name length (1 byte), name (a relative path with
//   "/" between its parts), and for a file a content length (4 bytes, little-endian) and the
//   content.
// Entries with an unusable name are skipped; a content length past the end takes what is left.
// `fuzz/pack-folder` writes a folder in this form, for seed corpora.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

class FuzzFolder {
public:
    static constexpr size_t maximumEntries = 64;

    // An empty private folder of this process, emptied again for every input.
    FuzzFolder(const uint8_t* data, size_t size)
    {
        static const std::filesystem::path base = makeBase();
        m_root = base / "root";
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        std::filesystem::create_directory(m_root, ignored);
        decode(data, size);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;
    ~FuzzFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::filesystem::path& root() const { return m_root; }

private:
    static std::filesystem::path makeBase()
    {
        std::error_code error;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error)
            temporary = "/tmp";
        std::string pattern = (temporary / "quillmoor-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::filesystem::path made = pattern;
        // The folder goes when the run ends, however many inputs it saw.
        static struct Remover {
            std::filesystem::path path;
            ~Remover()
            {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } remover { made };
        return made;
    }

    // Relative, no empty, "." or ".." part, no NUL: the entry stays inside the root.
    static bool usable(std::string_view name)
    {
        if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
            return false;
        size_t start = 0;
        for (;;) {
            size_t end = name.find('/', start);
            std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
            if (part.empty() || part == "." || part == "..")
                return false;
            if (end == std::string_view::npos)
                return true;
            start = end + 1;
        }
    }

    void decode(const uint8_t* data, size_t size)
    {
        size_t at = 0;
        for (size_t entries = 0; entries < maximumEntries && at + 2 <= size; ++entries) {
            bool folder = data[at] & 1;
            size_t nameLength = data[at + 1];
            at += 2;
            if (nameLength > size - at)
                return;
            std::string_view name(reinterpret_cast<const char*>(data + at), nameLength);
            at += nameLength;
            const uint8_t* content = nullptr;
            size_t contentLength = 0;
            if (!folder) {
                if (size - at < 4)
                    return;
                uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16
                    | uint32_t(data[at + 3]) << 24;
                at += 4;
                contentLength = std::min<size_t>(length, size - at);
                content = data + at;
                at += contentLength;
            }
            if (!usable(name))
                continue;
            std::filesystem::path path = m_root / std::filesystem::path(name);
            std::error_code ignored;
            std::filesystem::create_directories(folder ? path : path.parent_path(), ignored);
            if (!folder)
                write(path, content, contentLength);
        }
    }

    static void write(const std::filesystem::path& path, const uint8_t* content, size_t length)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(fd, content + done, length - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
    }

    std::filesystem::path m_root;
};

}
