#pragma once

#include "QuillmoorKit/Engine/QEMURunRecord.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm {

// What the reaper may learn of and do to other processes.
class QEMUProcessProbe {
public:
    virtual ~QEMUProcessProbe() = default;
    // Such a process exists (also when it belongs to another user).
    virtual bool isAlive(int32_t pid) const = 0;
    // The path of the program it runs, or nothing when it can't be read.
    virtual std::optional<std::string> executablePath(int32_t pid) const = 0;
    // When the process started (clock ticks since boot), or nothing when it can't be read.
    virtual std::optional<uint64_t> startTime(int32_t pid) const = 0;
    virtual void signal(int signalNumber, int32_t pid) const = 0;
};

// The process table of this machine, read from /proc.
class SystemProcessProbe final : public QEMUProcessProbe {
public:
    bool isAlive(int32_t pid) const override;
    std::optional<std::string> executablePath(int32_t pid) const override;
    std::optional<uint64_t> startTime(int32_t pid) const override;
    // Process ids below 2 are never signalled.
    void signal(int signalNumber, int32_t pid) const override;
};

// Ends engine processes whose application is gone and deletes the records of runs that ended.
struct QEMUOrphanReaper {
    struct Verdict {
        enum class Kind { orphaned, owned, stale };
        Kind kind = Kind::stale;
        // The children that still run their recorded program (orphaned only).
        std::vector<int32_t> pids;

        static Verdict orphaned(std::vector<int32_t> pids) { return { Kind::orphaned, std::move(pids) }; }
        static Verdict owned() { return { Kind::owned, {} }; }
        static Verdict stale() { return { Kind::stale, {} }; }
        bool operator==(const Verdict&) const = default;
    };

    std::filesystem::path directory;
    std::shared_ptr<const QEMUProcessProbe> probe;
    int32_t currentPID = 0;

    // The application's reaper: the default folder, the system probe and this process.
    static QEMUOrphanReaper standard();

    Verdict verdict(const QEMURunRecord& record) const;
    // Applies the verdicts to every record of the folder; returns the process ids it signalled.
    // Orphans get SIGTERM, and SIGKILL when they still run the same program after the grace period.
    std::vector<int32_t> reap(std::chrono::duration<double> grace) const;

    // The running program `a` (as /proc shows it) is the one at path `b`: equal, equal once
    // symbolic links are resolved, or `a` is the file that was at `b` before it was replaced.
    static bool sameProgram(const std::string& a, const std::string& b);

private:
    bool isLive(const QEMURunRecord::Child& child) const;
    bool isOwned(const QEMURunRecord& record) const;
};

}
