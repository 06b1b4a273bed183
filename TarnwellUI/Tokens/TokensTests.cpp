/*
 * Pins down the token layer: accent colours, theme lookup and colour fallback, type styles, glass
 * surfaces, springs and the theme store. Most tests compare pure functions with worked values,
 * chosen at band edges, clamps and near-miss names. The store test is different: it runs as a
 * sequence over in-memory preferences and changes the process-wide current theme, so its steps
 * depend on their order.
 */
#include "Platform/Core/Preferences.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"
#include "TarnwellUI/Tokens/SoftGlass.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellTheme.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tarnwell;

// The colour literals are read as 0xRRGGBB: FF, 86 and B8 are 255, 134 and 184. An AA in the top
// byte must make no difference, so it does not act as alpha.
TEST(TarnwellAccent, HexIgnoresTheTopByteAndPresetsMatchTheTable)
{
    EXPECT_EQ(hexColor(0xFF86B8), QColor(255, 134, 184));
    EXPECT_EQ(hexColor(0xAAFF86B8), hexColor(0xFF86B8));
    EXPECT_EQ(TarnwellAccent::violet().dark, hexColor(0x5636E6));
    EXPECT_EQ(TarnwellAccent::violet().light, hexColor(0x9384FF));
    // The tolerance of 0.005 is wider than one 8-bit alpha step, 1/255 or about 0.0039, so a
    // colour stored with rounded alpha still passes.
    EXPECT_NEAR(TarnwellAccent::violet().iconTile(false, false).alphaF(), 0.12, 0.005);
    EXPECT_NEAR(TarnwellAccent::violet().iconTile(true, true).alphaF(), 0.35, 0.005);
    EXPECT_EQ(TarnwellFlat::quietFill(false, false), TarnwellFlat::surfaceMuted(false));
    EXPECT_EQ(TarnwellFlat::surface(true), TarnwellFlat::surfaceMuted(true));
    auto flat = TarnwellFlat::shadow(true, false);
    EXPECT_EQ(flat.contact.opacity, 0);
    EXPECT_EQ(flat.ambient.radius, 32); // same structure, only the opacity drops
}

TEST(TarnwellTheme, LookupAndPaletteSelection)
{
    EXPECT_EQ(TarnwellTheme::all().size(), 8u);
    // Near misses must fall back to the system theme: "solarize" is just the start of a real id,
    // and "Nord" differs from "nord" in case alone.
    for (auto id : { "", "solarize", "Nord" })
        EXPECT_EQ(TarnwellTheme::named(id).id, "system") << id;
    // Midnight answers a request for light with a dark palette, and paper a request for dark with
    // a light one. This is the fallback to the other appearance, and callers must therefore read
    // isDark from the palette they get.
    EXPECT_TRUE(TarnwellTheme::named("midnight").palette(false).isDark);
    EXPECT_FALSE(TarnwellTheme::named("paper").palette(true).isDark);
    EXPECT_TRUE(TarnwellTheme::named("nord").isSingleAppearance());
    EXPECT_FALSE(TarnwellTheme::named("graphite").isSingleAppearance());
    // With both palettes absent, palette() would have nothing to return, so construction itself
    // must throw.
    EXPECT_THROW(TarnwellTheme("x", "X", std::nullopt, std::nullopt), std::logic_error);
}

TEST(TarnwellTheme, TokensResolveWithSeparatorOpacityAndFallbacks)
{
    auto sep = paletteColor(ThemeToken::separator, TarnwellTheme::named("graphite").palette(true));
    // rgb() reports full alpha in its top byte, so the mask leaves the bare colour for comparison.
    // The separator has no colour of its own: it is the text colour at the palette's
    // separatorOpacity, 0.1 for graphite and 0.12 for solarized-light.
    EXPECT_EQ(sep.rgb() & 0xFFFFFF, 0xECECEEu);
    EXPECT_NEAR(sep.alphaF(), 0.1, 0.005);
    auto solarized = paletteColor(ThemeToken::separator, TarnwellTheme::named("solarized-light").palette(false));
    EXPECT_EQ(solarized.rgb() & 0xFFFFFF, 0x073642u);
    EXPECT_NEAR(solarized.alphaF(), 0.12, 0.005);

    auto& system = TarnwellTheme::named("system");
    // The system theme has both palettes but sets no colours, so each token must resolve to the
    // desktop's colour for the same appearance. The streamed name tells which token failed.
    for (auto token : allThemeTokens) {
        EXPECT_EQ(paletteColor(token, system.palette(false)), systemColor(token, false)) << toString(token);
        EXPECT_EQ(paletteColor(token, system.palette(true)), systemColor(token, true)) << toString(token);
    }
    QColor red(Qt::red);
    // The same call with the same fallback goes both ways: midnight sets an accent, so red is
    // ignored; the system palette leaves it open, so red comes back.
    EXPECT_EQ(
        paletteColor(ThemeToken::accent, TarnwellTheme::named("midnight").palette(false), red), hexColor(0x7AA2FF));
    EXPECT_EQ(paletteColor(ThemeToken::accent, system.palette(false), red), red);
}

