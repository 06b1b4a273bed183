#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What the assistant reads from the file name of an Other guest's installer.
namespace OtherGuest {
    // "iso", "img".
    const std::vector<std::string>& installerExtensions();
    // Whether the name points to a processor other than the one VMs of this host run.
    bool looksForeign(std::string_view fileName, CPUArch hostArch = CPUArch::arm64);
    // A system and version recognised in the name ("FreeBSD 14.1", "OpenBSD 7.6").
    std::optional<std::string> suggestedName(std::string_view fileName);
    // The new VM's name for an installer: the system recognised in its name, else the name itself
    // without its extension ("ReactOS-0.4.15-release"); "Other" only for a name with nothing left.
    std::string vmName(std::string_view fileName);
}

// An Other guest's installer: a local file or an https link. Both are kept when the choice moves.
struct OtherGuestSource {
    enum class Choice { file, url };
    std::optional<Choice> choice;
    std::optional<std::string> file;
    std::optional<std::string> url;

    bool operator==(const OtherGuestSource&) const = default;

    // The chosen installer's last path component.
    std::optional<std::string> fileName() const;
};

// An https link with a host: what a typed installer address must be. Trims white space first.
std::optional<std::string> acceptedHTTPSLink(std::string_view text, bool needsFileName);

}
