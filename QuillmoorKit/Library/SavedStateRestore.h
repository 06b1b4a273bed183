#pragma once

#include "QuillmoorKit/Rules/VMProblem.h"

#include <cstdint>
#include <optional>
#include <string>

// The texts of saved states that can't be resumed, and the confirmation before one is discarded.
namespace qm::SavedStateRestore {

inline constexpr const char* title = "Couldn't Resume Saved State";
inline constexpr const char* message = "Its saved state couldn't be restored on this computer.";
inline constexpr const char* discardButtonTitle = "Discard Suspended State and Start Fresh";

struct Confirmation {
    std::string title;
    std::string message;
    bool operator==(const Confirmation&) const = default;
};

// Whether a problem is about the VM's saved state (it has one, and the problem names it).
bool concernsSavedState(const VMProblem& problem, bool hasSavedState);

Confirmation discardConfirmation(const std::string& name, const std::optional<std::string>& leadingParagraph,
    std::optional<int64_t> stateBytes, bool liveInstallerSession, bool hasInstallerDisc);

// " (<size>)" when the size is known, else empty.
std::string sizePart(std::optional<int64_t> stateBytes);

}
