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

enum class CloudPackageManager { apt, dnf, zypper, apk, pacman };
enum class CloudInitSystem { systemd, openrc };

std::string_view toString(CloudPackageManager manager);
std::string_view toString(CloudInitSystem system);
template <> std::optional<CloudPackageManager> fromString<CloudPackageManager>(std::string_view text);
template <> std::optional<CloudInitSystem> fromString<CloudInitSystem>(std::string_view text);

namespace CloudPackageManagers {
    // Groups ("@x") only for dnf, tasks ("task-x") only for apt, patterns only for zypper; no white space.
    bool isValidPackageName(std::string_view name, CloudPackageManager manager);
}

// A ready-to-boot Linux cloud image. Images of one id may exist once per architecture.
struct CloudImage {
    std::string id;
    std::string distributionID;
    std::string name;
    std::string version;
    std::string shortVersion;
    std::string summary;
    std::string imageURL;
    std::string checksumURL;
    std::optional<int64_t> sizeBytes;
    RecommendedHardware recommended;
    std::string adminGroup;
    std::vector<std::string> guestPackages;
    std::vector<std::string> desktopPackages;
    int64_t desktopMemoryMB = 0;
    bool writesNetworkConfig = false;
    std::optional<CloudPackageManager> packageManager;
    std::optional<CloudInitSystem> initSystem;
    std::optional<std::string> loginShell;
    std::optional<std::string> displayManager;
    // The processor the image runs on; "arch" in the file, arm64 when absent.
    CPUArch arch = CPUArch::arm64;

    bool operator==(const CloudImage&) const = default;

    CloudPackageManager effectivePackageManager() const;
    CloudInitSystem effectiveInitSystem() const;
    std::string effectiveLoginShell() const;

    // name + " " + shortVersion
    std::string title() const;
    VMSpec hardwareSuggestion(CPUArch arch, bool desktop) const;
    // A linuxCloudImage source titled with the full version; the checksum list names the image's file.
    InstallSource installSource() const;

    static CloudImage fromJson(const Json& json);
    Json toJson() const;
};

// A ready-made setup on top of an image.
struct CloudRecipe {
    std::string id;
    std::string imageID;
    std::string name;
    std::string summary;
    std::string symbol;
    std::vector<std::string> packages;
    bool desktop = false;
    std::optional<std::vector<std::string>> userGroups;
    RecommendedHardware recommended;

    bool operator==(const CloudRecipe&) const = default;

    // The image's suggestion for this recipe, renamed, each size raised to the recipe's.
    VMSpec hardwareSuggestion(const CloudImage& image, CPUArch arch) const;

    static CloudRecipe fromJson(const Json& json);
    Json toJson() const;
};

struct CloudImageCatalog {
    int64_t schemaVersion = 1;
    std::vector<CloudImage> images;
    std::optional<std::vector<CloudRecipe>> recipes;

    bool operator==(const CloudImageCatalog&) const = default;

    // The resource "CloudImages.json", decoded strictly; not validated.
    static CloudImageCatalog loadBundled();
    static CloudImageCatalog decode(std::string_view bytes);
    Json toJson() const;

    // The application's catalogue, loaded once; empty (schema 1) when loading fails.
    static const CloudImageCatalog& shared();

    // The first image with this id (of this architecture, when one is given).
    const CloudImage* image(std::string_view id, std::optional<CPUArch> arch = std::nullopt) const;
    const CloudRecipe* recipe(std::string_view id) const;
    // Recipes whose image this catalogue holds (for that architecture, when one is given).
    std::vector<CloudRecipe> availableRecipes(std::optional<CPUArch> arch = std::nullopt) const;

    // "id: message" per problem; empty when sound.
    std::vector<std::string> validate() const;
    std::vector<std::string> validateRecipes() const;
};

}
