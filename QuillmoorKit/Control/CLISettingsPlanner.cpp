/*
 * Turns a set of requested changes into a new VM configuration, or into a sentence that says why
 * it can't be done. The changes are first written into a copy, which the validator then compares
 * with the current configuration; its review drives the remaining decisions. Refusals come in a
 * fixed order, and the first that fits is the one the user reads. The same review later shapes the
 * summary of an accepted change, so the reply names the fields that were found to differ.
 */
#include "QuillmoorKit/Control/CLISettingsPlanner.h"

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Control/ExactValue.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Rules/VMSettingsField.h"
#include "QuillmoorKit/Rules/VMSettingsLimits.h"

#include <algorithm>

namespace qm {

namespace {

    // Far beyond the largest display the review accepts, small enough that doubling a point
    // size into pixels can't overflow.
    constexpr int64_t largestDisplaySide = int64_t(1) << 20;

    // Sizes arrive unchecked, so they are held in range before any arithmetic: INT64_MAX becomes
    // 1048576 and INT64_MIN becomes -1048576. Both are still far outside what the review accepts,
    // so the request is refused there rather than quietly corrected.
    int64_t heldDisplaySide(int64_t value)
    {
        return std::clamp(value, -largestDisplaySide, largestDisplaySide);
    }

    // The engine's display follows the window.
    bool runsOnEngine(const VMConfig& config)
    {
        return VMRunEngines::forConfig(config) == VMRunEngine::qemu;
    }

    // Touches only an ASCII first letter: “the disk size” becomes “The disk size”, while “Retina”
    // stays as it is.
    std::string capitalized(std::string text)
    {
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
            text[0] = char(text[0] - 'a' + 'A');
        return text;
    }

    // The review's sentence after a field's label and a colon goes on in lower case; an initialism
    // ("MAC") keeps its capitals.
    std::string continued(std::string text)
    {
        // A capital in second place marks an initialism. “Disks can only grow” has “i” there and
        // becomes “disks can only grow”; “MAC” has “A” and is left alone.
        bool initialism = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !initialism)
            text[0] = char(text[0] - 'A' + 'a');
        return text;
    }

    // One phrase of the summary, stating the new value. The disk phrase also needs the old size,
    // which is why both configurations are passed. Fields without a phrase of their own fall back
    // to their label.
    std::string item(VMSettingsField field, const VMConfig& before, const VMConfig& after)
    {
        switch (field) {
        case VMSettingsField::runsInBackground:
            return after.runsInBackground() ? "keeps running when closed" : "stops with its window";
        case VMSettingsField::cpu:
            return after.spec.cpuCount == 1 ? "1 core" : std::to_string(after.spec.cpuCount) + " cores";
        case VMSettingsField::memory:
            return VMFormat::memory(after.spec.memoryMB) + " memory";
        case VMSettingsField::disk:
            return "disk " + std::to_string(before.spec.diskGB) + " → " + std::to_string(after.spec.diskGB) + " GB";
        case VMSettingsField::displaySize: {
            // The flag is true for guests other than macOS, whose size is taken in pixels whatever
            // the density. A macOS display of 3840 × 2400 pixels at 218 per inch reads as 1920 ×
            // 1200.
            auto [width, height] = DisplayScaling::pointSize(after.display, after.spec.guest != GuestOS::macOS);
            return "display " + std::to_string(width) + " × " + std::to_string(height);
        }
        case VMSettingsField::hiDPI:
            return DisplayScaling::isHiDPI(after.display) ? "Retina on" : "Retina off";
        case VMSettingsField::autoResize:
            return after.display.autoResize ? "resizes with its window" : "fixed display size";
        case VMSettingsField::soundOutput:
            return after.sound.output ? "sound on" : "sound off";
        case VMSettingsField::soundInput:
            return after.sound.input ? "microphone on" : "microphone off";
        case VMSettingsField::clipboard:
            return after.clipboardSharing ? "clipboard shared" : "clipboard not shared";
        default:
            return CLISettingsPlanner::fieldLabel(field);
        }
    }

}

