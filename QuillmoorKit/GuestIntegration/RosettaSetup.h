#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class RosettaAvailability { notSupported, notInstalled, installed };

// Rosetta for Linux needs an Apple host; this one never has it.
inline constexpr RosettaAvailability hostRosettaAvailability = RosettaAvailability::notSupported;

// Which control a VM's Rosetta setting gets.
struct RosettaControl {
    enum class Kind { needsInstall, hidden, toggle, installing };
    Kind kind = Kind::hidden;
    // The last install error; needsInstall only.
    std::optional<std::string> error;

    static RosettaControl resolve(CPUArch host, GuestOS guest, RosettaAvailability availability, bool installing,
        const std::optional<std::string>& lastError);
    // The line shown with needsInstall; none for the others.
    std::optional<std::string> message() const;

    bool operator==(const RosettaControl&) const = default;
};

// What a user runs in an arm64 Linux guest to mount the shared Rosetta runtime and register it
// with binfmt_misc for x86-64 programs.
namespace RosettaGuestSetup {
    enum class Family { debian, systemd, other };
    inline constexpr Family allFamilies[] { Family::debian, Family::systemd, Family::other };
    std::string_view toString(Family family);
    std::optional<Family> family(std::string_view raw);
    std::string_view title(Family family);
    // By the distribution's package manager: apt is debian, dnf and zypper systemd, apk other.
    Family forDistribution(const std::optional<std::string>& distribution);

    struct Step {
        std::string title;
        // One shell line for the guest.
        std::string command;

        bool operator==(const Step&) const = default;
    };
    std::vector<Step> steps(Family family);

    inline constexpr std::string_view tag = "rosetta";
    inline constexpr std::string_view mountPoint = "/media/rosetta";
    inline constexpr std::string_view runtimePath = "/media/rosetta/rosetta";
    // Escapes as the kernel's parser reads them: each "\x.." is four characters here.
    inline constexpr std::string_view magic
        = R"(\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00)";
    inline constexpr std::string_view mask
        = R"(\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff)";
    // name:type:offset:magic:mask:interpreter:flags for /proc/sys/fs/binfmt_misc/register.
    const std::string& registrationLine();
    inline constexpr std::string_view mountCommand
        = "sudo mkdir -p /media/rosetta && sudo mount -t virtiofs rosetta /media/rosetta";
    inline constexpr std::string_view fstabLine = "rosetta /media/rosetta virtiofs ro,nofail 0 0";
    inline constexpr std::string_view checkCommand = "cat /proc/sys/fs/binfmt_misc/rosetta";
}

}
