#pragma once

// What every benchmark shares: running peer programs, and timing our side against a peer in
// interleaved rounds that alternate which side goes first, reported as speed ratios.
#include "Platform/Testing/PeerProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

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
    FileDescriptor in = PeerProgram::openForReading(input), out;
    require(in.isOpen(), input.c_str());
    SpawnOptions options;
    options.input = in.get();
    options.error = STDERR_FILENO;
    if (!output.empty()) {
        out = PeerProgram::openForWriting(output);
        require(out.isOpen(), output.c_str());
        options.output = out.get();
    }
    std::vector<std::shared_ptr<ChildProcess>> processes;
    try {
        processes = PeerProgram::startPipeline(commands, options);
    } catch (const std::system_error& error) {
        require(false, error.what());
    }
    for (size_t i = 0; i < processes.size(); ++i)
        require(processes[i]->waitForExit() == 0, commands[i][0].c_str());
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

// The medians and the spread of the per-round speed ratios of paired times.
inline PairResult summarize(const std::vector<double>& oursTimes, const std::vector<double>& peerTimes)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < oursTimes.size() && i < peerTimes.size(); ++i)
        ratios.push_back(peerTimes[i] / oursTimes[i]);
    require(!ratios.empty(), "at least one round");
    PairResult result;
    result.oursSeconds = median(oursTimes);
    result.peerSeconds = median(peerTimes);
    result.ratio = median(ratios);
    result.lowest = *std::min_element(ratios.begin(), ratios.end());
    result.highest = *std::max_element(ratios.begin(), ratios.end());
    return result;
}

// Runs `ours` and `peer` once each in every one of `rounds` (at least 7) rounds, the peer first in
// the even rounds and ours first in the odd ones, so neither side always meets the other's traces
// (dirty pages, a warm cache, a busy disk). Both are told the round.
inline void alternate(int rounds, const std::function<void(int)>& ours, const std::function<void(int)>& peer)
{
    rounds = std::max(rounds, 7);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            peer(round);
            ours(round);
        } else {
            ours(round);
            peer(round);
        }
    }
}

// Times `ours` against `peer` in `rounds` (at least 7) alternating pairs (see `alternate`), after
// one untimed run of each. `prepare` runs untimed before every run (removing the previous output,
// say); both sides must do the same work, flushes included.
inline PairResult comparePair(
    int rounds, const std::function<void()>& ours, const std::function<void()>& peer,
    const std::function<void()>& prepare = [] {})
{
    prepare();
    ours();
    prepare();
    peer();
    std::vector<double> oursTimes, peerTimes;
    alternate(
        rounds,
        [&](int) {
            prepare();
            oursTimes.push_back(secondsOf(ours));
        },
        [&](int) {
            prepare();
            peerTimes.push_back(secondsOf(peer));
        });
    return summarize(oursTimes, peerTimes);
}

// Flushes a file a peer wrote to the disk, as our writers do before they report done.
inline void flushFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0 && ::fsync(fd) == 0, "fsync");
    ::close(fd);
}

// Times two writers of one file each, as `comparePair` does. Before every run both outputs are
// removed and what the last run left to write back is written (each side makes a new file, as a
// real writer does). The timed runs leave one output at most, so afterwards both write once more
// and their outputs are checked equal to `expected`, or to each other without one.
inline PairResult compareFileWriters(int rounds, const std::function<void()>& ours,
    const std::filesystem::path& oursFile, const std::function<void()>& peer, const std::filesystem::path& peerFile,
    const std::filesystem::path& expected = {})
{
    auto removeOutputs = [&] {
        std::filesystem::remove(oursFile);
        std::filesystem::remove(peerFile);
        ::sync();
    };
    const PairResult result = comparePair(rounds, ours, peer, removeOutputs);
    removeOutputs();
    ours();
    peer();
    if (expected.empty()) {
        run({ "cmp", "-s", oursFile.string(), peerFile.string() });
    } else {
        run({ "cmp", "-s", expected.string(), oursFile.string() });
        run({ "cmp", "-s", expected.string(), peerFile.string() });
    }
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