// Works on a copy and leaves absent values untouched. The order matters for the display: Retina is
// settled before width and height, so that a size in the same request is converted at the new
// density.
VMConfig applied(const VMSettingsChangeSet& changes, const VMConfig& config)
{
    VMConfig edited = config;
    bool macOS = edited.spec.guest == GuestOS::macOS;
    if (changes.cpus)
        edited.spec.cpuCount = *changes.cpus;
    if (changes.memoryMB)
        edited.spec.memoryMB = *changes.memoryMB;
    // The size in megabytes wins over whole gigabytes when both are present. 19500 becomes 19.5,
    // and the current size goes along so that a request just below a disk of 20 GB isn't rounded
    // up to 20 and taken for no change.
    if (changes.diskMB)
        edited.spec.diskGB = ExactValue::wholeDiskGB(double(*changes.diskMB) / 1000, config.spec.diskGB);
    else if (changes.diskGB)
        edited.spec.diskGB = *changes.diskGB;
    if (changes.retina && macOS && *changes.retina != DisplayScaling::isHiDPI(edited.display)) {
        // The point size must be read before the density changes. 1920 × 1200 points at 109 are
        // written back at 218 as 3840 × 2400 pixels; read afterwards, the same pixels would count
        // as half the size.
        auto [width, height] = DisplayScaling::pointSize(edited.display, false);
        edited.display.pixelsPerInch = *changes.retina ? 218 : 109;
        DisplayScaling::setPointSize(edited.display, width, height, false);
    }
    if (changes.displayWidth || changes.displayHeight) {
        // A side that wasn't given keeps its current value: width 1440 on a Retina display of 3840
        // × 2400 pixels gives 2880 × 2400.
        auto [width, height] = DisplayScaling::pointSize(edited.display, !macOS);
        DisplayScaling::setPointSize(edited.display, heldDisplaySide(changes.displayWidth.value_or(width)),
            heldDisplaySide(changes.displayHeight.value_or(height)), !macOS);
    }
    if (changes.autoResize)
        edited.display.autoResize = *changes.autoResize;
    if (changes.clipboard)
        edited.clipboardSharing = *changes.clipboard;
    if (changes.runsInBackground)
        edited.setRunsInBackground(*changes.runsInBackground);
    if (changes.soundOutput)
        edited.sound.output = *changes.soundOutput;
    if (changes.microphone)
        edited.sound.input = *changes.microphone;
    return edited;
}

namespace CLISettingsPlanner {

