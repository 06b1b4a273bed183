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

    // Blanks only (spaces and tabs, the horizontal white space), not line breaks.
    std::string trimmedOfBlanks(std::string_view text)
    {
        auto isBlankAt = [&](int32_t offset, int32_t& next) {
            UChar32 c;
            next = offset;
            U8_NEXT(text.data(), next, int32_t(text.size()), c);
            return c >= 0 && u_isblank(c);
        };
        int32_t start = 0, next = 0;
        while (start < int32_t(text.size()) && isBlankAt(start, next))
            start = next;
        int32_t end = int32_t(text.size());
        while (end > start) {
            int32_t previous = end;
            UChar32 c;
            U8_PREV(text.data(), start, previous, c);
            if (c < 0 || !u_isblank(c))
                break;
            end = previous;
        }
        return std::string(text.substr(size_t(start), size_t(end - start)));
    }

}

std::string suggestedName(std::string_view templateName, const std::vector<std::string>& existing)
{
    auto trimmed = Text::trimmed(templateName);
    std::string base = trimmed;
    if (Text::lowercased(trimmed).ends_with(" template") && Text::graphemeCount(trimmed) >= 9)
        base = trimmedOfBlanks(Text::truncatedToGraphemes(trimmed, Text::graphemeCount(trimmed) - 9));
    if (base.empty())
        base = trimmed;
    if (base.empty())
        base = "Untitled";
    auto taken = takenNames(existing);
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
