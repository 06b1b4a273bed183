#pragma once

#include "QuillmoorKit/Control/CLIInvocation.h"

#include <set>
#include <string>
#include <vector>

namespace qm {

// Reads the `quillmoor` tool's arguments. Pure: reads no files and talks to nothing.
// Every failure is a CLIUsageError; nothing is partly built.
namespace CLIParser {

    struct ScannedArguments {
        std::string topic;
        std::set<std::string> flags;
        CLIOutputFormat format = CLIOutputFormat::text;
        std::vector<std::string> positionals;
    };

    CLIInvocation parse(const std::vector<std::string>& arguments);

    ScannedArguments scanOptions(
        const std::vector<std::string>& words, const std::string& topic, const std::set<std::string>& allowed);
    // Removes the first positional, trimmed of spaces and tabs; "Name the VM." when none or blank.
    std::string takeVM(ScannedArguments& scanned);
    void rejectExtraArguments(const std::string& topic, const std::vector<std::string>& positionals);

    CLIInvocation parseSnapshot(const std::vector<std::string>& words);
    CLIInvocation parseSSH(const std::vector<std::string>& words);
    CLIInvocation parseDelete(const std::vector<std::string>& words);
    CLIInvocation parseSet(const std::vector<std::string>& words);
    CLIInvocation parseExport(const std::vector<std::string>& words);
    CLIInvocation parseImport(const std::vector<std::string>& words);
    CLIInvocation parseStatus(const std::vector<std::string>& words);

}

}
