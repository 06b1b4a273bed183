/*
 * Turns what the user typed for the tool's options into checked values. The readers that return an
 * optional give nullopt for text they can't read and leave the message to the caller, while onOff
 * turns that into a usage error. The path functions work on the strings alone, so the caller
 * supplies the working folder, the home folder and whether the path is an existing folder.
 */
#include "QuillmoorKit/Control/CLIValue.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Control/CLIInvocation.h"

#include <charconv>
#include <filesystem>

namespace qm {

namespace CLIValue {

    std::optional<bool> boolean(std::string_view text)
    {
        text = Text::trimmed(text, Text::spacesAndTabs);
        if (text.empty())
            return std::nullopt;
        std::string word = Text::lowercased(text);
        for (const char* yes : { "on", "yes", "true", "1", "enable", "enabled" }) {
            if (word == yes)
                return true;
        }
        for (const char* no : { "off", "no", "false", "0", "disable", "disabled" }) {
            if (word == no)
                return false;
        }
        return std::nullopt;
    }

    bool onOff(const std::string& option, std::string_view text, const std::string& topic)
    {
        auto value = boolean(text);
        if (!value)
            throw CLIUsageError("Use on or off for “" + option + "”.", topic);
        return *value;
    }

    std::optional<std::pair<int64_t, int64_t>> displaySize(std::string_view input)
    {
        std::string text = Text::lowercased(input);
        // Spaces are dropped wherever they stand, so "19 20x1080" reads as 1920 by 1080. A tab
        // stays in and makes its number fail.
        std::string cleaned;
        for (size_t i = 0; i < text.size(); ++i) {
            // The sign takes two bytes in UTF-8, so two are compared and the extra step skips the
            // second.
            if (text.compare(i, 2, "×") == 0) {
                cleaned += 'x';
                ++i;
            } else if (text[i] != ' ') {
                cleaned += text[i];
            }
        }
        // Exactly one separator is accepted: "1920" and "1x2x3" both give nullopt.
        size_t x = cleaned.find('x');
        if (x == std::string::npos || cleaned.find('x', x + 1) != std::string::npos)
            return std::nullopt;
        auto read = [](std::string_view part) -> std::optional<int64_t> {
            // from_chars takes a minus sign but no plus, so one plus is dropped first.
            if (!part.empty() && part.front() == '+')
                part.remove_prefix(1);
            int64_t value = 0;
            auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            // The whole part must be consumed, or "1080p" would pass as 1080. A number too large
            // for int64_t sets error.
            if (part.empty() || error != std::errc() || end != part.data() + part.size() || value <= 0)
                return std::nullopt;
            return value;
        };
        auto width = read(std::string_view(cleaned).substr(0, x));
        auto height = read(std::string_view(cleaned).substr(x + 1));
        if (!width || !height)
            return std::nullopt;
        return std::pair { *width, *height };
    }

}

namespace CLIArchivePath {

    std::string resolve(const std::string& typed, const std::string& workingFolder, const std::string& homeFolder)
    {
        std::string path = typed;
        // "~bob/x" isn't expanded and counts as a relative path.
        if (path == "~")
            path = homeFolder;
        else if (path.starts_with("~/"))
            path = homeFolder + path.substr(1);
        if (!path.starts_with("/"))
            path = workingFolder + (workingFolder.ends_with("/") ? "" : "/") + path;
        std::string normal = std::filesystem::path(path).lexically_normal().string();
        // lexically_normal can leave a trailing slash, as when "/a/b/.." becomes "/a/". The root
        // "/" is kept.
        while (normal.size() > 1 && normal.ends_with("/"))
            normal.pop_back();
        return normal;
    }

    std::string archiveURL(const std::string& path, const std::string& vmName, bool pathIsExistingFolder)
    {
        static const std::string extension = "quillmoorarchive";
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.ends_with("/"))
            trimmed.pop_back();
        if (pathIsExistingFolder)
            return (std::filesystem::path(trimmed) / (VMLibrary::sanitizedName(vmName) + "." + extension)).string();
        // "Dev.v2" has the extension ".v2" and so becomes "Dev.v2.quillmoorarchive".
        std::string current = std::filesystem::path(trimmed).extension().string();
        if (Text::lowercased(current) == "." + extension)
            return trimmed;
        return trimmed + "." + extension;
    }

}

}
