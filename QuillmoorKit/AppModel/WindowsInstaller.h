#pragma once

#include <memory>

namespace qm {

class AppModel;
class VMItem;

// The discs Windows Setup needs in an engine VM (the installer and the answer file), and the
// question that takes them out once Setup is done. Main queue only.
namespace WindowsInstaller {

    inline constexpr const char* finishedTitle = "Has Windows Finished Installing?";
    inline constexpr const char* ejectFailedTitle = "Couldn't Eject the Installer";

    // Whether the VM runs in the engine and QEMU.json still lists the installer or the answer-file
    // disc; false when either document can't be read.
    bool isAttached(const VMItem& item);
    // Drops both discs from QEMU.json and deletes the answer file, which holds the account's
    // password. A failure is shown here and answers false.
    bool eject(AppModel& model, const VMItem& item);
    // The guest stopped by itself: a Windows VM whose Setup discs are still in is asked whether
    // Setup is done, and "Eject and Start" starts it again from its own disk. True when the stop was
    // taken: always after the question, else for every VM that runs in the engine.
    bool promptToEject(AppModel& model, const std::shared_ptr<VMItem>& item);

}

}
