/*
 * Turns named text styles into Qt fonts and line metrics. A style is an index into a fixed table
 * of specs; spec() hands out a reference to its row, font() builds a QFont from it through
 * systemFont, and naturalLineHeight measures that font. The scaled and with... methods change a
 * copy, so table rows stay as they are. Parsing from numbers or strings returns nullopt for
 * unknown input, and closest goes from a bare size back to a style.
 */
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <cmath>

namespace tarnwell {

// Matches the four weights exactly and does not round to a neighbour: 600 gives semibold, 450
// gives nullopt.
std::optional<TarnwellFontWeight> fontWeightFromRaw(int raw)
{
    switch (raw) {
    case 400:
        return TarnwellFontWeight::regular;
    case 500:
        return TarnwellFontWeight::medium;
    case 600:
        return TarnwellFontWeight::semibold;
    case 700:
        return TarnwellFontWeight::bold;
    }
    return std::nullopt;
}

QFont::Weight qtWeight(TarnwellFontWeight weight)
{
    switch (weight) {
    case TarnwellFontWeight::regular:
        return QFont::Normal;
    case TarnwellFontWeight::medium:
        return QFont::Medium;
    case TarnwellFontWeight::semibold:
        return QFont::DemiBold;
    case TarnwellFontWeight::bold:
        return QFont::Bold;
    }
    // Reached when weight holds a value outside the enumerators, which a cast from int can
    // produce.
    return QFont::Normal;
}

std::optional<TarnwellFontDesign> fontDesignFromString(const std::string& raw)
{
    if (raw == "standard")
        return TarnwellFontDesign::standard;
    if (raw == "rounded")
        return TarnwellFontDesign::rounded;
    if (raw == "monospaced")
        return TarnwellFontDesign::monospaced;
    return std::nullopt;
}

std::string toString(TarnwellFontDesign design)
{
    switch (design) {
    case TarnwellFontDesign::standard:
        return "standard";
    case TarnwellFontDesign::rounded:
        return "rounded";
    case TarnwellFontDesign::monospaced:
        return "monospaced";
    }
    return "standard";
}

QFont systemFont(double size, QFont::Weight weight, bool monospaced)
{
    // Layout lengths are logical pixels, as the desktop's 96-per-inch points are; a type size is
    // the same number of logical pixels, so text and layout scale together.
    QFont font = QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    // Pixels become points at 72/96, so a size of 13 gives 9.75. The floor of 1 keeps the point
    // size above zero, as Qt requires, and also absorbs NaN, because std::max returns its first
    // argument when the comparison is false.
    font.setPointSizeF(std::max(1.0, size) * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

QFont TarnwellTypeSpec::font(double scale) const
{
    QFont font = systemFont(size * scale, qtWeight(weight), design == TarnwellFontDesign::monospaced);
    // Tracking is an absolute distance, so it must grow with the scale as the size does: -0.6 at
    // scale 2 becomes -1.2.
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking * scale);
    // Qt 6.4 cannot ask for OpenType features; the desktop's sans fonts draw equal-width digits already.
    return font;
}

double TarnwellTypeSpec::naturalLineHeight(double scale) const
{
    return std::ceil(QFontMetricsF(font(scale)).lineSpacing());
}

double TarnwellTypeSpec::lineSpacing(double scale, std::optional<double> natural) const
{
    // Without a measured height the font's line is taken as 1.2 times its size. For body at scale
    // 1 that is 13 * 1.2 = 15.6, which leaves 18 - 15.6 = 2.4 of extra space.
    double base = natural ? *natural : size * scale * fallbackLineHeightMultiple;
    double result = lineHeight * scale - base;
    // Lines are never pulled together: display has 38 - 38.4 = -0.4 and gets 0. NaN also becomes
    // 0.
    return std::isnan(result) || result < 0 ? 0 : result;
}

TarnwellTypeSpec TarnwellTypeSpec::scaled(double factor) const
{
    // A factor that is not a positive number counts as no scaling, so size stays usable as a
    // divisor in lineHeightMultiple and trackingEm.
    if (std::isnan(factor) || factor <= 0 || factor == 1)
        return *this;
    auto copy = *this;
    copy.size = size * factor;
    // Line height snaps to the nearest half point while size and tracking keep their fractions: 38
    // * 1.1 = 41.8 doubles to 83.6, rounds to 84 and gives 42.
    copy.lineHeight = std::round(factor * lineHeight * 2) / 2;
    copy.tracking = tracking * factor;
    return copy;
}

TarnwellTypeSpec TarnwellTypeSpec::withWeight(TarnwellFontWeight value) const
{
    auto copy = *this;
    copy.weight = value;
    return copy;
}

TarnwellTypeSpec TarnwellTypeSpec::withDesign(TarnwellFontDesign value) const
{
    auto copy = *this;
    copy.design = value;
    return copy;
}

TarnwellTypeSpec TarnwellTypeSpec::withTabularDigits(bool value) const
{
    auto copy = *this;
    copy.tabularDigits = value;
    return copy;
}

namespace TarnwellType {

    namespace {
        using W = TarnwellFontWeight;
        using D = TarnwellFontDesign;
        struct Row {
            const char* name;
            TarnwellTypeSpec spec;
        };
        // Rows must stand in the order of the Style enumerators, because spec and toString index
        // by the enum's value. Adding a style means changing the enum, styleCount and this table
        // together.
        const Row table[styleCount] = {
            { "display", { 32, W::bold, D::standard, 38, -0.6, false } },
            { "largeTitle", { 26, W::semibold, D::standard, 32, -0.4, false } },
            { "title", { 20, W::semibold, D::standard, 25, -0.25, false } },
            { "title2", { 17, W::semibold, D::standard, 22, -0.1, false } },
            { "title3", { 15, W::semibold, D::standard, 20, 0, false } },
            { "headline", { 13, W::semibold, D::standard, 18, 0, false } },
            { "body", { 13, W::regular, D::standard, 18, 0, false } },
            { "reading", { 14, W::regular, D::standard, 21, 0, false } },
            { "callout", { 12, W::regular, D::standard, 16, 0, false } },
            { "subheadline", { 11, W::regular, D::standard, 14, 0, false } },
            { "sectionLabel", { 11, W::semibold, D::standard, 14, 0, false } },
            { "footnote", { 10, W::regular, D::standard, 13, 0, false } },
            { "caption", { 10, W::medium, D::standard, 13, 0, false } },
            { "mono", { 12, W::regular, D::monospaced, 17, 0, false } },
            { "monoSmall", { 11, W::regular, D::monospaced, 15, 0, false } },
            { "numeral", { 22, W::semibold, D::standard, 26, -0.2, true } },
        };
    }

    const TarnwellTypeSpec& spec(Style style)
    {
        return table[int(style)].spec;
    }
    std::string toString(Style style)
    {
        return table[int(style)].name;
    }

    // Compares case-sensitively with the table's names, so it inverts toString; "SectionLabel"
    // finds nothing.
    std::optional<Style> styleFromString(const std::string& raw)
    {
        for (int i = 0; i < styleCount; ++i)
            if (raw == table[i].name)
                return Style(i);
        return std::nullopt;
    }

    QFont font(Style style, double scale)
    {
        return spec(style).font(scale);
    }

    Style closest(double s, bool emphasized)
    {
        // NaN must be caught first, since it fails every comparison below and would end up as
        // largeTitle.
        if (std::isnan(s) || s >= 29)
            return Style::display;
        // Each band excludes its upper bound: 10.7499 is footnote and 10.75 subheadline. Zero and
        // negative sizes land here too. Emphasis picks the heavier style where a band offers one;
        // callout and the bands from 14.75 up ignore it.
        if (s < 10.75)
            return emphasized ? Style::caption : Style::footnote;
        if (s < 11.75)
            return emphasized ? Style::sectionLabel : Style::subheadline;
        if (s < 12.75)
            return Style::callout;
        if (s < 13.75)
            return emphasized ? Style::headline : Style::body;
        if (s < 14.75)
            return emphasized ? Style::headline : Style::reading;
        if (s < 16.5)
            return Style::title3;
        if (s < 18.5)
            return Style::title2;
        if (s < 23.5)
            return Style::title;
        return Style::largeTitle;
    }

}

}
