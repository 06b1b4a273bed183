#include "Quillmoor/Samples/SampleSnapshots.h"

#include "QuillmoorKit/Snapshots/SnapshotStore.h"

#include <fstream>

namespace quillmoor {

using namespace std::chrono_literals;

namespace {

    // Writes `megabytes` of data at the start of the disk, as a guest that installed something.
    void fillDisk(const std::filesystem::path& disk, int megabytes, char byte)
    {
        std::fstream file(disk, std::ios::in | std::ios::out | std::ios::binary);
        if (!file)
            file.open(disk, std::ios::out | std::ios::binary);
        std::string block(1 << 20, byte);
        for (int i = 0; i < megabytes; ++i)
            file.write(block.data(), std::streamsize(block.size()));
    }

}

std::vector<qm::VMSnapshot> addSampleSnapshots(const qm::VMItem& item, qm::Date now)
{
    const auto& bundle = item.bundle();
    qm::SnapshotStore store { bundle, {} };
    std::vector<qm::VMSnapshot> taken;
    fillDisk(bundle.disk(), 3, 'a');
    taken.push_back(store.take("Fresh Install", false, now - 70h).first);
    fillDisk(bundle.disk(), 1, 'b');
    taken.push_back(store.take("Before Upgrade", false, now - 30h).first);
    bool hadSavedState = std::filesystem::exists(bundle.savedState());
    if (!hadSavedState)
        std::ofstream(bundle.savedState()) << "state";
    taken.push_back(store.take("", true, now - 20h).first);
    if (!hadSavedState)
        std::filesystem::remove(bundle.savedState());
    store.restore(taken.front().id);
    taken.push_back(store.take("Try KDE Plasma", false, now - 5h).first);
    return taken;
}

}
