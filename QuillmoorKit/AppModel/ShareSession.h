#pragma once

#include "Platform/Concurrency/Task.h"
#include "QuillmoorKit/Bundles/ShareArchiveFolder.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <chrono>
#include <memory>

namespace qm {

class AppModel;

// Sharing a VM hands one archive file of it to the desktop. Linux has no system-wide sharing
// picker, so the finished archive is shown selected in the file manager, from where it can be
// dragged into a mail or chat or sent with the file manager's own Send To. Nobody tells us when
// that is over, so the archive stays until a share a day later sweeps it away.
namespace ShareSession {

    inline constexpr std::chrono::seconds leftoverAge { 86400 };

    std::string failureTitle(const VMItem& item);

    // Writes the archive in a fresh folder under `folder` while the VM's entry reads
    // "Preparing to Share…", then reveals it. Nothing happens while the VM can't be copied.
    Task<> shareVM(AppModel& model, const std::shared_ptr<VMItem>& item,
        ShareArchiveFolder folder = { ShareArchiveFolder::defaultRoot() });

}

}
