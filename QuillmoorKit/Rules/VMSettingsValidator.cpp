/*
 * Compares an edited VM configuration with the stored one and collects what changed, what is
 * locked and which messages to show. The review fills changedFields and lockedFields first, since
 * the later steps read them, then runs its checks in a fixed order that is also the order of the
 * messages. The checks look at the whole edited configuration, not just at changed fields;
 * errors() narrows the result afterwards, and canApply builds on that. The hashes at the end cover
 * the same members as the defaulted comparisons.
 */
#include "QuillmoorKit/Rules/VMSettingsValidator.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMSettingsLimits.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include <algorithm>
#include <functional>

namespace qm {

// Keeps the order of messages. An error on an untouched field stays in messages but is left out
// here, so a bad MAC address that was already stored doesn't stop a clipboard change from being
// applied.
std::vector<VMSettingsMessage> VMSettingsReview::errors() const
{
    std::vector<VMSettingsMessage> found;
    for (const auto& message : messages) {
        if (message.severity == VMSettingsMessage::Severity::error
            && std::find(changedFields.begin(), changedFields.end(), message.field) != changedFields.end())
            found.push_back(message);
    }
    return found;
}

// Unlike errors(), this takes any severity and doesn't ask whether the field changed.
std::vector<VMSettingsMessage> VMSettingsReview::fieldMessages(VMSettingsField field) const
{
    std::vector<VMSettingsMessage> found;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(found),
        [&](const VMSettingsMessage& message) { return message.field == field; });
    return found;
}

namespace VMSettingsValidator {

    namespace {

        using Field = VMSettingsField;
        using Severity = VMSettingsMessage::Severity;

        // Turns the kind of a spec issue into the field its message is shown under; several kinds
        // share a field.
        Field fieldOf(const VMSpec::Issue& issue)
        {
            switch (issue.kind) {
            case VMSpec::Issue::Kind::moreCPUsThanHost:
            case VMSpec::Issue::Kind::noCPUs:
                return Field::cpu;
            case VMSpec::Issue::Kind::tooLittleMemory:
            case VMSpec::Issue::Kind::tooMuchMemory:
                return Field::memory;
            case VMSpec::Issue::Kind::diskTooSmall:
            case VMSpec::Issue::Kind::lowFreeSpace:
                return Field::disk;
            }
            return Field::cpu;
        }

    }

