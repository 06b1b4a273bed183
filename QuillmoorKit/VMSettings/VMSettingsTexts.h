#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Rules/VMSettingsSection.h"
#include "QuillmoorKit/Rules/VMSettingsValidator.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// What the settings window says, worked out from one review, so that the sidebar marks, the
// message lines, the banner and the buttons never disagree.
namespace VMSettingsTexts {

    inline constexpr std::string_view engineMissing
        = "Couldn't change the disk: the Quillmoor Engine couldn't be set up from this system's QEMU packages.";
    inline constexpr std::string_view diskFailurePrefix = "Couldn't change the disk: ";
    inline constexpr std::string_view saveFailurePrefix = "Couldn't save: ";
    // A save that stopped after the settings were stored: what failed, why, and what was done.
    std::string stateNotDiscarded(std::string_view reason, bool diskLeft);
    std::string diskNotGrown(std::string_view reason, bool stateDiscarded);
    std::string diskSizeNotStored(int64_t grownToGB, std::string_view reason, bool stateDiscarded);

    // A field's messages as one line, coloured by the most severe of them.
    struct FieldLine {
        std::string text;
        VMSettingsMessage::Severity severity = VMSettingsMessage::Severity::note;
        bool operator==(const FieldLine&) const = default;
    };
    std::optional<FieldLine> fieldLine(const VMSettingsReview& review, VMSettingsField field);

    // A section is marked when one of its changed fields carries an error.
    bool isMarked(const VMSettingsReview& review, VMSettingsSection section);

    // Shown under a section's rows while the VM is active and the section holds locked fields.
    std::optional<std::string> shutDownNote(VMSettingsSection section, bool isActive, std::string_view vmName);

    // The line beside Revert and Save: the first that holds of a failed save, errors, a discarded
    // saved state.
    struct Banner {
        enum class Kind { saveError, needsFixing, discardsSavedState };
        Kind kind = Kind::needsFixing;
        std::string text;
        // The system symbol drawn before the text, if any.
        std::string symbol;
        bool operator==(const Banner&) const = default;
    };
    std::optional<Banner> banner(const std::optional<std::string>& saveError, const VMSettingsReview& review);

    // The question before a save that discards the saved state or grows the disk; none when the
    // save needs no question.
    std::optional<Alert> saveConfirmation(const VMSettingsReview& review, std::string_view vmName);

    // The question when a window with changes closes. Its answers, whatever buttons it shows.
    enum class CloseAnswer { save, dontSave, cancel };
    Alert closePrompt(std::string_view vmName, bool canApply);
    CloseAnswer closeAnswer(bool canApply, size_t button);

    std::string windowTitle(std::string_view vmName);

}

}
