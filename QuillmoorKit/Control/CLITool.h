#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qm {

// Where the `quillmoor` tool runs: its socket, the user's folders and its own version.
struct CLIToolEnvironment {
    std::filesystem::path socket;
    std::string workingFolder;
    std::string homeFolder;
    std::string version;
};

// The tool from arguments to exit status: parse, send one request, print the answer.
namespace CLITool {

    // Output goes to `out`, complaints and usage lines to `err`. Returns a CLIExitCode value.
    int run(const std::vector<std::string>& arguments, const CLIToolEnvironment& environment, std::ostream& out,
        std::ostream& err);

}

}
