#pragma once

#include "Platform/Core/InstanceLock.h"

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
    // An instance holds the single-instance lock, but its socket doesn't answer; nothing was started.
    notAnswering,
    // The copy started for the request didn't answer in time, and was ended.
    stoppedUnanswered,
    // It couldn't be found or started, or it ended as it started.
    failed,
};

struct CLIAppStartResult {
    CLIAppStart outcome = CLIAppStart::failed;
    // notAnswering and failed: why, where that is known.
    std::string reason;
    // stoppedUnanswered and failed: the file that holds what the started copy wrote, when it wrote there.
    std::filesystem::path log;

    bool operator==(const CLIAppStartResult&) const = default;
};

// The `quillmoor` tool opening the application in the background when a request finds none running.
namespace CLIAppLaunch {

    // The application's flag for a start that shows no window of its own.
    inline constexpr const char* backgroundFlag = "--background";
    // How long a started application, or one that holds the lock, has to answer on its socket.
    inline constexpr std::chrono::seconds answerTime { 30 };
    // How long an unanswering copy has to end at SIGTERM before it is killed.
    inline constexpr std::chrono::seconds endTime { 5 };

    // A variable of the environment, none when unset or empty.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    Environment processEnvironment();

    // Whether a desktop session answers: the Wayland compositor of WAYLAND_DISPLAY or the X server
    // of DISPLAY accepts a connection.
    bool desktopReachable(const Environment& environment);

    // The application installed beside the tool (both in bin/), or in the build tree (Quillmoor/
    // beside cli/); none when neither is an executable file.
    std::optional<std::filesystem::path> applicationBeside(const std::filesystem::path& tool);

    // Where a started copy's output goes: "Background.log" in the user's Quillmoor cache folder.
    std::filesystem::path defaultLog();

    struct Options {
        std::filesystem::path application;
        std::filesystem::path socket;
        // Where the application starts, so that it holds no folder of the terminal's.
        std::filesystem::path workingFolder;
        std::chrono::milliseconds answerTime = CLIAppLaunch::answerTime;
        std::filesystem::path lockFile = InstanceLock::defaultFile();
        // Replaced at each start; none sends the output to /dev/null.
        std::filesystem::path log = defaultLog();
        std::chrono::milliseconds endTime = CLIAppLaunch::endTime;
        // Asked just before a copy would be started: what to give instead, or none to start it.
        std::function<std::optional<CLIAppStartResult>()> refusal;
    };
    // While an instance holds the lock, starts nothing and waits for its socket, for as long as it
    // holds the lock: one that quits meanwhile leaves the way to a start. Otherwise, where the
    // socket's folder can hold a socket, starts the application in a session of its own with its
    // input on /dev/null and its output in the log, without a shell, and waits until its socket
    // answers, it fails, or the time is up; on a time-out the whole session it made is ended. An
    // application that answers outlives the tool.
    CLIAppStartResult start(const Options& options);

    // What the tool calls when nothing answers: the application beside this program, in this
    // process's desktop session.
    std::function<CLIAppStartResult()> forThisProgram(
        std::filesystem::path socket, std::filesystem::path workingFolder);

}

}
