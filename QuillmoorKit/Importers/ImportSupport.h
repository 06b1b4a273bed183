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
// Trims spaces, tabs and line breaks.
std::string trimmed(std::string_view text);

}
