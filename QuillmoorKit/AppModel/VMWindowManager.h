#pragma once

#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMWindowSystem.h"

#include <memory>

namespace qm {

// The application's windows as the library model drives them: each VM's window, the settings
// windows and the library window. Extends what the run-time controllers see of the VM windows.
// Main queue only.
class VMWindowManager : public VMWindowSystem {
public:
    // Opens the VM's window, or brings forward the one it has (keeping that window when it shows
    // this item, or when its VM still runs).
    virtual void show(const std::shared_ptr<VMItem>& item) = 0;
    // Closes the VM's window. With `force` at once and without asking; otherwise as the close
    // button would, which may ask the person first.
    virtual void close(const std::shared_ptr<VMItem>& item, bool force) = 0;
    // Brings an open VM window up to date with its item: title, state subtitle, file and toolbar.
    // Nothing when the VM has no window.
    virtual void refresh(const UUID& vm) = 0;
    // Closes the VM's settings window, if it has one, without asking.
    virtual void closeSettings(const UUID& vm) = 0;
    // Brings up the library window and activates the application.
    virtual void showLibrary() = 0;
};

}
