#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// What the application was asked to open, split as it routes them: "quillmoor" links (any case) in
// the order given, then every file. Anything else (a web address) is ignored.
struct OpenedURLs {
    std::vector<std::string> links;
    std::vector<std::filesystem::path> files;

    bool operator==(const OpenedURLs&) const = default;

    static OpenedURLs route(const std::vector<std::string>& urls);
};

// A command-line argument as a URL: a link or URL stays as it is; anything else is a file path,
// made absolute against `workingFolder` and written as a file URL.
std::string argumentAsURL(const std::string& argument, const std::filesystem::path& workingFolder);

}
