#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm {

// How starting the application for the tool went.
enum class CLIAppStart {
    // Its control socket answers.
    answering,
    // No desktop session answers here, so there is nothing to start it in.
    noDesktop,
    // It couldn't be found or started, or didn't answer in time.
    failed,
};

// The `quillmoor` tool opening the application in the background when a request finds none running.
namespace CLIAppLaunch {

    // The application's flag for a start that shows no window of its own.
    inline constexpr const char* backgroundFlag = "--background";
    // How long a started application has to answer on its socket.
    inline constexpr std::chrono::seconds answerTime { 30 };

    // A variable of the environment, none when unset or empty.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    Environment processEnvironment();

    // Whether a desktop session answers: the Wayland compositor of WAYLAND_DISPLAY or the X server
    // of DISPLAY accepts a connection.
    bool desktopReachable(const Environment& environment);

    // The application installed beside the tool (both in bin/), or in the build tree (Quillmoor/
    // beside cli/); none when neither is an executable file.
    std::optional<std::filesystem::path> applicationBeside(const std::filesystem::path& tool);

    struct Options {
        std::filesystem::path application;
        std::filesystem::path socket;
        // Where the application starts, so that it holds no folder of the terminal's.
        std::filesystem::path workingFolder;
        std::chrono::milliseconds answerTime = CLIAppLaunch::answerTime;
    };
    // Starts the application in a session of its own with its streams on /dev/null, without a
    // shell, and waits until its socket answers, it fails, or the time is up. The application
    // outlives the tool.
    CLIAppStart start(const Options& options);

    // What the tool calls when nothing answers: the application beside this program, in this
    // process's desktop session.
    std::function<CLIAppStart()> forThisProgram(std::filesystem::path socket, std::filesystem::path workingFolder);

}

}
