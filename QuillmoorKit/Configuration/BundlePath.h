#pragma once

#include <filesystem>
#include <string_view>

namespace qm::BundlePath {

// A plain file name: not empty, not "." or "..", no "/" or NUL, under 256 UTF-8 bytes.
// No file-system access.
bool isSafeFileName(std::string_view name);

// Whether `candidate` is `folder` or lies inside it, after both are made absolute, standardised
// and their symbolic links resolved (as far as they exist).
bool isInside(const std::filesystem::path& candidate, const std::filesystem::path& folder);

// The same path made absolute, standardised and resolved through existing symbolic links.
std::filesystem::path resolved(const std::filesystem::path& path);

}
