#pragma once

#include <QFont>
#include <optional>
#include <string>

namespace tarnwell {

enum class TarnwellFontWeight { regular = 400, medium = 500, semibold = 600, bold = 700 };
std::optional<TarnwellFontWeight> fontWeightFromRaw(int raw);
QFont::Weight qtWeight(TarnwellFontWeight weight);

enum class TarnwellFontDesign { standard, rounded, monospaced };
std::optional<TarnwellFontDesign> fontDesignFromString(const std::string& raw);
std::string toString(TarnwellFontDesign design);

// The system font at a size in points of the kit's 96-per-inch canvas (fractions kept).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// One complete text style: size and line height in points at scale 1, tracking in points.
struct TarnwellTypeSpec {
    double size;
    TarnwellFontWeight weight;
    TarnwellFontDesign design;
    double lineHeight;
    double tracking;
    bool tabularDigits;

    bool operator==(const TarnwellTypeSpec&) const = default;

    static constexpr double fallbackLineHeightMultiple = 1.2;
    double lineHeightMultiple() const { return lineHeight / size; }
    double trackingEm() const { return tracking / size; }

    // The desktop's font for this style; monospaced designs take the system's fixed-pitch font.
    QFont font(double scale = 1) const;
    // The natural line height of this style's font, rounded up to a whole point.
    double naturalLineHeight(double scale = 1) const;
    // The extra space between lines that brings the natural line height to this style's.
    double lineSpacing(double scale = 1, std::optional<double> naturalLineHeight = std::nullopt) const;
    TarnwellTypeSpec scaled(double factor) const;
    TarnwellTypeSpec withWeight(TarnwellFontWeight value) const;
    TarnwellTypeSpec withDesign(TarnwellFontDesign value) const;
    TarnwellTypeSpec withTabularDigits(bool value) const;
};

namespace TarnwellType {
    inline constexpr double smallestSize = 10;

    enum class Style {
        display,
        largeTitle,
        title,
        title2,
        title3,
        headline,
        body,
        reading,
        callout,
        subheadline,
        sectionLabel,
        footnote,
        caption,
        mono,
        monoSmall,
        numeral,
    };
    inline constexpr int styleCount = 16;

    const TarnwellTypeSpec& spec(Style style);
    std::string toString(Style style);
    std::optional<Style> styleFromString(const std::string& raw);
    QFont font(Style style, double scale = 1);
    // The style nearest a point size; never one of the monospaced styles or the numeral.
    Style closest(double size, bool emphasized);
}

}
