/*
 * Turns a failure's domain, code and context into the title, message and recovery a user reads.
 * Explaining runs as a chain in which the first match wins: a file the emulator couldn't open,
 * then the restore context, then the framework's codes, then download errors, then Cocoa's
 * out-of-space code, and last a generic text by context. The order carries meaning, since an
 * earlier step hides what a later one would say. The two functions for full disks stand apart from
 * that chain and ask the file system itself, so their answers depend on what is mounted when they
 * are called.
 */
#include "QuillmoorKit/Rules/VMErrorExplainer.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <sys/stat.h>

namespace qm::VMErrorExplainer {

namespace {

    using Recovery = VMProblem::Recovery;

    // Compares as numbers, so a raw code that has no enumerator can be tested without first being
    // turned into a Code.
    bool isCode(int64_t value, Code code)
    {
        return value == static_cast<int64_t>(code);
    }

    VMProblem diskFull(const std::string& underlying)
    {
        return VMProblem("Disk Full", "The disk holding your VMs is full. Free some space, then try again.",
            Recovery::retry(), underlying);
    }

    // The nearest folder at or above `path` that exists, and its device.
    std::optional<std::pair<std::filesystem::path, dev_t>> existingAbove(std::filesystem::path path)
    {
        // Climbing with parent_path works on the text alone, so "." and ".." have to be folded
        // away first. With /a/b/c where only /a exists, the loop tries /a/b/c, /a/b and then /a.
        // Any failure of stat moves it up, not just a missing folder.
        path = path.lexically_normal();
        for (;;) {
            struct stat info { };
            if (::stat(path.c_str(), &info) == 0)
                return std::pair { path, info.st_dev };
            // The root has no relative part, so the climb ends here instead of asking for the
            // root's parent forever.
            if (!path.has_relative_path())
                return std::nullopt;
            path = path.parent_path();
        }
    }

    // Where the file system holding `folder` is mounted: the last folder up on the same device.
    std::filesystem::path mountPoint(std::filesystem::path folder, dev_t device)
    {
        // `device` must be the one `folder` itself is on. For /mnt/usb/out on a disk mounted at
        // /mnt/usb, the parent /mnt/usb matches and is taken, /mnt has another device, and
        // /mnt/usb is returned. A parent that can't be read ends the climb too.
        while (folder.has_relative_path()) {
            struct stat info { };
            auto parent = folder.parent_path();
            if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device)
                break;
            folder = parent;
        }
        return folder;
    }

    // A framework code's own problem, or none when it falls back to the generic one.
    std::optional<VMProblem> frameworkProblem(
        Code code, const std::string& underlying, std::optional<GuestOS> guest, std::optional<VMState> state)
    {
        switch (code) {
        case Code::internalError:
        case Code::invalidState:
        case Code::invalidStateTransition:
        case Code::networkError:
            return std::nullopt;
        case Code::invalidConfiguration:
            return VMProblem("These Settings Won't Work",
                "This computer can't run the VM with its current settings. Lower its cores or memory.",
                Recovery::none(), underlying);
        case Code::invalidDiskImage:
            return VMProblem("The Disk Can't Be Opened", "Disk.img is damaged or in use by another app.",
                Recovery::none(), underlying);
        case Code::limitExceeded:
            // An unknown guest is treated as macOS; only a guest known to be another system gets
            // the general text below.
            if (!guest || *guest == GuestOS::macOS) {
                // `auto` makes a copy here. tooManyMacVMs hands out one shared object, and setting
                // the underlying text on that would leak this error into later uses.
                auto problem = VMProblem::tooManyMacVMs();
                problem.setUnderlying(underlying);
                return problem;
            }
            return VMProblem("Too Many VMs Running",
                "This computer can't start another VM right now. Shut one down, then try again.", Recovery::none(),
                underlying);
        case Code::outOfDiskSpace:
            return diskFull(underlying);
        case Code::operationCancelled:
            return VMProblem("Canceled", "The operation was canceled.", Recovery::none(), underlying);
        case Code::notSupported:
            return VMProblem("Not Supported on This Computer", "This computer or its Linux version can't do that.",
                Recovery::none(), underlying);
        case Code::save:
            return VMProblem("Couldn't Suspend", saveFailureMessage(state), Recovery::retry(), underlying);
        // Reached only outside the restore context, because explain answers code 12 there with its
        // own text before it gets here.
        case Code::restore:
            return VMProblem("Couldn't Resume Saved State",
                "The saved state doesn't match this VM any more. Discard it to start fresh.",
                Recovery::discardSavedState(), underlying);
        case Code::restoreImageCatalogLoadFailed:
        case Code::invalidRestoreImageCatalog:
            return VMProblem("Can't Reach Apple",
                "The list of macOS versions couldn't be loaded. Check your internet connection.", Recovery::retry(),
                underlying);
        case Code::noSupportedRestoreImagesInCatalog:
        case Code::installationRequiresUpdate: {
            // No version is known from the error alone, so the title speaks of "This macOS"
            // without a number.
            auto problem = VMProblem::guestMacOSTooNew(std::nullopt);
            problem.setUnderlying(underlying);
            return problem;
        }
        case Code::restoreImageLoadFailed:
        case Code::invalidRestoreImage:
            return VMProblem("The Restore Image Is Damaged",
                "Delete the downloaded image and download it again, or choose another file.", Recovery::retry(),
                underlying);
        case Code::installationFailed:
            return VMProblem("Installation Failed",
                "macOS couldn't be installed. You can retry with the downloaded image.", Recovery::retry(), underlying);
        }
        // The switch has no default, so a Code value without an enumerator ends here and gets the
        // generic problem.
        return std::nullopt;
    }

}

