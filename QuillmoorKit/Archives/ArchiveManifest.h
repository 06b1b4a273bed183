#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// The JSON document at the head of an archive: which VM it carries and how much data.
struct ArchiveManifest {
    int64_t formatVersion = 1;
    Date createdAt {};
    UUID vmID;
    std::string name;
    GuestOS guest = GuestOS::other;
    std::optional<std::string> osVersion;
    int64_t logicalBytes = 0;
    int64_t dataBytes = 0;

    bool operator==(const ArchiveManifest&) const = default;

    Json toJson() const;
    // Strict: every key but "osVersion" with its type; fails with DecodingError. Unknown keys are ignored.
    static ArchiveManifest fromJson(const Json& json);
};

}
