#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/InstallSource.h"
#include "QuillmoorKit/Configuration/VMSpec.h"
#include "QuillmoorKit/Provisioning/RecommendedHardware.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One installer ISO of a distribution, for one processor architecture.
struct LinuxRelease {
    std::string version;
    std::string shortVersion;
    CPUArch arch = CPUArch::arm64;
    std::string isoURL;
    std::string checksumURL;
    std::string checksumAlgorithm;
    std::optional<int64_t> sizeBytes;

    bool operator==(const LinuxRelease&) const = default;

    static LinuxRelease fromJson(const Json& json);
    Json toJson() const;
};

struct LinuxDistribution {
    enum class Flavor { desktop, server };

    std::string id;
    std::string name;
    std::string edition;
    Flavor flavor = Flavor::desktop;
    std::string summary;
    std::string tint; // "#RRGGBB"
    std::string monogram;
    RecommendedHardware recommended;
    std::vector<LinuxRelease> releases;

    bool operator==(const LinuxDistribution&) const = default;

    // The first release (of that architecture, when one is given): the one offered by default.
    std::optional<LinuxRelease> defaultRelease(std::optional<CPUArch> arch = std::nullopt) const;
    // The releases a VM of this architecture can boot, in file order.
    std::vector<LinuxRelease> releasesFor(CPUArch arch) const;
    // name + " Server " + shortVersion for the edition "Server", else name + " " + shortVersion.
    std::string title(const LinuxRelease& release) const;
    // A linuxISO source for the release, titled with its full version.
    InstallSource installSource(const LinuxRelease& release) const;
    VMSpec recommendedSpec(CPUArch arch) const;

    static LinuxDistribution fromJson(const Json& json);
    Json toJson() const;
};

std::string_view toString(LinuxDistribution::Flavor flavor);
template <> std::optional<LinuxDistribution::Flavor> fromString<LinuxDistribution::Flavor>(std::string_view text);

// The built-in catalogue of Linux installers.
struct LinuxCatalog {
    int64_t schemaVersion = 1;
    std::vector<LinuxDistribution> distributions;

    bool operator==(const LinuxCatalog&) const = default;

    // The resource "LinuxCatalog.json", decoded strictly; not validated.
    static LinuxCatalog loadBundled();
    static LinuxCatalog decode(std::string_view bytes);
    Json toJson() const;

    // The application's catalogue, loaded once; empty (schema 1) when loading fails.
    static const LinuxCatalog& shared();

    const LinuxDistribution* distribution(std::string_view id) const;

    // "id: message" per problem; empty when sound. Each release is checked against its own architecture.
    std::vector<std::string> validate() const;
};

}
