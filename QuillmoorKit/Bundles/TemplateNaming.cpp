/*
 * Suggests and checks names for VMs, comparing them trimmed and lowercased, so " work " and "Work"
 * count as the same. Neither function reserves a name, so the answer holds only for the list
 * passed in.
 */
#include "QuillmoorKit/Bundles/TemplateNaming.h"

#include "Platform/Text/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unordered_set>

namespace qm::TemplateNaming {

namespace {

    std::unordered_set<std::string> takenNames(const std::vector<std::string>& existing)
    {
        std::unordered_set<std::string> taken;
        for (const auto& name : existing)
            taken.insert(Text::lowercased(Text::trimmed(name)));
        return taken;
    }

}

std::string suggestedName(std::string_view templateName, const std::vector<std::string>& existing)
{
    auto trimmed = Text::trimmed(templateName);
    std::string base = trimmed;
    // The ending is 9 characters long with its space: of the 13 in "Work template" the first 4
    // stay. Counting graphemes instead of bytes leaves an accented letter whole.
    if (Text::lowercased(trimmed).ends_with(" template") && Text::graphemeCount(trimmed) >= 9)
        base = std::string(
            Text::trimmedWhere(Text::truncatedToGraphemes(trimmed, Text::graphemeCount(trimmed) - 9), Text::isBlank));
    if (base.empty())
        base = trimmed;
    if (base.empty())
        base = "Untitled";
    auto taken = takenNames(existing);
    // The base goes out without a number only when it differs from what was given: an ending was
    // cut off, or a blank name became "Untitled".
    if (base != trimmed && !taken.contains(Text::lowercased(base)))
        return base;
    for (int64_t n = 2;; ++n) {
        auto candidate = base + " " + std::to_string(n);
        if (!taken.contains(Text::lowercased(candidate)))
            return candidate;
    }
}

std::optional<std::string> validate(std::string_view name, const std::vector<std::string>& existing)
{
    auto trimmed = Text::trimmed(name);
    if (trimmed.empty())
        return "Enter a name.";
    if (takenNames(existing).contains(Text::lowercased(trimmed)))
        return "A VM with this name already exists.";
    return std::nullopt;
}

}
