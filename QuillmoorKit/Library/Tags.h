#pragma once

#include "QuillmoorKit/Configuration/VMAppearance.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One tag across the whole library.
struct TagSummary {
    std::string name;
    std::optional<TagColor> color;
    int64_t count = 0;

    // The name in lower case.
    std::string id() const;
    bool operator==(const TagSummary&) const = default;
};

// Clean tag lists, and the tags of the library summed up for its sidebar.
namespace Tags {

    inline constexpr size_t maximumLength = 40;

    // Trimmed, cut to 40 characters, without empty ones, each once (first spelling wins).
    std::vector<std::string> normalized(const std::vector<std::string>& tags);
    // Tags separated by commas.
    std::vector<std::string> parse(std::string_view text);
    bool containsIgnoringCase(const std::vector<std::string>& tags, std::string_view tag);
    // One summary per tag, by name in Finder order.
    std::vector<TagSummary> summarize(const std::vector<VMConfig>& configs);
    // The same over configurations held elsewhere, so that a library's worth isn't copied.
    std::vector<TagSummary> summarize(const std::vector<const VMConfig*>& configs);

}

// A tag's colour in a VM: the exact key first, else a key equal but for case.
std::optional<TagColor> colorForTag(const VMConfig& config, std::string_view tag);
// The colour of the first of the VM's tags that has one.
std::optional<TagColor> primaryTagColor(const VMConfig& config);
// Stores the clean list and drops colours of tags the VM no longer has.
void setTags(VMConfig& config, const std::vector<std::string>& tags);
// Sets the colour under the VM's own spelling of the tag, or clears it under every spelling.
void setTagColor(VMConfig& config, std::optional<TagColor> color, std::string_view tag);

}
