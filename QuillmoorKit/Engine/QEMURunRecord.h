#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Which application instance started which engine processes, so that processes a crashed
// application left behind can be ended by a later one. One compact JSON file per run.
struct QEMURunRecord {
    struct Child {
        int32_t pid = 0;
        // The program that was started (the emulator, not the launcher that exec'd it).
        std::string executable;
        // The kernel's start time of the process (clock ticks since boot), when known: a process
        // with the same id but another start time is someone else.
        std::optional<uint64_t> startTime;
        bool operator==(const Child&) const = default;
    };

    std::string id;
    std::string bundlePath;
    int32_t hostPID = 0;
    std::optional<std::string> hostExecutable;
    std::optional<std::string> hostToken;
    std::vector<Child> children;
    Date startedAt;

    bool operator==(const QEMURunRecord&) const = default;

    // "EngineRuns" beside the engine's default installation folder.
    static std::filesystem::path defaultDirectory();
    // Made once per application process; the same token means the same instance.
    static const std::string& currentHostToken();

    // Writes folder/<id>.json atomically, creating the folder; returns the file's path. Throws
    // FileError.
    static std::filesystem::path write(const QEMURunRecord& record, const std::filesystem::path& folder);
    // Deletes folder/<id>.json; failures are ignored.
    static void remove(const QEMURunRecord& record, const std::filesystem::path& folder);
    // Every readable record of the folder, by file name; never throws.
    static std::vector<QEMURunRecord> loadAll(const std::filesystem::path& folder);

    std::string encoded() const;
    // Throws DecodingError for anything but the record's own form.
    static QEMURunRecord decode(std::string_view text);
};

}
