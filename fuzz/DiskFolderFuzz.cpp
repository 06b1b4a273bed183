// Disks that are folders: a Parallels "disk.hdd" folder with its DiskDescriptor.xml and parts,
// and a VMDK descriptor "disk.vmdk" with extents in files of their own, both read whole and
// converted to raw from a folder built from the input.
#include "FuzzFolder.h"
#include "Platform/Core/Error.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"

namespace {

// Reads every stretch the disk hands over, as the converter does, up to a bound per input.
void readWhole(const qm::SparseDiskSource& disk)
{
    uint64_t handed = 0;
    disk.writeData([&](uint64_t, std::span<const uint8_t> bytes) {
        handed += bytes.size();
        return handed < (uint64_t(256) << 20);
    });
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qm::FuzzFolder folder(data, size);
    try {
        readWhole(qm::ParallelsDisk::load(folder.root() / "disk.hdd"));
    } catch (const qm::Error&) {
    }
    try {
        readWhole(qm::VMDKImage(folder.root() / "disk.vmdk"));
    } catch (const qm::Error&) {
    }
    return 0;
}
