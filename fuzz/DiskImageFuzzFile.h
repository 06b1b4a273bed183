#pragma once

// An in-memory file holding the fuzz input, reachable by path, for readers that open files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace qm {

class DiskImageFuzzFile {
public:
    DiskImageFuzzFile(const uint8_t* data, size_t size)
        : m_fd(::memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        size_t done = 0;
        while (m_fd >= 0 && done < size) {
            ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    }
    DiskImageFuzzFile(const DiskImageFuzzFile&) = delete;
    DiskImageFuzzFile& operator=(const DiskImageFuzzFile&) = delete;
    ~DiskImageFuzzFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

}
