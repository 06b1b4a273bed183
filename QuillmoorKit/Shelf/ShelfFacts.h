#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/ShelfMenu.h"
#include "QuillmoorKit/Shelf/VMPresentation.h"

namespace qm::ShelfFacts {

// A VM's facts as the model holds them now.
VMFacts of(const AppModel& model, const VMItem& item);
// The VM's screen picture as the library shows it: none while its screenshots are private.
std::shared_ptr<const VMThumbnail> thumbnail(const AppModel& model, const VMItem& item);
// `runs`: the registry of runs without saving changes, when there is one.
ShelfMenuFacts menuFacts(const AppModel& model, const std::shared_ptr<VMItem>& item, const DisposableRuns* runs);
// The install's download can be paused: it downloads from a remote address, not a local file.
bool canPauseDownload(const VMConfig& config, const std::optional<InstallPhase>& phase);

}
