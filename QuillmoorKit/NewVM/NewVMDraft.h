#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Configuration/DisplaySettings.h"
#include "QuillmoorKit/Configuration/InstallSource.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Configuration/VMSpec.h"
#include "QuillmoorKit/Rules/HostInfo.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// The VM the new-VM assistant describes, step by step, until it is created.
struct NewVMDraft {
    enum class Step { guest, source, configure };

    // The screen a draft's display is suggested for before the assistant knows the real one.
    static constexpr double draftScreenWidth = 1504, draftScreenHeight = 976, draftScreenScale = 2.0;

    Step step = Step::guest;
    std::optional<GuestOS> guest;
    std::optional<InstallSource> source;
    VMSpec spec;
    DisplaySettings display;
    SoundSettings sound { true, false };
    std::string macAddress;
    bool rosetta = false;
    std::optional<std::string> osVersion;
    bool nameEdited = false;
    // The names already on the shelf: a suggested name steers clear of them the way the library's
    // folders do ("Debian 13 2").
    std::set<std::string> takenNames;
    std::string otherSymbol = "cpu";
    HostInfo host;
    std::optional<int64_t> freeDiskGB;

    bool operator==(const NewVMDraft&) const = default;

    NewVMDraft() = default;
    NewVMDraft(HostInfo host, std::optional<int64_t> freeDiskGB, std::optional<GuestOS> guest = std::nullopt);

    // Takes a guest and moves to the installer step; another guest than before starts afresh.
    void selectGuest(GuestOS guest);
    // The installer, the name it suggests unless the user named the VM, and its hardware fitted to
    // the host. Nothing happens before a guest is chosen.
    void applySource(InstallSource source, const std::string& suggestedName, const std::optional<VMSpec>& hardware,
        std::optional<std::string> osVersion);
    void clearSource();

    bool isStepComplete() const;
    // The host checks of the hardware suggestion, then a low free space warning.
    std::vector<VMSpec::Issue> issues() const;
    std::pair<int64_t, int64_t> memoryBounds() const;
    std::pair<int64_t, int64_t> diskBounds() const;

    // The configuration to create, with its pending install; none without a guest or a source.
    std::optional<VMConfig> makeConfig(Date createdAt) const;

private:
    VMSpec fitted(const VMSpec& spec) const;
};

}