VMProblem diskFullWriting(
    const std::filesystem::path& written, const std::filesystem::path& library, const std::string& underlying)
{
    // The file being written may not exist yet, so the search starts at its folder. Both paths are
    // made absolute because the climb needs a root to end at.
    auto full = existingAbove(std::filesystem::absolute(written).parent_path());
    auto vms = existingAbove(std::filesystem::absolute(library));
    // Devices are compared, not paths: two distant folders on one file system count as the same
    // disk. If the written side can't be placed there is nothing to name, so the usual text is
    // used; if only the library can't be placed, the other disk is still named.
    if (!full || (vms && vms->second == full->second))
        return diskFull(underlying);
    return VMProblem("Disk Full",
        "The disk at \u201C" + mountPoint(full->first, full->second).string()
            + "\u201D is full. Free some space there, then try again.",
        Recovery::retry(), underlying);
}

VMProblem heldForRoom(const std::string& vm, const std::filesystem::path& folder)
{
    // Passing an error code keeps a failed query from throwing; the message then simply leaves out
    // the free space.
    std::error_code unknown;
    auto room = std::filesystem::space(folder, unknown);
    std::string free = unknown ? "" : " (" + VMFormat::bytes(int64_t(room.available)) + " free)";
    return VMProblem("Disk Full",
        "The disk holding \u201C" + folder.string() + "\u201D is full" + free + ", so \u201C" + vm
            + "\u201D is paused where it was. Free some space there: it goes on by itself once there is room.");
}

std::optional<Code> codeFromRawValue(int64_t value)
{
    // These ranges must cover exactly the enumerators of Code. The cast accepts any number, so
    // this check alone turns away 13 or 10008, and a new code outside the ranges needs them
    // widened.
    if ((value >= 1 && value <= 12) || (value >= 10001 && value <= 10007))
        return static_cast<Code>(value);
    return std::nullopt;
}

std::optional<std::string> fileOpenFailure(std::string_view text)
{
    constexpr std::string_view lead = "Could not open '";
    auto at = text.rfind(lead);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = text.substr(at + lead.size());
    // Only the rest of that line counts. Without a line break, find gives npos and the whole rest
    // is kept.
    rest = rest.substr(0, rest.find('\n'));
    // The reason is the emulator's last clause; a path may hold anything, a quote and a colon too.
    auto close = rest.rfind("': ");
    // A match at 0 means nothing stood between the quotes, so there is no file to name.
    if (close == std::string_view::npos || close == 0)
        return std::nullopt;
    std::filesystem::path path(std::string(rest.substr(0, close)));
    // "Permission denied" reads as a clause of ours.
    auto reason = VMFormat::clause(std::string(Text::trimmed(rest.substr(close + 3), " .\r\t")));
    if (reason.empty())
        return std::nullopt;
    // A path ending in a slash has no file name, so the whole path stands in for it.
    auto name = path.filename().empty() ? path.string() : path.filename().string();
    return "\u201C" + name + "\u201D couldn't be opened: " + reason + ". It is at \u201C" + path.string() + "\u201D.";
}