TEST(TarnwellType, ClosestStyleBands)
{
    using S = TarnwellType::Style;
    // The rows sit on either side of the band edges (10.75 and 29), try emphasis where it matters
    // (14) and where it does not (12), and end with zero, negative and NaN sizes.
    struct Row {
        double size;
        bool emphasized;
        S expected;
    } rows[] = {
        { 10.75, false, S::subheadline },
        { 10.7499, false, S::footnote },
        { 12, false, S::callout },
        { 12, true, S::callout },
        { 14, false, S::reading },
        { 14, true, S::headline },
        { 29, false, S::display },
        { 28.99, false, S::largeTitle },
        { 0, false, S::footnote },
        { -4, true, S::caption },
        { NAN, false, S::display },
    };
    for (auto& row : rows)
        EXPECT_EQ(TarnwellType::closest(row.size, row.emphasized), row.expected) << row.size;
    EXPECT_FALSE(TarnwellType::styleFromString("SectionLabel"));
    EXPECT_EQ(TarnwellType::styleFromString("sectionLabel"), S::sectionLabel);
    // The round trip over all styles catches duplicate names in the table, since lookup returns
    // the first match.
    for (int i = 0; i < TarnwellType::styleCount; ++i)
        EXPECT_EQ(TarnwellType::styleFromString(TarnwellType::toString(S(i))), S(i));
    EXPECT_FALSE(fontWeightFromRaw(450));
    EXPECT_EQ(fontWeightFromRaw(600), TarnwellFontWeight::semibold);
}

TEST(TarnwellType, ScalingAndLineSpacing)
{
    using S = TarnwellType::Style;
    auto& body = TarnwellType::spec(S::body);
    // These factors must return the spec unchanged, compared field by field.
    for (double f : { 1.0, 0.0, -2.0, double(NAN) })
        EXPECT_EQ(body.scaled(f), body);
    auto b = body.scaled(1.5);
    EXPECT_DOUBLE_EQ(b.size, 19.5);
    EXPECT_DOUBLE_EQ(b.lineHeight, 27);
    // 25 * 1.5 = 37.5 is already a half point and stays, while display below has 38 * 1.1 = 41.8
    // and moves to 42. Tracking is not rounded: -0.25 * 1.5 = -0.375.
    auto t = TarnwellType::spec(S::title).scaled(1.5);
    EXPECT_DOUBLE_EQ(t.size, 30);
    EXPECT_DOUBLE_EQ(t.lineHeight, 37.5);
    EXPECT_DOUBLE_EQ(t.tracking, -0.375);
    EXPECT_DOUBLE_EQ(TarnwellType::spec(S::display).scaled(1.1).lineHeight, 42);
    EXPECT_DOUBLE_EQ(TarnwellType::spec(S::display).lineSpacing(1), 0);
    EXPECT_NEAR(body.lineSpacing(1), 2.4, 1e-9);
}

TEST(SoftGlass, TokensAndRules)
{
    // 22 less 8 is 14. 22 less 20 would be 2, so the third argument, 10, takes over as the
    // minimum.
    EXPECT_EQ(SoftGlass::Radius::concentric(22, 8, 10), 14);
    EXPECT_EQ(SoftGlass::Radius::concentric(22, 20, 10), 10);
    auto green = SoftRGBA::hex(0x34C759);
    EXPECT_DOUBLE_EQ(green.green, 199 / 255.0);
    // The first flag wins over the other two and gives solid; without it, glass needs both of the
    // others.
    EXPECT_EQ(resolveSurfaceKind(true, true, true), SoftSurfaceKind::solid);
    EXPECT_EQ(resolveSurfaceKind(false, true, false), SoftSurfaceKind::material);
    EXPECT_EQ(resolveSurfaceKind(false, false, true), SoftSurfaceKind::material);
    EXPECT_EQ(resolveSurfaceKind(false, true, true), SoftSurfaceKind::liquidGlass);
    auto glassContrast = SoftHairline::resolve(SoftSurfaceKind::liquidGlass, true, true);
    EXPECT_EQ(glassContrast.width, 1);
    EXPECT_EQ(glassContrast.outer, SoftRGBA::white(0.28));
    EXPECT_FALSE(glassContrast.inner);
    EXPECT_EQ(shadowOf(SoftElevation::flat, true), SoftShadow {});
    EXPECT_FALSE(shadowOf(SoftElevation::flat, false).isVisible());
    for (auto e : { SoftElevation::card, SoftElevation::panel, SoftElevation::floating })
        EXPECT_TRUE(shadowOf(e, false).isVisible() && shadowOf(e, true).isVisible());
    EXPECT_NEAR(fillOpacity(SoftFillRole::pressed, true, true), 0.22, 1e-12);
    // The lift stays between 1 and 1.02: 0.9 is raised to 1 and 1.05 cut to 1.02. With the flag
    // set there is no lift at all.
    EXPECT_EQ(SoftGlass::Motion::liftScale(0.9, false), 1);
    EXPECT_EQ(SoftGlass::Motion::liftScale(1.05, false), 1.02);
    EXPECT_EQ(SoftGlass::Motion::liftScale(1.01, true), 1);
    EXPECT_EQ(SoftGlass::Motion::pressScale(true), 1);
    EXPECT_EQ(curveOf(SoftMotionRole::appear, true).kind, SoftMotionCurve::Kind::easeInOut);
    EXPECT_EQ(curveOf(SoftMotionRole::dismiss, false).duration, 0.2);
}

