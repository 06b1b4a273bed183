#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

// Value readers for the tool's options.
namespace CLIValue {

    // "on", "yes", "true", "1", "enable(d)" and their opposites, after trimming spaces and tabs, any case.
    std::optional<bool> boolean(std::string_view text);
    // Fails with CLIUsageError "Use on or off for “<option>”." under the topic.
    bool onOff(const std::string& option, std::string_view text, const std::string& topic);
    // "1920x1080", "1920×1080", "1920 X 1080": width and height, both above zero.
    std::optional<std::pair<int64_t, int64_t>> displaySize(std::string_view text);

}

// Paths of archive files as the user types them.
namespace CLIArchivePath {

    // "~" and "~/..." against the home folder, relative paths against the working folder, then
    // "." and ".." resolved.
    std::string resolve(const std::string& path, const std::string& workingFolder, const std::string& homeFolder);

    // The archive file to write: inside an existing folder, named after the VM (made fit for a file
    // name); otherwise the path with ".quillmoorarchive" added unless it already has that extension.
    std::string archiveURL(const std::string& path, const std::string& vmName, bool pathIsExistingFolder);
    inline std::string destination(const std::string& path, const std::string& vmName, bool pathIsExistingFolder)
    {
        return archiveURL(path, vmName, pathIsExistingFolder);
    }

}

}