    VMSettingsReview review(const VMConfig& old, const VMConfig& edited, const VMSettingsContext& context)
    {
        VMSettingsReview result;
        for (auto field : allVMSettingsFields) {
            if (VMSettingsFields::differs(field, old, edited))
                result.changedFields.push_back(field);
        }
        // Filled for an active VM whether or not anything changed. For an inactive one the set
        // stays empty, which turns off the "Shut down to change." step below.
        if (context.isActive) {
            for (auto field : allVMSettingsFields) {
                if (isLockedWhileRunning(field))
                    result.lockedFields.insert(field);
            }
        }
        auto add = [&](Field field, Severity severity, std::string text) {
            result.messages.push_back({ field, severity, std::move(text) });
        };

        auto name = Text::trimmed(edited.spec.name);
        if (name.empty())
            add(Field::name, Severity::error, "Enter a name.");

        int64_t oldDisk = old.spec.diskGB;
        int64_t newDisk = edited.spec.diskGB;
        // A disk that can only grow needs at least its size now: of the two least sizes, only the
        // larger is said, so that the size named is one that is accepted.
        bool shrinks = newDisk < oldDisk;
        // Compares the guest's minimum with the old size, not the new one. With a minimum of 16
        // GB, shrinking 8 to 4 makes it true and the guest's minimum is the size named; shrinking
        // 64 to 10 makes it false and 64 GB is named.
        bool belowGuestMinimum = VMSpecLimits::minimumDiskGB(edited.spec.guest) > oldDisk;

        auto issues = VMSpecLimits::issues(edited.spec, context.hostCPUs, context.hostMemoryMB);
        // Appended last, so a free space warning follows the other spec issues.
        if (auto space = VMSpecLimits::freeSpaceIssue(edited.spec, context.freeDiskGB))
            issues.push_back(*space);
        for (const auto& issue : issues) {
            if (shrinks && !belowGuestMinimum && issue.kind == VMSpec::Issue::Kind::diskTooSmall)
                continue;
            add(fieldOf(issue), issue.isBlocking() ? Severity::error : Severity::warning, VMSpecLimits::message(issue));
        }

        if (shrinks) {
            if (!belowGuestMinimum)
                add(Field::disk, Severity::error, "Disks can only grow. It is " + std::to_string(oldDisk) + " GB now.");
        } else if (newDisk > oldDisk) {
            // Compared as growth = new − old; a difference beyond 64 bits is more than any free space.
            int64_t growth;
            // On overflow growth holds a wrapped value, so huge has to be tested before the
            // comparison below. Unknown free space gives no warning.
            bool huge = __builtin_sub_overflow(newDisk, oldDisk, &growth);
            if (context.freeDiskGB && (huge || *context.freeDiskGB < growth))
                add(Field::disk, Severity::warning,
                    "Only " + std::to_string(*context.freeDiskGB)
                        + " GB free on this disk, so it can't fill all of it.");
            add(Field::disk, Severity::note, "Then extend the partition inside the VM to use the new space.");
            // Set for any growth, even one that also has an error: 8 to 12 GB is recorded although
            // the guest needs 16.
            result.diskGrowth = DiskGrowth { oldDisk, newDisk };
        }

        const auto& display = edited.display;
        // Either side can fail a limit, and both limits are themselves allowed. Because of the
        // else, a size of 100 by 9000 reports only the minimum.
        if (display.widthPixels < DisplaySettings::minimumWidth
            || display.heightPixels < DisplaySettings::minimumHeight)
            add(Field::displaySize, Severity::error, "Use at least 640 \u00D7 480.");
        else if (display.widthPixels > VMSettingsLimits::maxDisplayPixels
            || display.heightPixels > VMSettingsLimits::maxDisplayPixels)
            add(Field::displaySize, Severity::error, "Use at most 8192 pixels per side.");

        // Only switching the input on gives the note; leaving it on or switching it off doesn't.
        if (edited.sound.input && !old.sound.input)
            add(Field::soundInput, Severity::note, "macOS asks for microphone access the first time the VM starts.");

        auto address = MACAddress::parse(edited.network.macAddress);
        if (!address)
            add(Field::macAddress, Severity::error, "Enter an address like 5a:3c:41:0e:92:7b.");
        else if (!address->isUnicast())
            add(Field::macAddress, Severity::error, "Use a unicast address (the first byte must be even).");

        // Runs after the other checks, so these errors come last, in field order. A field can then
        // carry two errors, such as an empty name on an active VM.
        for (auto field : result.changedFields) {
            if (result.lockedFields.contains(field))
                add(field, Severity::error, "Shut down to change.");
        }

        result.discardsSavedState = context.hasSavedState
            && std::any_of(result.changedFields.begin(), result.changedFields.end(),
                [](Field field) { return discardsSavedState(field); });
        // Holds the trimmed name, and is set even when the name is locked; canApply is what stops
        // such a rename.
        if (!name.empty()
            && std::find(result.changedFields.begin(), result.changedFields.end(), Field::name)
                != result.changedFields.end())
            result.newName = name;
        return result;
    }

}

}

size_t std::hash<qm::VMSettingsContext>::operator()(const qm::VMSettingsContext& context) const noexcept
{
    size_t h = std::hash<int64_t>()(context.hostCPUs);
    h = h * 31 + std::hash<int64_t>()(context.hostMemoryMB);
    // The + 1 keeps 0 GB free apart from unknown free space where std::hash returns an integer
    // unchanged.
    h = h * 31 + (context.freeDiskGB ? std::hash<int64_t>()(*context.freeDiskGB) + 1 : 0);
    // Multiplying by 4 frees the two lowest bits for the flags: active adds 2, a saved state adds
    // 1, both add 3.
    return h * 4 + (context.isActive ? 2 : 0) + (context.hasSavedState ? 1 : 0);
}

size_t std::hash<qm::VMSettingsMessage>::operator()(const qm::VMSettingsMessage& message) const noexcept
{
    size_t h = std::hash<int>()(static_cast<int>(message.field));
    h = h * 31 + static_cast<size_t>(message.severity);
    return h * 31 + std::hash<std::string>()(message.text);
}
