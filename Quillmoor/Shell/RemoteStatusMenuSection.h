#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace quillmoor::RemoteStatusMenuSection {

// Appends "Remote" and a submenu per machine, sorted by name, to the status menu; nothing when
// there are no remote machines. Each command finds its machine by id when it runs, so a machine
// removed meanwhile does nothing. `reveal` selects the machine and shows the library window.
void addItems(QMenu* menu, const std::function<void(const qm::UUID&)>& reveal);

// The machine an item of the section acts on; none once it is gone.
std::optional<qm::RemoteMachine> machineForItem(const QAction* item);

}