TEST(SoftGlass, SpringSettling)
{
    // The decay e^(-ζωt) with ω = 2π/3 and ζ = 0.5 would take about 5.9 to fall to 0.002, so the
    // expected 3 is a ceiling.
    EXPECT_EQ((SoftSpring { 3, 0.5 }.settleDuration()), 3);
    double under = SoftSpring { 0.4, 0.86 }.settleDuration();
    EXPECT_GT(under, 0.4);
    EXPECT_LT(under, 3);
    // Critically damped springs take the polynomial envelope: slower than e^(-ωt) alone.
    SoftSpring critical { 0.4, 1.0 };
    // (ωt + 1)e^(−ωt) at ω = 2π/0.4 reaches 0.002 near t = 0.53.
    EXPECT_NEAR(critical.settleDuration(), 0.53, 0.02);
}

TEST(TarnwellThemeStore, ReadsPersistsAndForcesAppearance)
{
    qm::MemoryPreferences defaults;
    {
        // The inner scope ends this store before the preferences are edited, so the next one reads
        // the new values as it is constructed.
        TarnwellThemeStore store(defaults);
        EXPECT_EQ(store.themeID(), "system");
        EXPECT_EQ(store.mode(), TarnwellAppearanceMode::system);
        EXPECT_FALSE(store.appearanceName());
    }
    defaults.setValue(TarnwellThemeStore::appearanceKey, "Dark");
    defaults.setValue(TarnwellThemeStore::themeKey, "missing");
    TarnwellThemeStore store(defaults);
    // "Dark" with a capital is not a known mode and reads as system. An unknown theme id is
    // treated differently: the store keeps "missing" and leaves it in the preferences, while
    // theme() resolves to the system theme.
    EXPECT_EQ(store.mode(), TarnwellAppearanceMode::system);
    EXPECT_EQ(store.themeID(), "missing");
    EXPECT_EQ(store.theme().id, "system");
    EXPECT_EQ(defaults.stringValue(TarnwellThemeStore::themeKey, ""), "missing");

    int changes = 0;
    QObject::connect(&store, &TarnwellThemeStore::changed, [&] { ++changes; });
    // A single-appearance theme overrides the mode: light mode with midnight forces dark, and dark
    // mode with paper forces light. Graphite has both palettes, so there the mode decides.
    store.setMode(TarnwellAppearanceMode::light);
    store.setThemeID("midnight");
    EXPECT_EQ(store.appearanceName(), ForcedAppearance::dark);
    EXPECT_EQ(currentTheme().id, "midnight");
    store.setThemeID("graphite");
    EXPECT_EQ(store.appearanceName(), ForcedAppearance::light);
    store.setMode(TarnwellAppearanceMode::dark);
    store.setThemeID("paper");
    EXPECT_EQ(store.appearanceName(), ForcedAppearance::light);
    // Two mode changes and three theme changes make five signals; setting "paper" again must not
    // add a sixth.
    EXPECT_EQ(changes, 5);
    store.setThemeID("paper");
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(defaults.stringValue(TarnwellThemeStore::themeKey, ""), "paper");
    EXPECT_EQ(defaults.stringValue(TarnwellThemeStore::appearanceKey, ""), "dark");

    // Two stores share the one current theme: the last to apply wins.
    qm::MemoryPreferences other;
    other.setValue(TarnwellThemeStore::themeKey, "nord");
    TarnwellThemeStore second(other);
    EXPECT_EQ(currentTheme().id, "nord");
    store.apply();
    EXPECT_EQ(currentTheme().id, "paper");
}
