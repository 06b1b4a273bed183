#pragma once

#include "Platform/Testing/PeerProgram.h"

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace qm {

// What ffprobe says of a media file (format and streams) as JSON; none when ffprobe is missing.
inline std::optional<nlohmann::json> probeMedia(const std::filesystem::path& file)
{
    if (!PeerProgram::exists("ffprobe"))
        return std::nullopt;
    SpawnOptions options;
    options.error = STDERR_FILENO;
    auto ran = PeerProgram::output(
        { "ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string() }, options);
    return nlohmann::json::parse(ran ? ran->text : std::string(), nullptr, false);
}

// While it lives, files this process writes can't grow past the limit: writes fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, m_saved.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved {};
    void (*m_signal)(int) = nullptr;
};

}
