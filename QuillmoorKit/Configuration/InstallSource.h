#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// Where a guest system is installed from.
struct InstallSource {
    enum class Kind { macOSRestoreImage, linuxISO, linuxCloudImage };

    Kind kind = Kind::linuxISO;
    std::string title;
    std::optional<std::string> remoteURL; // absolute URL text
    std::optional<std::string> localPath;
    std::optional<std::string> checksumURL; // absolute URL text
    std::optional<std::string> checksumFileName;
    std::optional<int64_t> expectedSizeBytes;
    std::optional<std::string> distributionID;

    bool operator==(const InstallSource&) const = default;

    static InstallSource fromJson(const Json& json);
    Json toJson() const;
};

std::string_view toString(InstallSource::Kind kind);
template <> std::optional<InstallSource::Kind> fromString<InstallSource::Kind>(std::string_view text);

// An install of the guest system that hasn't finished.
struct PendingInstall {
    InstallSource source;
    std::optional<std::string> lastError;

    bool operator==(const PendingInstall&) const = default;

    static PendingInstall fromJson(const Json& json);
    Json toJson() const;
};

// True for an absolute URL: a scheme, ":" and no control characters.
bool isAbsoluteURL(std::string_view text);

}
