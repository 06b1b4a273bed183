// The `quillmoor` command-line tool. Everything it knows lives in QuillmoorKit/Control.
#include "Platform/Core/AppFolders.h"
#include "QuillmoorKit/Control/CLITool.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachineStore.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv)
{
    // Sends never raise SIGPIPE; a closed standard output must not kill the tool either.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ignored;
    auto socket = qm::ControlSocketPath::resolve();
    qm::CLIToolEnvironment environment { socket, std::filesystem::current_path(ignored).string(),
        qm::AppFolders::home().string(), QUILLMOOR_VERSION, qm::RemoteMachineStore::defaultURL(),
        [](const std::vector<std::string>& arguments) {
            std::cout.flush();
            // ssh gets the terminal and the signals as if it had been started directly.
            std::signal(SIGPIPE, SIG_DFL);
            return qm::CLITool::execSSH(arguments, std::cerr);
        },
        qm::CLIAppLaunch::forThisProgram(socket, qm::AppFolders::home()), qm::GuestHostKeys::defaultURL() };
    return qm::CLITool::run({ argv + 1, argv + argc }, environment, std::cout, std::cerr);
}
