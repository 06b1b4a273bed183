#pragma once

class QWidget;

namespace quillmoor::RemoteSamples {

// The library window over the sample library and four remote machines in each reachability
// state, as grid or list, with a remote machine selected.
QWidget* library(bool list);
// The shelf's context menu of a Linux server.
QWidget* contextMenu();
// Makes the four sample machines the application's list, so the status menu lists them.
void useSampleMachines();

}
