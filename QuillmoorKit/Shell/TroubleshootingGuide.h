#pragma once

#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The addresses of the online guide.
namespace QuillmoorHelpLinks {
    // The guide's base address is an endpoint setting; the guide lives under "/quillmoor/guide".
    inline constexpr const char* guideBaseKey = "endpoints.guideBaseURL";
    inline constexpr const char* defaultGuideBase = "https://tarnwell.app";
    std::string guide(const Preferences& preferences);
    const std::string& guide();
    // The guide, at an anchor when one is given.
    std::string guideURL(const std::optional<std::string>& anchor);
    std::string guideURL(const std::string& guide, const std::optional<std::string>& anchor);
}

// The problems users meet most, each with its fix and its section of the guide.
namespace TroubleshootingGuide {
    struct Entry {
        std::string id;
        VMProblem problem;
        std::string fix;
        std::optional<std::string> guideAnchor;

        std::optional<std::string> guideURL() const;
        bool operator==(const Entry&) const = default;
    };
    const std::vector<Entry>& entries();
}

}
