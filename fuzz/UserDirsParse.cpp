// A user-dirs.dirs file as the desktop (or anyone) wrote it, read for the pictures folder: the text
// alone, and the same text as the file the settings folder holds.
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "fuzz/FuzzFolder.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto folder = qm::AppFolders::picturesIn(text, "/home/user");
    if (folder && !folder->is_absolute())
        __builtin_trap();

    qm::FuzzFolder settings(nullptr, 0);
    qm::FileIO::writeAtomically(settings.root() / "user-dirs.dirs", text);
    ::setenv("HOME", "/home/user", 1);
    ::setenv("XDG_CONFIG_HOME", settings.root().c_str(), 1);
    if (size <= qm::AppFolders::maximumUserDirsBytes
        && qm::AppFolders::pictures() != folder.value_or("/home/user/Pictures"))
        __builtin_trap();
    return 0;
}
