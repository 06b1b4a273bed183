/*
 * Pins the colour values and the rules for falling back. The first test compares fixed values,
 * contrast and hex texts; the second sets "nord", which brings colours of its own, against
 * "system", which leaves them to the fallbacks. Only the end of the second test makes a widget, so
 * the Qt application is set up just before it.
 */
#include "Quillmoor/Shell/AppColors.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace quillmoor;
using tarnwell::hexColor;
using tarnwell::TarnwellTheme;

TEST(AppColors, AccentPlaceholderAndTones)
{
    EXPECT_EQ(AppColors::appAccent().light, hexColor(0xA3B1C6));
    EXPECT_EQ(AppColors::appAccent().dark, hexColor(0x4A5568));
    EXPECT_EQ(AppColors::appAccentColor(false), hexColor(0x4A5568));
    EXPECT_EQ(AppColors::appAccentColor(true), hexColor(0xA3B1C6));
    EXPECT_EQ(AppColors::screenPlaceholderColor(false), hexColor(0xE4E8EE));
    EXPECT_EQ(AppColors::screenPlaceholderColor(true), hexColor(0x161A20));

    using Tone = qm::VMStatus::Tone;
    EXPECT_EQ(AppColors::toneColor(Tone::suspended, false), hexColor(0x64748B));
    EXPECT_EQ(AppColors::toneColor(Tone::suspended, true), hexColor(0x94A3B8));
    EXPECT_EQ(AppColors::toneColor(Tone::working, true), AppColors::appAccentColor(true));
    // Every tone reads on the window it is drawn on.
    for (bool dark : { false, true }) {
        auto window = tarnwell::systemColor(tarnwell::ThemeToken::background, dark);
        // `none` isn't in the list: it takes the system's secondary text colour instead of a shade
        // chosen here.
        for (auto tone : { Tone::running, Tone::paused, Tone::suspended, Tone::working, Tone::problem })
            EXPECT_GE(tarnwell::contrastRatio(AppColors::toneColor(tone, dark), window), 3.0)
                << int(tone) << " dark " << dark;
    }

    EXPECT_EQ(AppColors::colorFromHex("#1E90FF", false), hexColor(0x1E90FF));
    // With eight digits the first two are dropped: FF goes and 8040CC remains. G in the next text
    // is no hex digit, so the accent comes back.
    EXPECT_EQ(AppColors::colorFromHex("#FF8040CC", false), hexColor(0x8040CC));
    EXPECT_EQ(AppColors::colorFromHex("#GG0000", true), AppColors::appAccentColor(true));
    EXPECT_EQ(AppColors::colorFromHex(std::nullopt, false), AppColors::appAccentColor(false));
}

TEST(AppColors, ThemedSurfacesAndText)
{
    auto darkFallback = hexColor(0x262B34), lightFallback = hexColor(0xFFFFFF);
    auto& nord = TarnwellTheme::named("nord");
    auto& system = TarnwellTheme::named("system");
    // A dark-only theme gives its dark palette in a light appearance too.
    ASSERT_TRUE(nord.dark && nord.dark->surface);
    EXPECT_EQ(
        AppColors::themedSurfaceColor(false, nord, 2, darkFallback, lightFallback), hexColor(*nord.dark->surface));
    // 4 and -1 lie just outside the tiers 0 to 3. One is asked for dark and the other for light,
    // so a mixed-up fallback would show.
    EXPECT_EQ(AppColors::themedSurfaceColor(true, nord, 4, darkFallback, lightFallback), darkFallback);
    EXPECT_EQ(AppColors::themedSurfaceColor(false, nord, -1, darkFallback, lightFallback), lightFallback);
    for (int tier = 0; tier < 4; ++tier) {
        EXPECT_EQ(AppColors::themedSurfaceColor(true, system, tier, darkFallback, lightFallback), darkFallback);
        EXPECT_EQ(AppColors::themedSurfaceColor(false, system, tier, darkFallback, lightFallback), lightFallback);
    }

    auto text = AppColors::themedTextColor(true, nord, hexColor(0x3A4352), hexColor(0xC9D1DC), 0.16);
    // The colour stores its alpha in whole steps, so 0.16 comes back only approximately.
    EXPECT_NEAR(text.alphaF(), 0.16, 0.01);
    // `rgb()` sets the top byte to FF, which the mask removes before comparing with the theme's
    // 24-bit value.
    EXPECT_EQ(text.rgb() & 0xFFFFFF, *nord.dark->text);
    // The opacity is never applied to a fallback.
    auto plain = AppColors::themedTextColor(false, system, hexColor(0x3A4352), hexColor(0xC9D1DC), 0.16);
    // Colour equality includes alpha, so an opacity of 0.16 on the fallback would fail here.
    EXPECT_EQ(plain, hexColor(0xC9D1DC));

    tarnwell::testApplication();
    QWidget window;
    // The look is applied with `false` for dark, yet the window counts as dark because the theme
    // has only a dark palette.
    tarnwell::applyLook(&window, nord, false, AppColors::appAccent());
    EXPECT_TRUE(AppColors::isDarkAppearance(&window));
    EXPECT_EQ(AppColors::lightDarkColor(true, Qt::black, Qt::white), QColor(Qt::black));
}
