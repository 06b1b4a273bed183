#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm {

// A program to start: its executable and its arguments, passed as they are (no shell, no quoting).
struct QEMULaunchPlan {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // The launcher lets the program believe it dropped its supplementary groups where the kernel
    // won't let it (a user namespace of an ordinary user).
    bool keepsGroups = false;

    // Starts `launcher`, which in turn starts this plan's program for the parent process.
    QEMULaunchPlan viaLauncher(const std::filesystem::path& launcher, pid_t parent) const;
    // The words of an argv: the executable, then the arguments.
    std::vector<std::string> commandLine() const;

    bool operator==(const QEMULaunchPlan&) const = default;
};

}
