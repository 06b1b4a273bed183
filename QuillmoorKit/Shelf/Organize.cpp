/*
 * Lays out wrapping rows of tags and picks the tags to suggest for a VM. `sizeThatFits` and
 * `place` walk the children with the same wrapping rule, so a change to one must be made in the
 * other, or the measured height no longer matches the placed rows.
 */
#include "QuillmoorKit/Shelf/Organize.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <limits>

namespace qm {

FlowLayout::Size FlowLayout::sizeThatFits(
    const std::vector<Size>& children, std::optional<double> width, double spacing)
{
    double limit = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0, rowHeight = 0, finished = 0, widest = 0;
    for (const auto& child : children) {
        // Only a width beyond the limit wraps. With limit 100 and spacing 10, widths 50 and 40 end
        // at exactly 100 and share a row; a third child of 30 starts the next. At height 20 each,
        // the total is 20 + 10 + 20 = 50.
        if (x > 0 && x + child.width > limit) {
            finished += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + child.width);
        x += child.width + spacing;
        rowHeight = std::max(rowHeight, child.height);
    }
    if (children.empty())
        return { width.value_or(0), 0 };
    return { width.value_or(widest), finished + rowHeight };
}

std::vector<FlowLayout::Point> FlowLayout::place(
    const std::vector<Size>& children, double minX, double minY, double maxX, double spacing)
{
    std::vector<Point> points;
    double x = minX, y = minY, rowHeight = 0;
    for (const auto& child : children) {
        if (x > minX && x + child.width > maxX) {
            x = minX;
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        points.push_back({ x, y });
        x += child.width + spacing;
        rowHeight = std::max(rowHeight, child.height);
    }
    return points;
}

std::vector<TagSummary> TagSuggestions::suggestions(
    const std::vector<TagSummary>& library, const std::vector<std::string>& vmTags, std::string_view typed)
{
    auto query = std::string(Text::trimmed(typed, " \t"));
    std::vector<TagSummary> result;
    for (const auto& summary : library) {
        if (Tags::containsIgnoringCase(vmTags, summary.name))
            continue;
        // An empty query skips the name test, so suggestions appear before anything is typed.
        if (!query.empty() && !Text::containsIgnoringCaseAndDiacritics(summary.name, query))
            continue;
        result.push_back(summary);
        if (result.size() == maximumShown)
            break;
    }
    return result;
}

}
