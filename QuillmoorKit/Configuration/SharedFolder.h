#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"

#include <optional>
#include <string>

namespace qm {

// A host folder shared with the guest.
struct SharedFolder {
    UUID id;
    std::string path;
    bool readOnly = false;
    std::optional<std::string> name;

    // The name when set (even empty), else the path's last component.
    std::string displayName() const;

    bool operator==(const SharedFolder&) const = default;

    static SharedFolder fromJson(const Json& json);
    Json toJson() const;
};

// The last component of a file path, as a file URL gives it ("/a/b/" -> "b", "/" -> "/").
std::string lastPathComponent(std::string_view path);

}
