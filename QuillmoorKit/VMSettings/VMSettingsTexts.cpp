/*
 * Builds the texts, alerts and marks of the settings window from a review and a few plain values,
 * keeping no state between calls. Field lines, section marks, the banner and the save question all
 * read the same review, while the failure texts take the reason and what had been done by then.
 * The close prompt works as a pair: one function lays out the buttons and the other turns a
 * button's index back into an answer, so both must be given the same `canApply`.
 */
#include "QuillmoorKit/VMSettings/VMSettingsTexts.h"

#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm::VMSettingsTexts {

namespace {

    // Starts with a space and adds no full stop first, so the reason before it has to end its own
    // sentence.
    std::string otherChangesSaved(bool stateDiscarded)
    {
        return std::string(" The other changes were saved")
            + (stateDiscarded ? " and the suspended state discarded." : ".");
    }

}

// `diskLeft` is true when a growth was asked for too: the save stops at the failed discard, so the
// text must say that the disk kept its size.
std::string stateNotDiscarded(std::string_view reason, bool diskLeft)
{
    return "Couldn't discard the suspended state: " + std::string(reason) + " The other changes were saved"
        + (diskLeft ? "; the disk wasn't grown." : ".");
}

std::string diskNotGrown(std::string_view reason, bool stateDiscarded)
{
    return std::string(diskFailurePrefix) + std::string(reason) + otherChangesSaved(stateDiscarded);
}

// Names the new size because the disk has it already while the stored settings still hold the old
// one.
std::string diskSizeNotStored(int64_t grownToGB, std::string_view reason, bool stateDiscarded)
{
    return "The disk grew to " + std::to_string(grownToGB)
        + " GB, but its new size couldn't be saved: " + std::string(reason) + otherChangesSaved(stateDiscarded);
}

std::optional<FieldLine> fieldLine(const VMSettingsReview& review, VMSettingsField field)
{
    auto messages = review.fieldMessages(field);
    if (messages.empty())
        return std::nullopt;
    FieldLine line;
    for (auto& message : messages) {
        // The space goes between messages only; on the first one the line is still empty.
        if (!line.text.empty())
            line.text += ' ';
        line.text += message.text;
        // Relies on the severities being declared from mildest to gravest, with note, the starting
        // value, lowest. A warning followed by an error gives error, and so does the reverse
        // order.
        line.severity = std::max(line.severity, message.severity);
    }
    return line;
}

bool isMarked(const VMSettingsReview& review, VMSettingsSection section)
{
    auto sectionFields = fields(section);
    auto errors = review.errors();
    // Goes by the review's errors, not by its field messages, so warnings and notes leave a
    // section unmarked however many there are.
    return std::any_of(errors.begin(), errors.end(), [&](const VMSettingsMessage& error) {
        return std::find(sectionFields.begin(), sectionFields.end(), error.field) != sectionFields.end();
    });
}

std::optional<std::string> shutDownNote(VMSettingsSection section, bool isActive, std::string_view vmName)
{
    if (!isActive || !hasLockedFields(section))
        return std::nullopt;
    return "Shut down “" + std::string(vmName) + "” to change these settings.";
}

// The order of the tests is the order of importance: with a failed save, an error and a discard
// all present, only the failed save is shown.
std::optional<Banner> banner(const std::optional<std::string>& saveError, const VMSettingsReview& review)
{
    if (saveError)
        return Banner { Banner::Kind::saveError, *saveError, "exclamationmark.triangle.fill" };
    if (!review.errors().empty())
        return Banner { Banner::Kind::needsFixing, "Fix the marked settings to save.", {} };
    if (review.discardsSavedState)
        return Banner { Banner::Kind::discardsSavedState, "Saving discards the suspended state.", "moon.zzz" };
    return std::nullopt;
}

std::optional<Alert> saveConfirmation(const VMSettingsReview& review, std::string_view vmName)
{
    if (!review.discardsSavedState && !review.diskGrowth)
        return std::nullopt;
    Alert alert;
    // Discarding alone sets the style and the buttons, so a save that discards and also grows the
    // disk gets the warning and the "Discard and Save" button.
    alert.style = review.discardsSavedState ? Alert::Style::warning : Alert::Style::informational;
    // Isolating the name wraps it in Unicode direction marks, so a right-to-left name can't
    // reorder the quotes and words around it.
    alert.messageText = "Save Changes to “" + VMFormat::isolated(vmName) + "”?";
    std::vector<std::string> lines;
    if (review.discardsSavedState)
        lines.push_back(
            "It is suspended. Saving discards the saved state, so it starts fresh and unsaved work in it is lost.");
    if (review.diskGrowth)
        lines.push_back("The disk grows from " + std::to_string(review.diskGrowth->fromGB) + " GB to "
            + std::to_string(review.diskGrowth->toGB) + " GB. Disks can't shrink later.");
    for (auto& line : lines) {
        if (!alert.informativeText.empty())
            alert.informativeText += "\n\n";
        alert.informativeText += line;
    }
    if (review.discardsSavedState)
        alert.buttons = { { "Discard and Save", true }, { "Cancel", false } };
    else
        alert.buttons = { { "Save", false }, { "Cancel", false } };
    return alert;
}

Alert closePrompt(std::string_view vmName, bool canApply)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = "Save Changes to “" + VMFormat::isolated(vmName) + "” Settings?";
    if (canApply) {
        alert.informativeText = "Your changes are lost if you don't save them.";
        alert.buttons = { { "Save", false }, { "Don't Save", false }, { "Cancel", false } };
    } else {
        alert.informativeText = "Some changes can't be saved yet. Fix the highlighted fields, or close without saving.";
        alert.buttons = { { "Don't Save", false }, { "Cancel", false } };
    }
    return alert;
}

// The indexes follow the button order in closePrompt, so a change there needs one here. Button 0
// saves when `canApply` is true but drops the changes when it is false. An index past the known
// buttons counts as cancel, which loses nothing.
CloseAnswer closeAnswer(bool canApply, size_t button)
{
    if (canApply) {
        if (button == 0)
            return CloseAnswer::save;
        return button == 1 ? CloseAnswer::dontSave : CloseAnswer::cancel;
    }
    return button == 0 ? CloseAnswer::dontSave : CloseAnswer::cancel;
}

std::string windowTitle(std::string_view vmName)
{
    return std::string(vmName) + " Settings";
}

}
