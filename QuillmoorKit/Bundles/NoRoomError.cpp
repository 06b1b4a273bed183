/*
 * Writes a file atomically and reports a full disk or used-up quota as NoRoomError; other failures
 * pass through unchanged.
 */
#include "QuillmoorKit/Bundles/NoRoomError.h"

#include <cerrno>

namespace qm {

void NoRoomError::writeAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode)
{
    try {
        FileIO::writeAtomically(file, bytes, mode);
    } catch (const FileError& failure) {
        if (failure.code() == ENOSPC || failure.code() == EDQUOT)
            throw NoRoomError(failure, file, int64_t(bytes.size()));
        throw;
    }
}

}
