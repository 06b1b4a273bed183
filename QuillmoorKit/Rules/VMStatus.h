#pragma once

#include "QuillmoorKit/Rules/VMState.h"

#include <cstddef>
#include <optional>
#include <string>

namespace qm {

// What the library, the status menu and other views show for a VM.
class VMStatus {
public:
    enum class Kind { installing, busy, installFailed, stopped, suspended, starting, running, paused, failed };
    // The colour family of a status badge.
    enum class Tone { none, running, paused, suspended, working, problem };

    static VMStatus installing(std::optional<double> fraction) { return VMStatus(Kind::installing, fraction, {}); }
    static VMStatus busy(VMState state) { return VMStatus(Kind::busy, std::nullopt, state); }
    static VMStatus installFailed() { return VMStatus(Kind::installFailed); }
    static VMStatus stopped() { return VMStatus(Kind::stopped); }
    static VMStatus suspended() { return VMStatus(Kind::suspended); }
    static VMStatus starting() { return VMStatus(Kind::starting); }
    static VMStatus running() { return VMStatus(Kind::running); }
    static VMStatus paused() { return VMStatus(Kind::paused); }
    static VMStatus failed() { return VMStatus(Kind::failed); }

    static VMStatus forState(
        VMState state, bool hasSavedState, bool isInstalled, std::optional<double> installFraction, bool installFailed);

    Kind kind() const { return m_kind; }
    // The install fraction of `installing` (0 to 1, or unknown).
    std::optional<double> fraction() const { return m_fraction; }
    // The state of `busy`.
    VMState busyState() const { return m_state; }

    std::optional<std::string> label() const;
    // The label in lower case, or "stopped" when there is none.
    std::string lowercaseLabel() const;
    Tone tone() const;

    bool operator==(const VMStatus&) const = default;

private:
    explicit VMStatus(Kind kind, std::optional<double> fraction = std::nullopt, VMState state = VMState::stopped)
        : m_kind(kind)
        , m_fraction(fraction)
        , m_state(state)
    {
    }

    Kind m_kind;
    std::optional<double> m_fraction;
    VMState m_state;
};

}

template <> struct std::hash<qm::VMStatus> {
    size_t operator()(const qm::VMStatus& status) const noexcept;
};
