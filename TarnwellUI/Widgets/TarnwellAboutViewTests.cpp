#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/TarnwellAboutView.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"

#include <gtest/gtest.h>

using namespace tarnwell;

TEST(TarnwellAboutView, TheVersionLineShowsTheBuildOnlyWhenItDiffers)
{
    struct Case {
        TarnwellBundleInfo info;
        const char* line;
    };
    // Empty braces mean no value, so the fourth row compares build 7 with the default 1.0 and
    // shows both.
    const Case cases[] = {
        { { "2.3", "2.3", {} }, "Version 2.3" },
        { { "2.3", "231", {} }, "Version 2.3 (231)" },
        { { {}, {}, {} }, "Version 1.0" },
        { { {}, "7", {} }, "Version 1.0 (7)" },
        { { "2.3", "", {} }, "Version 2.3 ()" },
    };
    for (auto& c : cases)
        EXPECT_EQ(TarnwellAboutView::versionLine(c.info), QString::fromUtf8(c.line));
}

TEST(TarnwellAboutView, TheLinksLeaveOutTheWebSiteAndTheWidthNeverChanges)
{
    testApplication();
    // The identifier given here returns as the last part of the Docs address checked below.
    TarnwellApp::configure(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"));
    auto root = QStringLiteral("https://tarnwell.example.org/");
    TarnwellAboutView about(QStringLiteral("Quillmoor"), QStringLiteral("Virtual machines on this computer."),
        { "2.3", "231", "Line one\nLine two" }, QIcon(), root);
    std::vector<QString> titles;
    for (auto* link : about.links()) {
        titles.push_back(link->accessibleName());
        EXPECT_FALSE(link->text().contains(QStringLiteral("href=\"https://tarnwell.example.org/\"")));
    }
    EXPECT_EQ(titles, (std::vector<QString> { "Docs", "Guides", "Support", "Terms", "Privacy" }));
    EXPECT_TRUE(about.links()[0]->text().contains(QStringLiteral("https://tarnwell.example.org/docs/quillmoor")));
    ASSERT_NE(about.copyrightLabel(), nullptr);
    EXPECT_EQ(about.copyrightLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(about.width(), 340);

    auto longName = QString(60, QLatin1Char('W'));
    TarnwellAboutView wide(QStringLiteral("A very long application name that goes on and on"),
        longName + " " + longName, { {}, {}, {} }, QIcon(), std::nullopt);
    wide.show();
    EXPECT_EQ(wide.width(), 340);
    EXPECT_GT(wide.height(), about.height() - 60);
    EXPECT_TRUE(wide.links().empty());
    EXPECT_EQ(wide.copyrightLabel(), nullptr);
    EXPECT_EQ(wide.versionLabel()->text(), QStringLiteral("Version 1.0"));
}
