#pragma once

#include "Platform/Core/FileIO.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace qm {

// A file that didn't fit on its disk: the file it was to be (not the temporary beside it), and
// how large it is.
class NoRoomError : public FileError {
public:
    NoRoomError(const FileError& failure, std::filesystem::path file, int64_t bytes)
        : FileError(failure.call(), std::move(file), failure.code(), failure.text())
        , m_bytes(bytes)
    {
    }
    int64_t bytes() const noexcept { return m_bytes; }

    // FileIO::writeAtomically, failing with NoRoomError where the disk has no room for the file.
    static void writeAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0644);

private:
    int64_t m_bytes;
};

}
