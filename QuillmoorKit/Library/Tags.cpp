#include "QuillmoorKit/Library/Tags.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace qm {

namespace {
    bool isPrintableASCII(std::string_view text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    }

    // Most tags are short printable ASCII: their Unicode work, a library's worth of it each time the
    // sidebar counts tags, comes down to bytes. Printable ASCII has no whitespace past the space,
    // and each character is a grapheme.
    std::string trimmedAndCut(std::string_view tag)
    {
        if (!tag.empty() && tag.front() != ' ' && tag.back() != ' ' && isPrintableASCII(tag))
            return std::string(tag.substr(0, Tags::maximumLength));
        return Text::truncatedToGraphemes(Text::trimmed(tag), Tags::maximumLength);
    }

    std::string lowercasedTag(std::string_view tag)
    {
        if (!isPrintableASCII(tag))
            return Text::lowercased(tag);
        std::string lowered(tag);
        for (auto& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return lowered;
    }
}

std::string TagSummary::id() const
{
    return Text::lowercased(name);
}

std::vector<std::string> Tags::normalized(const std::vector<std::string>& tags)
{
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (const auto& tag : tags) {
        // Cut before comparing, so two tags that differ only past the limit stay one tag.
        auto cut = trimmedAndCut(tag);
        if (cut.empty() || !seen.insert(lowercasedTag(cut)).second)
            continue;
        result.push_back(std::move(cut));
    }
    return result;
}

std::vector<std::string> Tags::parse(std::string_view text)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        auto item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return normalized(items);
}

bool Tags::containsIgnoringCase(const std::vector<std::string>& tags, std::string_view tag)
{
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return Text::equalIgnoringCase(t, tag); });
}

std::optional<TagColor> colorForTag(const VMConfig& config, std::string_view tag)
{
    const auto& colors = config.appearance.tagColors;
    if (auto exact = colors.find(std::string(tag)); exact != colors.end())
        return exact->second;
    for (const auto& [key, color] : colors)
        if (Text::equalIgnoringCase(key, tag))
            return color;
    return std::nullopt;
}

std::optional<TagColor> primaryTagColor(const VMConfig& config)
{
    for (const auto& tag : config.tags)
        if (auto color = colorForTag(config, tag))
            return color;
    return std::nullopt;
}

void setTags(VMConfig& config, const std::vector<std::string>& tags)
{
    config.tags = Tags::normalized(tags);
    std::unordered_set<std::string> kept;
    for (const auto& tag : config.tags)
        kept.insert(Text::lowercased(tag));
    std::erase_if(
        config.appearance.tagColors, [&](const auto& entry) { return !kept.contains(Text::lowercased(entry.first)); });
}

void setTagColor(VMConfig& config, std::optional<TagColor> color, std::string_view tag)
{
    std::erase_if(
        config.appearance.tagColors, [&](const auto& entry) { return Text::equalIgnoringCase(entry.first, tag); });
    if (!color)
        return;
    for (const auto& own : config.tags) {
        if (Text::equalIgnoringCase(own, tag)) {
            config.appearance.tagColors[own] = *color;
            return;
        }
    }
}

std::vector<TagSummary> Tags::summarize(const std::vector<VMConfig>& configs)
{
    std::vector<const VMConfig*> held;
    held.reserve(configs.size());
    for (const auto& config : configs)
        held.push_back(&config);
    return summarize(held);
}

std::vector<TagSummary> Tags::summarize(const std::vector<const VMConfig*>& configs)
{
    struct Tally {
        std::string name;
        int64_t count = 0;
        std::map<TagColor, int64_t> votes;
        std::optional<TagColor> firstColor;
    };
    std::vector<Tally> tallies;
    std::unordered_map<std::string, size_t> index;
    for (const auto* held : configs) {
        const auto& config = *held;
        for (const auto& tag : normalized(config.tags)) {
            auto key = lowercasedTag(tag);
            auto [found, inserted] = index.try_emplace(key, tallies.size());
            if (inserted)
                tallies.push_back({ tag, 0, {}, std::nullopt });
            auto& tally = tallies[found->second];
            ++tally.count;
            if (auto color = colorForTag(config, tag)) {
                ++tally.votes[*color];
                if (!tally.firstColor)
                    tally.firstColor = color;
            }
        }
    }
    std::vector<TagSummary> summaries;
    for (const auto& tally : tallies) {
        std::optional<TagColor> chosen;
        int64_t best = 0;
        for (auto color : allTagColors) {
            auto found = tally.votes.find(color);
            if (found == tally.votes.end())
                continue;
            bool better = found->second > best || (found->second == best && color == tally.firstColor);
            if (!chosen || better) {
                chosen = color;
                best = found->second;
            }
        }
        summaries.push_back({ tally.name, chosen, tally.count });
    }
    std::stable_sort(summaries.begin(), summaries.end(),
        [](const TagSummary& a, const TagSummary& b) { return Text::localizedStandardLess(a.name, b.name); });
    return summaries;
}

}
