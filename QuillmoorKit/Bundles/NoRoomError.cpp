#include "QuillmoorKit/Bundles/NoRoomError.h"

#include <cerrno>

namespace qm {

void NoRoomError::writeAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    try {
        FileIO::writeAtomically(file, bytes);
    } catch (const FileError& failure) {
        if (failure.code() == ENOSPC || failure.code() == EDQUOT)
            throw NoRoomError(failure, file, int64_t(bytes.size()));
        throw;
    }
}

}
