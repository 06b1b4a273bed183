// FileIO::read, which every reader of a file the user or another program can plant goes through,
// over what can be planted in the file's place. The input is the kind of thing planted (first byte),
// the size limit of the read (two bytes, little-endian) and a regular file's bytes. A read that
// waits on a FIFO ends the run as a timeout.
#include "Platform/Core/FileIO.h"
#include "fuzz/FuzzFolder.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum class Planted { file, fifo, linkToFIFO, folder, device, socket, danglingLink, linkToFile, count };

void bindSocket(const std::filesystem::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd >= 0 && path.native().size() < sizeof address.sun_path) {
        path.native().copy(address.sun_path, path.native().size());
        (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (fd >= 0)
        ::close(fd);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    auto planted = Planted(data[0] % uint8_t(Planted::count));
    size_t limit = size_t(data[1]) | size_t(data[2]) << 8;
    std::string_view content(reinterpret_cast<const char*>(data + 3), size - 3);
    qm::FuzzFolder folder(nullptr, 0);
    auto path = folder.root() / "Config.json";
    auto file = folder.root() / "file";
    qm::FileIO::writeAtomically(file, content);
    switch (planted) {
    case Planted::file:
        qm::FileIO::writeAtomically(path, content);
        break;
    case Planted::fifo:
        ::mkfifo(path.c_str(), 0600);
        break;
    case Planted::linkToFIFO:
        ::mkfifo((folder.root() / "fifo").c_str(), 0600);
        std::filesystem::create_symlink(folder.root() / "fifo", path);
        break;
    case Planted::folder:
        std::filesystem::create_directory(path);
        break;
    case Planted::device:
        std::filesystem::create_symlink("/dev/zero", path);
        break;
    case Planted::socket:
        bindSocket(path);
        break;
    case Planted::danglingLink:
        std::filesystem::create_symlink(folder.root() / "missing", path);
        break;
    case Planted::linkToFile:
    case Planted::count:
        std::filesystem::create_symlink(file, path);
        break;
    }
    bool regular = planted == Planted::file || planted == Planted::linkToFile;
    try {
        std::string bytes = qm::FileIO::read(path, limit);
        // Only a regular file within the limit is read, and whole.
        if (!regular || bytes != content || bytes.size() > limit)
            __builtin_trap();
    } catch (const qm::FileError& error) {
        int expected = !regular ? EINVAL : EFBIG;
        if (planted == Planted::folder)
            expected = EISDIR;
        else if (planted == Planted::danglingLink)
            expected = ENOENT;
        // A socket that couldn't be made leaves nothing there.
        bool noSocket = planted == Planted::socket && error.code() == ENOENT;
        if (error.code() != expected && !noSocket)
            __builtin_trap();
        if (regular && content.size() <= limit)
            __builtin_trap();
    }
    return 0;
}
