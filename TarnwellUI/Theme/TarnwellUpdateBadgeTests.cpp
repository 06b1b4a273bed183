#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Theme/TarnwellUpdateBadge.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tarnwell;

TEST(TarnwellUpdateBadge, TheDotIsAThirdOfTheHeightHeldBetweenFiveAndSixPoints)
{
    const std::pair<double, double> cases[] = { { 16, 6 }, { 13, 5 }, { 14, 5 }, { 10, 5 }, { 20, 6 } };
    for (auto [height, diameter] : cases)
        EXPECT_EQ(TarnwellUpdateBadge::diameter(height), diameter) << height;
}

// Over a filled image: the dot in the top-right corner, a clear ring around it, the rest untouched.
TEST(TarnwellUpdateBadge, TheBadgedImageKeepsItsSizeAndCutsARingAroundTheDot)
{
    tarnwell::testApplication();
    for (double ratio : { 1.0, 2.0 }) {
        QPixmap source(int(16 * ratio), int(16 * ratio));
        source.setDevicePixelRatio(ratio);
        source.fill(Qt::red);
        auto marked = TarnwellUpdateBadge::badged(source, Qt::blue);
        EXPECT_EQ(marked.size(), source.size());
        EXPECT_EQ(marked.devicePixelRatio(), ratio);
        auto image = marked.toImage();
        auto at = [&](double x, double y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
        // The 6-point dot's centre is 3 points in from the top and right edges.
        EXPECT_EQ(at(13, 3), QColor(Qt::blue)) << ratio;
        // Just outside the dot, within the ring: cleared.
        EXPECT_EQ(at(9.6, 3).alpha(), 0) << ratio;
        EXPECT_EQ(at(13, 6.6).alpha(), 0) << ratio;
        EXPECT_EQ(at(2, 13), QColor(Qt::red)) << ratio;
        EXPECT_EQ(at(8, 10), QColor(Qt::red)) << ratio;
    }
}

TEST(TarnwellUpdateBadge, ASymbolComesBadgedAsAMaskOrNotAtAll)
{
    tarnwell::testApplication();
    EXPECT_FALSE(TarnwellUpdateBadge::symbol(QStringLiteral("no.such.symbol")));
    auto icon = TarnwellUpdateBadge::symbol(QStringLiteral("arrow.down.circle.fill"));
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isMask());
    auto image = icon->pixmap(QSize(16, 16)).toImage();
    ASSERT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.pixelColor(13, 3).alpha(), 255);
}
