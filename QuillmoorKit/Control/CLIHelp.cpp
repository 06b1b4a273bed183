/*
 * Holds the command and exit status tables and builds the tool's help from them. text() lays out
 * the full help in two passes over the topics, first to find the summaries' column and then to
 * print, while usage() looks up the line for one command. Both read the same table, so a changed
 * usage line shows in both places.
 */
#include "QuillmoorKit/Control/CLIHelp.h"

#include "Platform/Text/Text.h"

namespace qm::CLIHelp {

// Help prints the topics in this order, and usage() finds them by the first field. The size in the
// type has to change along with the rows.
const std::array<Topic, 16> topics { {
    { "list", "quillmoor list [--json]", "List VMs, their state, and remote machines" },
    { "start", "quillmoor start NAME [--headless] [--disposable]", "Start or resume a VM" },
    { "stop", "quillmoor stop NAME [--force]", "Shut down a VM (--force pulls the plug)" },
    { "suspend", "quillmoor suspend NAME", "Save a VM's state and stop it" },
    { "pause", "quillmoor pause NAME", "Pause a running VM" },
    { "resume", "quillmoor resume NAME", "Resume a paused or suspended VM" },
    { "open", "quillmoor open NAME", "Show a VM's window" },
    // Instant only where the volume shares blocks between files; elsewhere the app warns of a full copy.
    { "clone", "quillmoor clone NAME [NEW_NAME]", "Make a copy (instant where the disk can share blocks)" },
    { "snapshot", "quillmoor snapshot create|list|restore|delete NAME [SNAPSHOT]", "Manage snapshots" },
    { "ip", "quillmoor ip NAME", "Print a VM's IP address" },
    { "ssh", "quillmoor ssh [USER@]NAME [-- [SSH OPTIONS] [COMMAND]]", "Connect to a VM or remote machine with ssh" },
    { "status", "quillmoor status NAME [--json]", "Show one VM's state and hardware" },
    { "set",
        "quillmoor set NAME [--cpus N] [--memory 8G] [--disk 80G] [--display WxH] [--retina on|off] [--resize on|off] "
        "[--clipboard on|off] [--background on|off] [--sound on|off] [--microphone on|off] [--discard-saved-state]",
        "Change a VM's settings" },
    { "export", "quillmoor export NAME PATH", "Save a stopped VM as a .quillmoorarchive" },
    { "import", "quillmoor import PATH",
        "Import a .quillmoorarchive, or a VM from UTM, VirtualBuddy, Fusion or Parallels" },
    { "delete", "quillmoor delete NAME --permanently|--to-trash [--keep-installer]",
        "Delete a stopped VM and everything only it uses, including its downloaded installer" },
} };

// text() lists just these codes, so a new one needs its line here; the help test expects each
// known code exactly once.
const std::array<ExitStatus, 5> exitStatuses { {
    { CLIExitCode::success, "Done" },
    { CLIExitCode::failure, "Quillmoor couldn't do it, or nothing has that name; the reason is printed" },
    { CLIExitCode::usage, "The command line is wrong; the usage is printed" },
    { CLIExitCode::unavailable, "Quillmoor isn't running and couldn't be opened, or it can't be reached" },
    // Sending the request again could do it twice.
    { CLIExitCode::unanswered, "Quillmoor quit before it answered, so it may have done it" },
} };

std::string text()
{
    // The summaries' column follows the longest usage line that fits under the cap; a longer one
    // keeps its line and puts its summary on the next, in the same column.
    size_t width = 0;
    for (const Topic& topic : topics) {
        size_t length = Text::graphemeCount(topic.usage);
        if (length <= usageColumnCap)
            width = std::max(width, length);
    }
    std::string result = "Control Quillmoor virtual machines from the command line.\n\nUsage:\n";
    for (const Topic& topic : topics) {
        result += "  ";
        result += topic.usage;
        size_t length = Text::graphemeCount(topic.usage);
        // Any line within the cap took part in the maximum, so only those over the cap are longer
        // than width. With a width of 48, their summaries start after 2 + 48 + 2 = 52 spaces, the
        // same column as the others.
        if (length > width) {
            result += '\n';
            result.append(2 + width + 2, ' ');
        } else {
            result.append(width + 2 - length, ' ');
        }
        result += topic.summary;
        result += '\n';
    }
    result
        += "\nNAME is a VM's or remote machine's name (case-insensitive; a unique start of it is enough) or its id.\n"
           "Add --json to print machine-readable output. Quillmoor opens in the background if needed.\n"
           "\nExit status:\n";
    for (const ExitStatus& status : exitStatuses) {
        // Number and padding fill four characters together, so "0" gets three spaces and "64" two,
        // and the meanings line up. The subtraction relies on codes of at most four digits.
        auto number = std::to_string(int(status.code));
        result += "  " + number + std::string(4 - number.size(), ' ') + std::string(status.meaning) + "\n";
    }
    result += "quillmoor ssh ends with ssh's own exit status once ssh runs.";
    return result;
}

std::optional<std::string> usage(const std::optional<std::string>& topic)
{
    if (!topic)
        return std::nullopt;
    // "snapshots" is the one second spelling; every other word must match exactly, case included,
    // so "Stop" finds nothing. The view refers to the caller's string, which outlives the loop.
    std::string_view word = *topic == "snapshots" ? std::string_view("snapshot") : std::string_view(*topic);
    for (const Topic& entry : topics) {
        if (entry.word == word)
            return "Usage: " + std::string(entry.usage);
    }
    return std::nullopt;
}

}
