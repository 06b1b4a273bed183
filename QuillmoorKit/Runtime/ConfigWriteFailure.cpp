/*
 * Turns a file error raised while a VM package's settings are being saved into a sentence on what
 * failed and, for some error codes, one on how to mend it. `of` first checks that the exception is
 * a FileError whose path belongs to the settings write, then builds both sentences from that
 * error's code. Other exceptions give no value, so the caller can tell them apart. `text` joins
 * the parts for display.
 */
#include "QuillmoorKit/Runtime/ConfigWriteFailure.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/ShellWord.h"
#include "QuillmoorKit/Bundles/VMBundle.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // The settings file itself, the temporary file its atomic write makes beside it, or its folder.
    bool isTheConfigsWrite(const fs::path& package, const fs::path& path)
    {
        auto name = path.filename().string();
        auto file = VMBundle(package).config().filename().string();
        // The dot on each side of the name matters: ".Config.json.x1" counts as the temporary
        // file, while a neighbour such as "Config.json.bak" does not.
        if (path.parent_path() == package)
            return name == file || name.starts_with("." + file + ".");
        return path == package;
    }

    std::string reasonOf(int code)
    {
        std::string text = std::strerror(code);
        // The reason follows a colon in mid-sentence, so "Permission denied" becomes "permission
        // denied". A second capital marks an abbreviation, which is left alone.
        if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
            text[0] = char(text[0] - 'A' + 'a');
        return text;
    }

    std::string fixFor(const fs::path& folder, int code)
    {
        switch (code) {
        case EACCES:
        case EPERM: {
            struct stat info { };
            // Only a folder's owner or a privileged user can chmod it, so the command below is not
            // offered when the folder belongs to another account.
            if (::stat(folder.c_str(), &info) == 0 && info.st_uid != ::geteuid())
                return "That folder belongs to another account: its owner or an administrator can let you write "
                       "in it.";
            // Quoted so that a path with spaces pastes as one argument.
            return "Make that folder writable for you: chmod u+w " + Text::shellQuoted(folder.string());
        }
        case EROFS:
            return "The disk holding it is read-only: mount it read-write, or move the VM to a disk that can be "
                   "written.";
        case ENOSPC:
        case EDQUOT:
            return "The disk holding it is full: free some space there.";
        case ENOENT:
        case ENOTDIR:
            return "That folder is no longer there.";
        default:
            // Empty is a valid answer here: `text` skips it.
            return {};
        }
    }

}

std::optional<ConfigWriteFailure> ConfigWriteFailure::of(const fs::path& package, const std::exception& error)
{
    auto* file = dynamic_cast<const FileError*>(&error);
    if (!file || !isTheConfigsWrite(package, file->path()))
        return std::nullopt;
    auto name = VMBundle(package).config().filename().string();
    return ConfigWriteFailure { name + " couldn't be written in \u201C" + package.string()
            + "\u201D: " + reasonOf(file->code()) + ".",
        fixFor(package, file->code()) };
}

std::string ConfigWriteFailure::text(const std::string& middle) const
{
    std::string text = what;
    for (auto* part : { &middle, &fix })
        if (!part->empty())
            text += " " + *part;
    return text;
}

}
