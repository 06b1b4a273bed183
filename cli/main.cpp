// The `quillmoor` command-line tool. Everything it knows lives in QuillmoorKit/Control.
#include "Platform/Core/AppFolders.h"
#include "QuillmoorKit/Control/CLITool.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv)
{
    // Sends never raise SIGPIPE; a closed standard output must not kill the tool either.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ignored;
    qm::CLIToolEnvironment environment { qm::ControlSocketPath::resolve(),
        std::filesystem::current_path(ignored).string(), qm::AppFolders::home().string(), QUILLMOOR_VERSION };
    return qm::CLITool::run({ argv + 1, argv + argc }, environment, std::cout, std::cerr);
}
