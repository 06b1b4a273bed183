#pragma once

#include "QuillmoorKit/Configuration/KeyCombo.h"

#include <exception>
#include <functional>
#include <vector>

namespace qm {

// A running VM that can be sent key combinations, as the VM window's Send Keys menu does.
class GuestKeySending {
public:
    virtual ~GuestKeySending() = default;
    // Sends the combinations one after another; completes on the main queue with the first
    // failure, or none.
    virtual void sendKeys(std::vector<KeyCombo> combos, std::function<void(std::exception_ptr)> completion) = 0;
};

}
