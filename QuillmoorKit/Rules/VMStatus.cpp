/*
 * Turns a VM's run state and install progress into one status value, and that value into the text,
 * tone and hash that views need. forState picks the kind; the label and the tone follow from the
 * kind, and only a busy status also looks at the state it carries. A plain stopped VM has no label
 * and Tone::none.
 */
#include "QuillmoorKit/Rules/VMStatus.h"

#include <cctype>
#include <functional>

namespace qm {

VMStatus VMStatus::forState(
    VMState state, bool hasSavedState, bool isInstalled, std::optional<double> installFraction, bool installFailed)
{
    // A pending install outweighs whatever the run state says.
    if (!isInstalled)
        return installFailed ? VMStatus::installFailed() : VMStatus::installing(installFraction);
    // From here on the VM is installed, so installFraction and installFailed no longer matter.
    switch (state) {
    case VMState::stopped:
        return hasSavedState ? suspended() : stopped();
    case VMState::starting:
        return starting();
    case VMState::running:
        return running();
    case VMState::paused:
        return paused();
    case VMState::error:
        return failed();
    case VMState::pausing:
    case VMState::resuming:
    case VMState::stopping:
    case VMState::saving:
    case VMState::restoring:
        // The state travels along, because the kind alone can't tell pausing from saving.
        return busy(state);
    }
    return stopped();
}

std::optional<std::string> VMStatus::label() const
{
    switch (m_kind) {
    case Kind::installing:
        return "Installing";
    case Kind::busy:
        switch (m_state) {
        case VMState::pausing:
            return "Pausing";
        case VMState::resuming:
            return "Resuming";
        case VMState::stopping:
            return "Stopping";
        case VMState::saving:
            return "Suspending";
        case VMState::restoring:
            return "Restoring";
        // busy() accepts any state, so busy(VMState::running) gets no label and reads as "stopped"
        // in lowercaseLabel.
        default:
            return std::nullopt;
        }
    case Kind::installFailed:
        return "Install Failed";
    case Kind::stopped:
        return std::nullopt;
    case Kind::suspended:
        return "Suspended";
    case Kind::starting:
        return "Starting";
    case Kind::running:
        return "Running";
    case Kind::paused:
        return "Paused";
    case Kind::failed:
        return "Stopped With Error";
    }
    return std::nullopt;
}

std::string VMStatus::lowercaseLabel() const
{
    auto text = label();
    if (!text)
        return "stopped";
    // tolower is undefined for negative char values, hence the cast to unsigned char first.
    for (auto& c : *text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *text;
}

VMStatus::Tone VMStatus::tone() const
{
    switch (m_kind) {
    case Kind::installing:
    case Kind::busy:
    case Kind::starting:
        return Tone::working;
    case Kind::installFailed:
    case Kind::failed:
        return Tone::problem;
    case Kind::stopped:
        return Tone::none;
    case Kind::suspended:
        return Tone::suspended;
    case Kind::running:
        return Tone::running;
    case Kind::paused:
        return Tone::paused;
    }
    return Tone::none;
}

}

size_t std::hash<qm::VMStatus>::operator()(const qm::VMStatus& status) const noexcept
{
    size_t h = std::hash<int>()(static_cast<int>(status.kind()));
    // A missing fraction adds nothing. The hash uses the same three fields as operator==, so equal
    // statuses hash alike.
    if (status.fraction())
        h = h * 31 + std::hash<double>()(*status.fraction());
    return h * 31 + std::hash<int>()(static_cast<int>(status.busyState()));
}
