#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// Why a package's Config.json couldn't be written, in words that name the file and its folder
// (`what`, a sentence), and what mends it (`fix`: a sentence, or one ending in the command to
// paste, so it goes last; empty where nothing is known to mend it).
struct ConfigWriteFailure {
    std::string what;
    std::string fix;

    // None for a failure that isn't that file's own (a seed disc's, a newer version's document).
    static std::optional<ConfigWriteFailure> of(const std::filesystem::path& package, const std::exception& error);
    // `what`, then `middle` where given, then `fix`.
    std::string text(const std::string& middle = {}) const;
};

}