VMProblem explain(std::string_view domain, int64_t code, const std::string& underlying, Context context,
    std::optional<GuestOS> guest, std::optional<VMState> state)
{
    // A file the emulator couldn't open is named, whatever the engine's error around it; it says
    // nothing against a saved state either, so none is offered for discarding.
    if (auto opening = fileOpenFailure(underlying)) {
        auto problem = genericProblem(context, underlying);
        // Only the message is replaced; title and recovery still follow the context, and the full
        // text stays as the detail.
        problem.setMessage(*opening);
        return problem;
    }
    bool isFramework = domain == frameworkDomain;
    bool isCocoaOutOfSpace = domain == cocoaDomain && code == cocoaOutOfSpaceCode;

    // A failed restore offers to discard the saved state, unless the cause is one the user can fix otherwise.
    if (context == Context::restore) {
        // The codes listed here have a text of their own further down that tells the user more.
        // Code 8 goes on to "Disk Full", while code 1 stops here and offers to discard.
        bool goesOn = isCocoaOutOfSpace
            || (isFramework
                && (isCode(code, Code::invalidDiskImage) || isCode(code, Code::limitExceeded)
                    || isCode(code, Code::outOfDiskSpace) || isCode(code, Code::operationCancelled)));
        if (!goesOn)
            return VMProblem("Couldn't Resume Saved State",
                "The suspended state couldn't be restored. Try again, or discard it and start fresh. Starting fresh "
                "loses whatever was open in the VM when it was suspended.",
                Recovery::discardSavedState(), underlying);
    }

    if (isFramework) {
        // Both an unnamed number such as 13 and a named code without its own text fall through to
        // the generic problem.
        if (auto known = codeFromRawValue(code)) {
            if (auto problem = frameworkProblem(*known, underlying, guest, state))
                return *problem;
        }
        return genericProblem(context, underlying);
    }
    // The code isn't looked at: outside the restore context every error of this domain reads as an
    // interrupted download.
    if (domain == urlDomain)
        return VMProblem("Download Interrupted",
            "Check your internet connection. The download picks up where it stopped.", Recovery::retry(), underlying);
    if (isCocoaOutOfSpace)
        return diskFull(underlying);
    return genericProblem(context, underlying);
}

VMProblem genericProblem(Context context, const std::string& underlying)
{
    auto problem = [&](const char* title, Recovery recovery = Recovery::none()) {
        // The error's own text serves twice, as the message and as the detail behind it.
        return VMProblem(title, underlying, std::move(recovery), underlying);
    };
    switch (context) {
    case Context::start:
        return problem("Couldn't Start");
    case Context::run:
        return problem("The VM Stopped Unexpectedly");
    case Context::stop:
        return problem("Couldn't Shut Down");
    case Context::pause:
        return problem("Couldn't Pause");
    case Context::resume:
        return problem("Couldn't Resume");
    case Context::save:
        return problem("Couldn't Suspend");
    case Context::restore:
        return problem("Couldn't Resume Saved State");
    case Context::install:
        return problem("Installation Failed", Recovery::retry());
    case Context::configure:
        return problem("These Settings Won't Work");
    }
    return problem("Couldn't Start");
}

std::string saveFailureMessage(std::optional<VMState> state)
{
    // An absent state equals none of the values tested, so it ends in the "still running" text.
    if (state == VMState::stopped || state == VMState::error)
        return "The VM's state couldn't be saved.";
    if (state == VMState::paused)
        return "The VM's state couldn't be saved. It is still paused.";
    return "The VM's state couldn't be saved. It is still running.";
}

}
