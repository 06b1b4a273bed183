#pragma once

// Runs peer tools (isoinfo, openssl, python3, ...) for the tests: argument vectors, no shell, and
// only the tool's own three streams inherited.
#include "Platform/Process/ChildProcess.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qm::PeerTool {

struct Result {
    int status = -1;
    std::string output; // standard output and standard error together
};

inline bool exists(const std::string& tool)
{
    return findProgram(tool).has_value();
}

// Runs argv (its first word found on PATH) with `input` on its standard input; none when it can't
// be started.
inline std::optional<Result> run(std::vector<std::string> argv, const std::string& input = {})
{
    if (argv.empty())
        return std::nullopt;
    auto program = findProgram(argv[0]);
    if (!program)
        return std::nullopt;
    argv[0] = program->string();
    try {
        auto ran = runProgramWithInput(argv, input);
        return Result { ran.status, std::move(ran.output) };
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}
