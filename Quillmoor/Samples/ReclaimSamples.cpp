#include "Quillmoor/Samples/ReclaimSamples.h"

#include "Quillmoor/Samples/SampleLibrary.h"
#include "Quillmoor/ShareArchive/ReclaimDiskSpaceView.h"

#include <QToolButton>
#include <filesystem>
#include <fstream>

namespace quillmoor {

namespace {

    enum class Stage { confirm, done, failed };

    QWidget* reclaimSheet(Stage stage)
    {
        auto* sample = new SampleLibrary(SampleLibrary::Contents::sample);
        auto vm = sample->named("Build Server");
        auto disk = vm->bundle().disk();
        if (stage == Stage::failed) {
            std::filesystem::remove(disk);
        } else {
            std::ofstream file(disk, std::ios::binary | std::ios::trunc);
            file << std::string(1 << 20, 'q') << std::string(24 << 20, '\0') << std::string(1 << 20, 'q');
        }
        vm->refreshAllocatedBytes();
        sample->settle([&] { return vm->allocatedBytes() > 0 || stage == Stage::failed; });
        auto reclaim = qm::DiskReclaimModel::make(*sample->model());
        auto* sheet = new ReclaimDiskSpaceView(sample->model(), reclaim, nullptr);
        sheet->setWindowFlags(Qt::Widget);
        sample->setParent(sheet);
        reclaim->open(vm);
        if (stage == Stage::confirm) {
            if (auto* disclosure = sheet->findChild<QToolButton*>(QStringLiteral("freeMoreSpace")))
                disclosure->setChecked(true);
        } else {
            reclaim->start();
            sample->settle([&] { return !std::holds_alternative<qm::DiskReclaimModel::Working>(reclaim->phase()); });
        }
        sheet->refresh();
        return sheet;
    }

}

std::vector<Snapshot> reclaimSnapshots()
{
    return {
        { QStringLiteral("ReclaimDiskSpace"), QString(), 400, 300, [] { return reclaimSheet(Stage::confirm); },
            { "nord" } },
        { QStringLiteral("ReclaimDiskSpaceDone"), QString(), 400, 160, [] { return reclaimSheet(Stage::done); }, {} },
        { QStringLiteral("ReclaimDiskSpaceFailed"), QString(), 400, 140, [] { return reclaimSheet(Stage::failed); },
            {} },
    };
}

}
