#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qm {

// An engine VM's run state. Only `error` carries a payload: the message shown to the user.
class EngineRunState {
public:
    enum class Case { stopped, starting, running, paused, saving, restoring, stopping, error };

    static EngineRunState stopped() { return EngineRunState(Case::stopped); }
    static EngineRunState starting() { return EngineRunState(Case::starting); }
    static EngineRunState running() { return EngineRunState(Case::running); }
    static EngineRunState paused() { return EngineRunState(Case::paused); }
    static EngineRunState saving() { return EngineRunState(Case::saving); }
    static EngineRunState restoring() { return EngineRunState(Case::restoring); }
    static EngineRunState stopping() { return EngineRunState(Case::stopping); }
    static EngineRunState error(std::string message) { return EngineRunState(Case::error, std::move(message)); }

    Case kind() const noexcept { return m_case; }
    // The user-facing message of `error`; empty for every other case.
    const std::string& message() const noexcept { return m_message; }

    // An active engine owns a process or is about to; a new start is allowed only when idle.
    bool isActive() const noexcept { return m_case != Case::stopped && m_case != Case::error; }
    bool isIdle() const noexcept { return !isActive(); }
    bool isRunning() const noexcept { return m_case == Case::running; }
    bool isPaused() const noexcept { return m_case == Case::paused; }
    bool isRunningOrPaused() const noexcept { return isRunning() || isPaused(); }
    // The case's place in declaration order, from 0 for `stopped` to 7 for `error`.
    uint64_t ordinal() const noexcept { return uint64_t(m_case); }

    // Error messages count as equal when they are canonically equivalent, so a message that went
    // through a normalising layer still matches the one it came from.
    bool operator==(const EngineRunState& other) const;
    size_t hashValue() const;

private:
    explicit EngineRunState(Case c, std::string message = {})
        : m_case(c)
        , m_message(std::move(message))
    {
    }
    Case m_case;
    std::string m_message;
};

// How a VM's screen is reached.
struct EngineDisplay {
    enum class Kind { native, rfbSocket, none };

    Kind kind = Kind::none;
    // The RFB socket's path for `rfbSocket`; empty otherwise.
    std::string path;

    static EngineDisplay native() { return { Kind::native, {} }; }
    static EngineDisplay rfbSocket(std::string path) { return { Kind::rfbSocket, std::move(path) }; }
    static EngineDisplay none() { return { Kind::none, {} }; }

    bool operator==(const EngineDisplay&) const = default;
};

}

template <> struct std::hash<qm::EngineRunState> {
    size_t operator()(const qm::EngineRunState& state) const { return state.hashValue(); }
};