    // The checks run from what can never apply to this VM, through what needs a shutdown and what
    // is out of range, to what needs the user's consent. Moving one changes which sentence the
    // user gets when several fit.
    CLISettingsDecision plan(
        const VMConfig& config, const VMSettingsChangeSet& changes, const VMSettingsContext& context)
    {
        using Refused = CLISettingsDecision::Refused;
        const std::string& name = config.spec.name;
        // Must be checked up front, because applied ignores Retina for other guests and the
        // request would end as Unchanged instead of being refused.
        if (changes.retina && config.spec.guest != GuestOS::macOS)
            return { Refused { "Retina applies only to macOS VMs." } };
        if (runsOnEngine(config) && (changes.displayWidth || changes.displayHeight || changes.retina))
            return { Refused { "The display size of " + std::string(displayName(config.spec.guest))
                + " VMs follows the window. Change it inside the VM." } };

        VMConfig edited = applied(changes, config);
        VMSettingsReview review = VMSettingsValidator::review(config, edited, context);
        // Comes before the lock check, so asking a running VM for the values it already has isn't
        // an error.
        if (review.changedFields.empty())
            return { CLISettingsDecision::Unchanged {} };

        std::vector<std::string> locked;
        // Collects every locked field first, so that one reply names them together, as in “cores,
        // memory and the disk size”.
        for (VMSettingsField field : review.changedFields) {
            if (review.lockedFields.contains(field))
                locked.push_back(fieldLabel(field));
        }
        if (!locked.empty())
            return { Refused { "Shut down “" + name + "” first to change " + listText(locked) + "." } };

        // Only the first error is reported. The label is capitalized and the review's sentence
        // goes on in lower case: “Cores: this computer has 8 cores.”
        if (auto errors = review.errors(); !errors.empty())
            return { Refused {
                capitalized(fieldLabel(errors.front().field)) + ": " + continued(errors.front().text) } };

        if (review.discardsSavedState && !changes.discardSavedState) {
            std::vector<std::string> discarding;
            // Names just the changed fields that cost the saved state, not others in the same
            // request that would leave it intact.
            for (VMSettingsField field : review.changedFields) {
                if (discardsSavedState(field))
                    discarding.push_back(fieldLabel(field));
            }
            return { Refused { "“" + name + "” is suspended, and changing " + listText(discarding)
                + " discards its saved state. Add --discard-saved-state to do it anyway." } };
        }

        // Starts again from the current configuration and copies over the fields that differ.
        // Anything in the edited copy that belongs to no listed field is thereby left behind.
        VMConfig result = config;
        for (VMSettingsField field : allVMSettingsFields) {
            if (VMSettingsFields::differs(field, config, edited))
                VMSettingsFields::copy(field, edited, result);
        }
        return { CLISettingsDecision::Apply { std::move(result), std::move(review) } };
    }

    std::string changeSummary(
        const std::string& name, const VMConfig& before, const VMConfig& after, const VMSettingsReview& review)
    {
        std::string items;
        // Phrases follow the order of the review's changed fields and are joined by commas; the
        // separator is left out while the text is still empty.
        for (VMSettingsField field : review.changedFields)
            items += (items.empty() ? "" : ", ") + item(field, before, after);
        std::string text = "Changed “" + name + "”: " + items + ".";
        if (review.discardsSavedState)
            text += " Its saved state was discarded.";
        if (review.diskGrowth)
            text += " Extend the partition inside the VM to use the new space.";
        return text;
    }

    std::string fieldLabel(VMSettingsField field)
    {
        // The labels are written to stand in the middle of a sentence, with an article where one
        // is needed; plan capitalizes those that open one. The switch has no default, which lets a
        // compiler warn when a new field lacks a label.
        switch (field) {
        case VMSettingsField::name:
            return "the name";
        case VMSettingsField::notes:
            return "notes";
        case VMSettingsField::runsInBackground:
            return "background running";
        case VMSettingsField::cpu:
            return "cores";
        case VMSettingsField::memory:
            return "memory";
        case VMSettingsField::disk:
            return "the disk size";
        case VMSettingsField::displaySize:
            return "the display size";
        case VMSettingsField::hiDPI:
            return "Retina";
        case VMSettingsField::autoResize:
            return "display resizing";
        case VMSettingsField::input:
            return "input devices";
        case VMSettingsField::keyboard:
            return "keyboard mapping";
        case VMSettingsField::soundOutput:
            return "sound";
        case VMSettingsField::soundInput:
            return "the microphone";
        case VMSettingsField::macAddress:
            return "the MAC address";
        case VMSettingsField::clipboard:
            return "clipboard sharing";
        case VMSettingsField::entropy:
            return "the entropy source";
        case VMSettingsField::memoryBalloon:
            return "the memory balloon";
        case VMSettingsField::privateScreenshots:
            return "screenshot privacy";
        }
        return {};
    }

    std::string listText(const std::vector<std::string>& labels)
    {
        if (labels.empty())
            return "these settings";
        std::string text = labels.front();
        // The last label is joined with “and”, earlier ones with a comma. For a, b and c, index 1
        // gives “, b” and index 2, the last, gives “ and c”.
        for (size_t i = 1; i < labels.size(); ++i)
            text += (i + 1 == labels.size() ? " and " : ", ") + labels[i];
        return text;
    }

}

}
