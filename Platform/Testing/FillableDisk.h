#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qm {

// The account's fillable disk (QUILLMOOR_TEST_FILLABLE_DISK, a small tmpfs scripts/test mounts),
// usable when it is there and empty, and emptied again when done. Tests that use it hold the
// "fillable-disk" lock, so that no other test fills it meanwhile.
class FillableDisk {
public:
    FillableDisk()
    {
        if (const char* given = std::getenv("QUILLMOOR_TEST_FILLABLE_DISK"); given && *given) {
            m_path = given;
            std::error_code error;
            m_usable = std::filesystem::is_directory(m_path, error) && std::filesystem::is_empty(m_path, error);
        }
    }
    FillableDisk(const FillableDisk&) = delete;
    FillableDisk& operator=(const FillableDisk&) = delete;
    ~FillableDisk() { empty(); }

    const std::filesystem::path& path() const { return m_path; }
    bool usable() const { return m_usable; }

    // Writes `name` until the disk is full, its last bytes too, then gives back `room` bytes.
    void fill(const std::string& name = "filler", off_t room = 0) const
    {
        std::string block(1 << 20, 'f');
        int file = ::open((m_path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        while (file >= 0 && ::write(file, block.data(), block.size()) > 0) { }
        while (file >= 0 && ::write(file, block.data(), 512) > 0) { }
        if (file >= 0 && room > 0) {
            off_t size = ::lseek(file, 0, SEEK_END);
            (void)::ftruncate(file, size > room ? size - room : 0);
        }
        if (file >= 0)
            ::close(file);
    }
    // Room again: what `fill` wrote is gone.
    void makeRoom(const std::string& name = "filler") const
    {
        std::error_code ignored;
        std::filesystem::remove(m_path / name, ignored);
    }
    void empty() const
    {
        if (!m_usable)
            return;
        std::error_code ignored;
        for (auto& entry : std::filesystem::directory_iterator(m_path, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

private:
    std::filesystem::path m_path;
    bool m_usable = false;
};

}
