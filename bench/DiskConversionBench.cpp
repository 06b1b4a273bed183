// qcow2 (2 GiB virtual, 512 MiB data, a quarter of it compressed) and VMDK stream-optimized to
// raw: our converter against `qemu-img convert -O raw` on the same files, in interleaved rounds.
// Our converter ends with fsync, so qemu-img's output is flushed to disk too; both outputs are
// compared after the timed rounds. Then a real cloud image the same way: the given qcow2, or else the
// tests' guest image (a zlib-compressed Debian qcow2 that scripts/guest-image builds and caches).
//   DiskConversionBench [work folder] [rounds] [cloud image]
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/ForeignDiskFormat.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm::bench;
namespace fs = std::filesystem;

namespace {

// Writes `size` bytes of mixed data (text-like, random, sparse records) at `offset`.
void writeMixed(int fd, uint64_t offset, uint64_t size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<uint8_t> piece(1 << 20);
    const char* words[] = { "kernel ", "disk ", "the ", "sector ", "usr/lib/", "\n", "0x1f3a ", "cluster " };
    for (uint64_t done = 0; done < size; done += piece.size()) {
        for (size_t i = 0; i < piece.size(); i += 4096) {
            switch (random() % 3) {
            case 0:
                for (size_t k = i; k < i + 4096;)
                    for (const char* w = words[random() % 8]; *w && k < i + 4096; ++w)
                        piece[k++] = uint8_t(*w);
                break;
            case 1:
                for (size_t k = i; k < i + 4096; k += 8) {
                    uint64_t r = random();
                    std::memcpy(&piece[k], &r, 8);
                }
                break;
            default:
                for (size_t k = i; k < i + 4096; ++k)
                    piece[k] = k % 64 < 8 ? uint8_t(k) : 0;
            }
        }
        require(::pwrite(fd, piece.data(), piece.size(), off_t(offset + done)) == ssize_t(piece.size()), "pwrite");
    }
}

void compare(const char* name, const fs::path& image, qm::ForeignDiskFormat format, const fs::path& folder, int rounds,
    double dataBytes)
{
    const fs::path ours = folder / "ours.raw", theirs = folder / "theirs.raw";
    auto convertOurs = [&] { qm::DiskImageConverter::convert(image, format, ours); };
    auto convertTheirs = [&] {
        run({ "qemu-img", "convert", "-O", "raw", image.string(), theirs.string() });
        flushFile(theirs);
    };
    const auto result = compareFileWriters(rounds, convertOurs, ours, convertTheirs, theirs);
    fs::remove(ours);
    fs::remove(theirs);
    std::printf("%s: both raw outputs are equal\n", name);
    report(name, "qemu-img", result, dataBytes, rounds);
}

// The newest image scripts/guest-image left in the cache folder, or an empty path.
fs::path guestImage()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path folder
        = (cache && *cache ? fs::path(cache) : fs::path(home ? home : "/") / ".cache") / "Quillmoor" / "GuestImages";
    fs::path newest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".qcow2" && entry.is_regular_file()
            && (newest.empty() || entry.last_write_time() > fs::last_write_time(newest)))
            newest = entry.path();
    return newest;
}

}

int main(int argc, char** argv)
{
    const fs::path base = argc > 1 ? argv[1] : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::string pattern = (base / "quillmoor-bench-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    const fs::path folder = pattern;

    // The compressed quarter: 128 MiB at 1 GiB, compressed by qemu-img.
    auto compressedPart = folder / "compressed.raw";
    int fd = ::open(compressedPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0 && ::ftruncate(fd, off_t(2) << 30) == 0, "create");
    writeMixed(fd, uint64_t(1) << 30, 128 << 20, 1);
    ::close(fd);
    auto qcow2 = folder / "disk.qcow2";
    run({ "qemu-img", "convert", "-c", "-O", "qcow2", compressedPart.string(), qcow2.string() });
    // The plain three quarters, written into the image by qemu-io.
    auto plainPart = folder / "plain.bin";
    fd = ::open(plainPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0, "create");
    writeMixed(fd, 0, 384 << 20, 2);
    ::close(fd);
    run({ "qemu-io", "-f", "qcow2", "-c", "write -s " + plainPart.string() + " 0 384M", qcow2.string() });
    fs::remove(plainPart);
    fs::remove(compressedPart);

    auto raw = folder / "source.raw";
    run({ "qemu-img", "convert", "-O", "raw", qcow2.string(), raw.string() });
    auto vmdk = folder / "disk.vmdk";
    run({ "qemu-img", "convert", "-O", "vmdk", "-o", "subformat=streamOptimized", raw.string(), vmdk.string() });
    fs::remove(raw);

    std::printf("disks: 2 GiB virtual, 512 MiB of data; qcow2 with 128 MiB of it compressed, and VMDK "
                "streamOptimized; MB/s of data\n");
    const double data = double(512 << 20);
    compare("qcow2 to raw", qcow2, qm::ForeignDiskFormat::rawOrQCOW2, folder, rounds, data);
    compare("VMDK streamOptimized to raw", vmdk, qm::ForeignDiskFormat::vmdk, folder, rounds, data);
    fs::remove(qcow2);
    fs::remove(vmdk);

    const fs::path cloudImage = argc > 3 ? fs::path(argv[3]) : guestImage();
    if (cloudImage.empty()) {
        std::printf("no cloud image: give one, or build the tests' guest image with scripts/guest-image\n");
    } else {
        std::printf("cloud image: %s, %llu MiB virtual, %llu MiB in the file\n", cloudImage.c_str(),
            (unsigned long long)(qm::virtualSize(qm::ForeignDiskFormat::rawOrQCOW2, cloudImage) >> 20),
            (unsigned long long)(fs::file_size(cloudImage) >> 20));
        compare("cloud image qcow2 to raw", cloudImage, qm::ForeignDiskFormat::rawOrQCOW2, folder, rounds, 0);
    }
    fs::remove_all(folder);
    return 0;
}
