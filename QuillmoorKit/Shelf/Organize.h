#pragma once

#include "QuillmoorKit/Library/Tags.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// Rows that wrap left to right: children keep their ideal sizes, a child wraps when it is not
// first on its row and would pass the limit, and one wider than the limit overflows its own row.
namespace FlowLayout {

    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };

    // The proposal's width when there is one, else the widest row.
    Size sizeThatFits(const std::vector<Size>& children, std::optional<double> width, double spacing);
    // Top-left corners inside bounds starting at (minX, minY) and ending at maxX.
    std::vector<Point> place(const std::vector<Size>& children, double minX, double minY, double maxX, double spacing);

}

namespace TagSuggestions {

    inline constexpr size_t maximumShown = 8;

    // The library's tags that the VM lacks and whose name holds the typed text (trimmed of spaces
    // and tabs; case and diacritics ignored), first 8 in the library's order.
    std::vector<TagSummary> suggestions(
        const std::vector<TagSummary>& library, const std::vector<std::string>& vmTags, std::string_view typed);

}

}
