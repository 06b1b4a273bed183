#pragma once

#include "QuillmoorKit/Control/CLIAppLaunch.h"

#include <filesystem>
#include <functional>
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
    // RemoteMachines.json; no file means no remote machines.
    std::filesystem::path remoteMachines;
    // Runs ssh with these arguments (the program's name not among them); answers the exit status.
    std::function<int(const std::vector<std::string>&)> runSSH;
    // Opens the application in the background when a request finds it not running; unset, the
    // tool only says it isn't running.
    std::function<CLIAppStartResult()> startApplication;
    // Quillmoor's known_hosts file, where ssh keeps each VM's host key; empty, VMs are reached as
    // remote machines are, through the person's own.
    std::filesystem::path knownHosts;
};

// The tool from arguments to exit status: parse, send one request, print the answer.
namespace CLITool {

    // Output goes to `out`, complaints and usage lines to `err`. Returns a CLIExitCode value.
    int run(const std::vector<std::string>& arguments, const CLIToolEnvironment& environment, std::ostream& out,
        std::ostream& err);

    // Replaces this process with /usr/bin/ssh and the arguments, without a shell. Returns only when
    // that fails, after saying why on `err`, with a CLIExitCode value.
    int execSSH(const std::vector<std::string>& arguments, std::ostream& err);

}

}
