#pragma once

#include "Platform/Crypto/CancellationError.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::FileDigest {

enum class Algorithm { sha256, sha512 };

std::string_view toString(Algorithm algorithm);
std::optional<Algorithm> algorithmFromString(std::string_view text);

// Lowercase hex digest of a file, streamed in 4 MiB chunks with progress after each; a false answer
// ends it with CancellationError, open and read failures are FileError.
std::string compute(const std::filesystem::path& file, Algorithm algorithm, const ProgressFunction& progress = {});

}
