#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Provisioning/PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>

// What the four planners share beyond the public helpers of VMImporter.
namespace qm::ImportSupport {

// The bundle folder's last path component without its extension.
std::string bundleName(const std::filesystem::path& bundle);
// “name” with typographic quotes.
std::string quotedName(const std::string& name);

// Follows the quoted name of a macOS guest: whatever its processor, it can't run on Linux.
inline constexpr const char* macOSGuestRefusal
    = "is a macOS VM. macOS runs only on a Mac, so Quillmoor can't run it on Linux.";
// A file named by foreign settings, taken inside `folder`: none for an absolute name, a name that
// climbs out through "..", one that leads outside through a symbolic link, or when nothing
// exists there.
std::optional<std::filesystem::path> fileInside(const std::filesystem::path& folder, const std::string& name);
// Whether the path is an existing regular file once symbolic links are followed.
bool isRegularFile(const std::filesystem::path& path);
// A new imported VM's settings before the planner fills in what it read.
VMConfig newConfig(std::string name, GuestOS guest, CPUArch arch, Date createdAt);
// The value as a dictionary; an empty one when it is missing or of another kind.
const PropertyList& dictionaryOf(const PropertyList* value);
// The dictionaries of a list value, others dropped; none when it is no list.
std::optional<std::vector<const PropertyList*>> dictionaries(const PropertyList& parent, std::string_view key);
// The first dictionary of a list value; null when there is none.
const PropertyList* firstEntry(const PropertyList& parent, std::string_view key);

// The keys under which a foreign display entry keeps its size and behaviour.
struct DisplayKeys {
    const char* width;
    const char* height;
    const char* pixelsPerInch;
    const char* autoResize;
};
// The guest's suggested display, with the entry's size where it gives one of at least 640 × 480.
DisplaySettings displayFrom(const PropertyList* entry, GuestOS guest, const DisplayKeys& keys);

}
