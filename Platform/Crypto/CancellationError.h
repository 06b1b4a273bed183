#pragma once

#include "Platform/Core/Error.h"

#include <functional>

namespace qm {

// Long work stopped because its caller asked it to; callers tell it apart from a failure by type.
class CancellationError : public Error {
public:
    CancellationError()
        : Error("The operation was canceled.")
    {
    }
};

// Told the fraction done (0...1) after each step of long work; answers false to stop it.
using ProgressFunction = std::function<bool(double)>;

}
