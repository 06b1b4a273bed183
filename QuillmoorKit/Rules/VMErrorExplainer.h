#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::VMErrorExplainer {

// The operation during which an error arose.
enum class Context { start, run, stop, pause, resume, save, restore, install, configure };

// The virtualization framework's error codes that have texts of their own (its published numbers).
enum class Code : int64_t {
    internalError = 1,
    invalidConfiguration = 2,
    invalidState = 3,
    invalidStateTransition = 4,
    invalidDiskImage = 5,
    limitExceeded = 6,
    networkError = 7,
    outOfDiskSpace = 8,
    operationCancelled = 9,
    notSupported = 10,
    save = 11,
    restore = 12,
    restoreImageCatalogLoadFailed = 10001,
    invalidRestoreImageCatalog = 10002,
    noSupportedRestoreImagesInCatalog = 10003,
    restoreImageLoadFailed = 10004,
    invalidRestoreImage = 10005,
    installationRequiresUpdate = 10006,
    installationFailed = 10007,
};

std::optional<Code> codeFromRawValue(int64_t value);

inline constexpr std::string_view frameworkDomain = "VZErrorDomain";
inline constexpr std::string_view cocoaDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view urlDomain = "NSURLErrorDomain";
// Foundation's "file write out of space" code; our engines report ENOSPC with it.
inline constexpr int64_t cocoaOutOfSpaceCode = 640;

// Turns an error with a domain and code into the problem the user reads. `state` matters only for `save`.
VMProblem explain(std::string_view domain, int64_t code, const std::string& underlying, Context context,
    std::optional<GuestOS> guest = std::nullopt, std::optional<VMState> state = std::nullopt);

// "Disk Full" for a disk that filled while `written` was being written: in the words above when it
// is the disk holding the VMs (the one `library` is on), else naming where that disk is mounted.
VMProblem diskFullWriting(
    const std::filesystem::path& written, const std::filesystem::path& library, const std::string& underlying);

// The guest of `vm` held paused because the host's disk holding `folder` is full: which disk, and
// the room it has as this is asked for.
VMProblem heldForRoom(const std::string& vm, const std::filesystem::path& folder);

// The emulator's words for a file it couldn't open ("Could not open 'PATH': REASON", the last
// such in `text`) as ours: the file by its name, where it is and why. None for other text.
std::optional<std::string> fileOpenFailure(std::string_view text);

// The fallback: title and recovery by context, the error's own text as message and detail.
VMProblem genericProblem(Context context, const std::string& underlying);

std::string saveFailureMessage(std::optional<VMState> state);

}
