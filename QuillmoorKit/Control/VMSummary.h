#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// A failed lookup of a typed VM name among listed VMs; carries the text to show.
class CLIFindFailure : public Error {
public:
    using Error::Error;
    const std::string& message() const noexcept { return text(); }
    bool operator==(const CLIFindFailure& other) const { return text() == other.text(); }
};

// A VM as the control protocol shows it.
struct VMSummary {
    UUID id;
    std::string name;
    // The guest's word: "macOS", "linux", "windows" or "other".
    std::string os;
    std::optional<std::string> osVersion;
    // One of the state words (see stateWord).
    std::string state;
    int64_t cpus = 0;
    int64_t memoryMB = 0;
    int64_t diskGB = 0;
    // The disks' size as the guest sees them, read from their files as the inspector does; absent
    // where the application didn't send it.
    std::optional<int64_t> diskBytes;
    std::string path;
    // Active and without an open window.
    bool headless = false;
    // The state is that of the VM's throw-away copy, which runs without saving changes while the
    // VM itself is at rest. Sent only when true.
    bool withoutSavingChanges = false;

    // The word in `state` for a library status ("suspending" while saving, "error" when failed).
    static std::string stateWord(const VMStatus& status);
    // The state as the tool's list shows it: "running without saving changes" for a copy's run.
    static std::string stateText(const VMSummary& summary);

    Json toJson() const;
    // Every member but osVersion is required. Fails with DecodingError.
    static VMSummary fromJson(const Json& object);

    // The summary a typed name means: by VMMatcher over id, name and the bundle folder's name.
    // Fails with CLIFindFailure.
    static VMSummary find(const std::string& typedName, const std::vector<VMSummary>& summaries);
    // The disk size in the units every other size is shown in.
    static std::string diskText(const VMSummary& summary);
    // Labelled rows ("Name:", "State:", ...), rows with empty values left out.
    static std::string detailsText(const VMSummary& summary);
    // Pretty JSON with the protocol's settings.
    static std::string jsonText(const VMSummary& summary);

    bool operator==(const VMSummary&) const = default;
};

// "macOS", "Linux", "Windows", "Other" for the guest words; any other word unchanged.
std::string systemWord(const std::string& os);

}
