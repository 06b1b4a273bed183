#pragma once

// Starts peer programs for tests and benchmarks the way the product does: an argument vector, no
// shell, and no descriptor of ours but the three streams handed over. A first word without a
// slash is looked up on PATH.
#include "Platform/Core/FileIO.h"
#include "Platform/Process/ChildProcess.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qm::PeerProgram {

inline bool exists(const std::string& name)
{
    return findProgram(name).has_value();
}

// Throws std::system_error when the program is missing or can't be started.
inline std::shared_ptr<ChildProcess> start(std::vector<std::string> arguments, const SpawnOptions& options = {})
{
    auto program = arguments.empty() ? std::nullopt : findProgram(arguments[0]);
    if (!program)
        throw std::system_error(ENOENT, std::generic_category(), arguments.empty() ? "" : arguments[0]);
    arguments[0] = program->string();
    return ChildProcess::spawn(arguments, options);
}

// The program's exit status once it has ended; -1 when it can't be started.
inline int32_t status(std::vector<std::string> arguments, const SpawnOptions& options = {})
{
    try {
        return start(std::move(arguments), options)->waitForExit();
    } catch (const std::system_error&) {
        return -1;
    }
}

// Starts the commands as a pipeline, each one's standard output the next one's standard input: the
// first reads `options.input`, the last writes `options.output`, and each writes `options.error`.
// Throws std::system_error when one can't be started; those started before then still end.
inline std::vector<std::shared_ptr<ChildProcess>> startPipeline(
    const std::vector<std::vector<std::string>>& commands, const SpawnOptions& options = {})
{
    std::vector<std::shared_ptr<ChildProcess>> processes;
    FileDescriptor previous;
    for (size_t i = 0; i < commands.size(); ++i) {
        SpawnOptions stage = options;
        FileDescriptor readEnd, writeEnd;
        if (i + 1 < commands.size()) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                throw std::system_error(errno, std::generic_category(), "pipe2");
            readEnd.reset(ends[0]);
            writeEnd.reset(ends[1]);
            stage.output = writeEnd.get();
        }
        if (i > 0)
            stage.input = previous.get();
        processes.push_back(start(commands[i], stage));
        previous = std::move(readEnd);
    }
    return processes;
}

struct Output {
    int32_t status = -1; // the last command's, as a shell reports a pipeline's
    std::string text; // standard output only
};

// Runs a pipeline to its end, gathering the last command's standard output (`options.output` is
// not used); none when a command can't be started.
inline std::optional<Output> pipelineOutput(
    const std::vector<std::vector<std::string>>& commands, SpawnOptions options = {})
{
    int ends[2];
    if (commands.empty() || ::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    options.output = writeEnd.get();
    std::vector<std::shared_ptr<ChildProcess>> processes;
    try {
        processes = startPipeline(commands, options);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    writeEnd.reset();
    Output result;
    result.text = readUntilClosed(readEnd.get());
    for (const auto& process : processes)
        result.status = process->waitForExit();
    return result;
}

// Runs the program to its end, gathering its standard output; none when it can't be started.
inline std::optional<Output> output(std::vector<std::string> arguments, const SpawnOptions& options = {})
{
    return pipelineOutput({ std::move(arguments) }, options);
}

struct Result {
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs the program to its end with `input` on its standard input, gathering standard output and
// standard error together; none when it can't be started.
inline std::optional<Result> run(std::vector<std::string> arguments, const std::string& input = {})
{
    auto program = arguments.empty() ? std::nullopt : findProgram(arguments[0]);
    if (!program)
        return std::nullopt;
    arguments[0] = program->string();
    try {
        auto ran = runProgramWithInput(arguments, input);
        return Result { ran.status, std::move(ran.output) };
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// A file opened to hand to a program as a stream; closed on exec in every other child.
inline FileDescriptor openForReading(const std::filesystem::path& path)
{
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}
inline FileDescriptor openForWriting(const std::filesystem::path& path, bool append = false, mode_t mode = 0644)
{
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), mode));
}

}
