#pragma once

#include "Platform/Core/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

enum class EngineMarkerErrorKind { unreadable, newerVersion };

class EngineMarkerError : public KindedError<EngineMarkerErrorKind> {
public:
    using KindedError::KindedError;
    static EngineMarkerError unreadable(const std::string& detail);
    static EngineMarkerError newerVersion();
};

// The record an engine folder keeps of how it was assembled: which QEMU it links to and the
// SHA-256 of the launcher copied into it, which the code verifier checks before every start.
struct EngineMarker {
    std::string version;
    std::optional<std::string> launcherSHA256; // lower-case hex; none when no launcher was copied

    bool operator==(const EngineMarker&) const = default;

    static constexpr int schemaVersion = 1;
    static constexpr const char* fileName = "QuillmoorEngine.json";
    static constexpr size_t maxBytes = 64 * 1024;

    std::string encode() const;
    // Throws EngineMarkerError: `newerVersion` for a record of a later schema, else `unreadable`.
    static EngineMarker decode(std::string_view bytes);

    // The record in an engine folder; throws EngineMarkerError (a missing file is `unreadable`).
    static EngineMarker read(const std::filesystem::path& engineRoot);
    // Writes the record into an engine folder atomically; throws FileError.
    void write(const std::filesystem::path& engineRoot) const;
};

}
