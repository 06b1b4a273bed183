#pragma once

#include <exception>

namespace qm {

// Why a machine ended by itself.
struct VMStopReason {
    enum class Kind { error, guest };
    Kind kind = Kind::guest;
    // The failure exactly as the engine reported it; only for `error`.
    std::exception_ptr error;

    static VMStopReason guest() { return { Kind::guest, nullptr }; }
    static VMStopReason failure(std::exception_ptr error) { return { Kind::error, std::move(error) }; }
};

}
