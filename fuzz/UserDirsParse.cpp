// A user-dirs.dirs file as the desktop (or anyone) wrote it, read for the pictures folder.
#include "Platform/Core/AppFolders.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto folder = qm::AppFolders::picturesIn(text, "/home/user"))
        if (!folder->is_absolute())
            __builtin_trap();
    return 0;
}
