#pragma once

#include "Platform/Core/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

enum class QEMUEngineErrorKind {
    launchFailed,
    exited,
    engineMissing,
    alreadyRunning,
    notRunning,
    diskMissing,
    socketPathTooLong
};

// The engine's failures, each with the sentence the user reads.
class QEMUEngineError : public KindedError<QEMUEngineErrorKind> {
public:
    static QEMUEngineError launchFailed(std::string reason);
    static QEMUEngineError exited(std::string reason);
    static QEMUEngineError engineMissing();
    static QEMUEngineError alreadyRunning();
    static QEMUEngineError notRunning();
    static QEMUEngineError diskMissing();
    static QEMUEngineError socketPathTooLong();

    // The payload of `launchFailed` and `exited`; empty for the other cases.
    const std::string& reason() const noexcept { return m_reason; }

    bool operator==(const QEMUEngineError& other) const { return kind() == other.kind() && m_reason == other.m_reason; }

private:
    QEMUEngineError(QEMUEngineErrorKind kind, std::string reason, std::string text);
    std::string m_reason;
};

// Fixed reasons the engine gives.
namespace QEMUEngineReason {
    inline constexpr std::string_view cannotRunIntel = "This version of the engine can't run Intel virtual machines.";
    inline constexpr std::string_view cannotRunArm = "This version of the engine can't run Arm virtual machines.";
    inline constexpr std::string_view didNotRespond = "The engine didn't respond.";
    inline constexpr std::string_view quitWhileStarting = "The engine quit while starting.";
    inline constexpr std::string_view stoppedUnexpectedly = "The virtual machine stopped unexpectedly.";
}

// The user-facing sentence for a stretch of engine output, or nothing when the output holds no
// error line. Pure; callable from any thread.
std::optional<std::string> classifyStartFailure(std::string_view text);

// Classifies the last 16 KiB of an engine log; nothing when it cannot be read or is empty.
std::optional<std::string> startFailureMessage(const std::filesystem::path& log);

}
