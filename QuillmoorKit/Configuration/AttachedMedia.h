#pragma once

#include "Platform/Core/Json.h"

#include <string>

namespace qm {

// A disc image attached to a VM.
struct AttachedMedia {
    std::string path;
    bool readOnly = true;

    bool operator==(const AttachedMedia&) const = default;

    // Both keys are required.
    static AttachedMedia fromJson(const Json& json);
    Json toJson() const { return Json { { "path", path }, { "readOnly", readOnly } }; }
};

}
