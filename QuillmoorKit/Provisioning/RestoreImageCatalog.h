#pragma once

#include "QuillmoorKit/Configuration/OSVersion.h"
#include "QuillmoorKit/Provisioning/PropertyList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One macOS restore image (.ipsw), identified by its build.
struct RestoreImage {
    OSVersion version;
    std::string build;
    std::string url;
    std::optional<int64_t> sizeBytes;
    std::optional<std::string> releaseDate;

    bool operator==(const RestoreImage&) const = default;

    // "macOS 15.1"
    std::string title() const;
    // "Sequoia" and friends, by major version.
    std::optional<std::string> marketingName() const;
    // Newest version first, then the greater build; stable.
    static void sortNewestFirst(std::vector<RestoreImage>& images);

    static RestoreImage fromJson(const Json& json);
    Json toJson() const;
};

enum class RestoreImageCompatibility { supported, needsNewerHost };

// Only major versions count: an image needs a newer host when its major is above the host's.
RestoreImageCompatibility compatibility(const RestoreImage& image, const OSVersion& hostVersion);

// The built-in list of restore images.
struct RestoreImageCatalog {
    int64_t schemaVersion = 1;
    std::vector<RestoreImage> images;

    bool operator==(const RestoreImageCatalog&) const = default;

    // The resource "RestoreImages.json", decoded strictly.
    static RestoreImageCatalog loadBundled();
    static RestoreImageCatalog decode(std::string_view bytes);
    Json toJson() const;

    // One image per build, newest first: the feed gives version and address, the built-in list the
    // size and date the feed lacks.
    static std::vector<RestoreImage> merged(
        const std::vector<RestoreImage>& feed, const std::vector<RestoreImage>& builtIn);
    // The newest image of each major version, newest first.
    static std::vector<RestoreImage> latestPerMajor(std::vector<RestoreImage> images);
};

// Apple's public restore-image feed, a property list in any of its encodings.
namespace AppleRestoreFeed {
    inline constexpr std::string_view defaultHost = "mesu.apple.com";
    inline constexpr std::string_view path = "/assets/macos/com_apple_macOSIPSW/com_apple_macOSIPSW.xml";

    // "https://" + host + the feed's path; the host is a setting.
    std::string feedURL(std::string_view host = defaultHost);

    // Every "Restore" dictionary at or below a key beginning "VirtualMac" with an https
    // "FirmwareURL", a readable "ProductVersion" and a "BuildVersion"; newest first. A body that is
    // not a property list fails with PropertyListError.
    std::vector<RestoreImage> parse(std::string_view body);
}

}
