#pragma once

#include "Platform/Core/Error.h"

#include <filesystem>
#include <string>

namespace qm {

// Why an SSH script couldn't be written; the text is the alert's message.
class TerminalScriptError : public Error {
public:
    using Error::Error;
};

// The self-deleting script a terminal runs to start ssh.
namespace TerminalScript {

    // "#!/bin/sh", the line that removes the script, "clear", the banner printed with printf, then
    // the command as it is; each line ends in a line feed.
    std::string text(const std::string& command, const std::string& message);

    // $XDG_RUNTIME_DIR/quillmoor-ssh while the runtime folder is a private folder of this user,
    // else a fresh private folder quillmoor-ssh-XXXXXX in $TMPDIR or /tmp, made once per run (and
    // again if it goes). Never a path with a space or a shell character, so a terminal that splits
    // its command line again still gets it whole. Throws TerminalScriptError when none can be made.
    std::filesystem::path standardFolder();

    // Makes the folder (0700) or checks the one there: a real folder, not a link, owned by this
    // user; it is made private again if it wasn't. Throws TerminalScriptError.
    void preparePrivateFolder(const std::filesystem::path& folder);

    // Writes a new script (an upper-case UUID with ".command", mode 0700) into the prepared
    // folder and returns its path. Throws TerminalScriptError.
    std::filesystem::path write(
        const std::string& command, const std::string& message, const std::filesystem::path& folder);

}

}
