/*
 * Checks the onboarding record in a small tree of real widgets: a window with a fixed look, a page
 * inside it and a label inside the page. The test reads the record with nothing set, resolves its
 * colours on a light and a dark window, then sets a custom record on the page. The order counts:
 * the defaults must be read before the page gets its record.
 */
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellOnboardingTheme.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace tarnwell;
using Role = TarnwellShapeStyle::Role;

TEST(TarnwellOnboardingTheme, DefaultsAndTheKeyReadInAWidgetTree)
{
    // Qt needs its application object before the first QWidget is made.
    testApplication();
    QWidget window;
    applyLook(&window, TarnwellTheme::named("system"), false, TarnwellAccent::teal());
    // Declared after its parent, so it is destroyed first and leaves the window before the window
    // deletes its children.
    QWidget page(&window);
    QLabel dot(&page);

    // Nothing written: a record of defaults.
    auto theme = TarnwellOnboardingThemeKey::value(&dot);
    EXPECT_EQ(theme.accent, TarnwellShapeStyle::of(Role::accent));
    EXPECT_FALSE(theme.background || theme.icon || theme.iconTile || theme.separator || theme.currentDot);
    EXPECT_EQ(theme.iconTileRadius, 8);
    EXPECT_EQ(theme.secondaryText, TarnwellShapeStyle::of(Role::secondary));
    EXPECT_EQ(theme.cardFill, TarnwellShapeStyle::of(Role::primary, 0.04));
    EXPECT_EQ(theme.cardBorder, TarnwellShapeStyle::of(Role::primary, 0.1));
    EXPECT_EQ(theme.cardRadius, 10);
    EXPECT_EQ(theme.hairline, 1);
    EXPECT_EQ(theme.tipIcon, TarnwellShapeStyle::of(Role::yellow));
    EXPECT_EQ(theme.warning, TarnwellShapeStyle::of(Role::orange));
    EXPECT_EQ(theme.success, TarnwellShapeStyle::of(Role::green));
    EXPECT_EQ(theme.otherDot, TarnwellShapeStyle::of(Role::secondaryColor, 0.35));
    QLabel button;
    EXPECT_EQ(theme.styleButton(&button, true), &button);
    EXPECT_EQ(theme.styleButton(&button, false), &button);

    // The current page's dot in the accent, the others in the secondary colour at 0.35.
    EXPECT_EQ(theme.currentDotColor(&dot), tintOf(&dot));
    EXPECT_EQ(theme.iconColor(&dot), tintOf(&dot));
    // On a dark window the accent's light shade, which reads there.
    QWidget dark;
    // tintOf falls back to the deep shade in both appearances, so the dark case names the light
    // shade itself.
    applyLook(&dark, TarnwellTheme::named("system"), true, TarnwellAccent::teal());
    QLabel darkDot(&dark);
    EXPECT_EQ(theme.currentDotColor(&darkDot), TarnwellAccent::teal().light);
    EXPECT_EQ(theme.iconColor(&darkDot), TarnwellAccent::teal().light);
    auto other = theme.otherDot.resolve(&dot);
    // The role's own alpha is multiplied by 0.35, not replaced; the tolerance absorbs rounding.
    EXPECT_NEAR(other.alphaF(), systemColor(ThemeToken::textSecondary, false).alphaF() * 0.35, 0.01);
    EXPECT_EQ(theme.backgroundColor(&dot), themeColor(&dot, ThemeToken::background));

    // A record written on an ancestor reaches the screens below it, and only those.
    TarnwellOnboardingTheme custom;
    custom.currentDot = TarnwellShapeStyle::of(QColor(Qt::red));
    custom.cardRadius = 14;
    TarnwellOnboardingThemeKey::set(&page, custom);
    EXPECT_EQ(TarnwellOnboardingThemeKey::value(&dot).cardRadius, 14);
    EXPECT_EQ(TarnwellOnboardingThemeKey::value(&dot).currentDotColor(&dot), QColor(Qt::red));
    // The lookup climbs from the widget asked, so the page's parent still gets the default 10.
    EXPECT_EQ(TarnwellOnboardingThemeKey::value(&window).cardRadius, 10);
}
