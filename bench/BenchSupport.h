#pragma once

// What every benchmark shares: running peer programs, and timing our side against a peer in
// interleaved rounds that alternate which side goes first, reported as speed ratios.
#include "Platform/Core/ArgumentVector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qm::bench {

inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

using Command = std::vector<std::string>;

// Runs `commands` as a pipeline, each one's output into the next one's input, the first reading
// `input` and the last writing `output` ("" for /dev/null); fails the benchmark unless all exit 0.
inline void runPipeline(
    const std::vector<Command>& commands, const std::string& output = "", const std::string& input = "/dev/null")
{
    std::vector<pid_t> pids;
    int previous = -1;
    for (size_t i = 0; i < commands.size(); ++i) {
        const bool last = i + 1 == commands.size();
        int pipeFds[2] = { -1, -1 };
        if (!last)
            require(::pipe2(pipeFds, O_CLOEXEC) == 0, "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (previous >= 0)
            posix_spawn_file_actions_adddup2(&actions, previous, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        if (!last)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        else
            posix_spawn_file_actions_addopen(
                &actions, 1, output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ArgumentVector argv(commands[i]);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        require(spawned == 0, commands[i][0].c_str());
        pids.push_back(pid);
        if (previous >= 0)
            ::close(previous);
        if (!last) {
            ::close(pipeFds[1]);
            previous = pipeFds[0];
        }
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        ::waitpid(pids[i], &status, 0);
        require(WIFEXITED(status) && WEXITSTATUS(status) == 0, commands[i][0].c_str());
    }
}

inline void run(const Command& command, const std::string& output = "")
{
    runPipeline({ command }, output);
}

inline double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct PairResult {
    double oursSeconds = 0; // medians
    double peerSeconds = 0;
    double ratio = 0; // median of the rounds' peer time / our time: above 1, ours is faster
    double lowest = 0, highest = 0; // the spread of the rounds' ratios
};

// Times `ours` against `peer` in `rounds` (at least 7) pairs, alternating which side goes first,
// after one untimed run of each. `prepare` runs untimed before every timed run (removing the
// previous output, say); both sides must do the same work, flushes included.
inline PairResult comparePair(
    int rounds, const std::function<void()>& ours, const std::function<void()>& peer,
    const std::function<void()>& prepare = [] {})
{
    rounds = std::max(rounds, 7);
    prepare();
    ours();
    prepare();
    peer();
    std::vector<double> oursTimes, peerTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        double o = 0, p = 0;
        for (int side = 0; side < 2; ++side) {
            prepare();
            if ((side == 0) == (round % 2 == 0))
                o = secondsOf(ours);
            else
                p = secondsOf(peer);
        }
        oursTimes.push_back(o);
        peerTimes.push_back(p);
        ratios.push_back(p / o);
    }
    PairResult result;
    result.oursSeconds = median(oursTimes);
    result.peerSeconds = median(peerTimes);
    result.ratio = median(ratios);
    result.lowest = *std::min_element(ratios.begin(), ratios.end());
    result.highest = *std::max_element(ratios.begin(), ratios.end());
    return result;
}

// One line: what was compared, both medians (as MB/s when `bytes` is given) and the ratio.
inline void report(const char* what, const char* peerName, const PairResult& r, double bytes = 0, int rounds = 7)
{
    if (bytes > 0)
        std::printf("%-34s ours %8.1f MB/s, %s %8.1f MB/s", what, bytes / r.oursSeconds / 1e6, peerName,
            bytes / r.peerSeconds / 1e6);
    else
        std::printf("%-34s ours %9.3f ms, %s %9.3f ms", what, r.oursSeconds * 1e3, peerName, r.peerSeconds * 1e3);
    std::printf("; speed ours/%s %.2fx (rounds %.2f..%.2f, median of %d)\n", peerName, r.ratio, r.lowest, r.highest,
        std::max(rounds, 7));
}

}
