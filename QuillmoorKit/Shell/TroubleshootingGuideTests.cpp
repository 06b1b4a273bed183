#include "QuillmoorKit/Shell/TroubleshootingGuide.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(TroubleshootingGuide, TwelveRowsEachWithAnAnchor)
{
    auto& entries = TroubleshootingGuide::entries();
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].id, "macos-limit");
    EXPECT_EQ(entries[0].problem.title(), VMProblem::tooManyMacVMs().title());
    EXPECT_EQ(entries[0].problem.recovery().kind, VMProblem::Recovery::Kind::stopOtherMacVMs);
    EXPECT_FALSE(entries[0].problem.underlying());
    EXPECT_EQ(entries[11].id, "not-supported");
    EXPECT_EQ(entries[8].problem.recovery().title, "Open Apple Developer Downloads");
    for (auto& entry : entries) {
        ASSERT_TRUE(entry.guideURL()) << entry.id;
        EXPECT_EQ(*entry.guideURL(), QuillmoorHelpLinks::guide() + "#" + *entry.guideAnchor);
    }
    auto changed = entries[1];
    changed.fix += ".";
    EXPECT_NE(changed, entries[1]);
}

TEST(QuillmoorHelpLinks, GuideAddresses)
{
    MemoryPreferences preferences;
    EXPECT_EQ(QuillmoorHelpLinks::guide(preferences), "https://tarnwell.app/quillmoor/guide");
    preferences.setValue(QuillmoorHelpLinks::guideBaseKey, "https://help.example.invalid/");
    auto guide = QuillmoorHelpLinks::guide(preferences);
    EXPECT_EQ(guide, "https://help.example.invalid/quillmoor/guide");
    preferences.setValue(QuillmoorHelpLinks::guideBaseKey, "javascript:alert(1)");
    EXPECT_EQ(QuillmoorHelpLinks::guide(preferences), "https://tarnwell.app/quillmoor/guide");
    EXPECT_EQ(QuillmoorHelpLinks::guideURL(guide, "disk-space"), guide + "#disk-space");
    EXPECT_EQ(QuillmoorHelpLinks::guideURL(guide, ""), guide);
    EXPECT_EQ(QuillmoorHelpLinks::guideURL(guide, std::nullopt), guide);
    EXPECT_EQ(QuillmoorHelpLinks::guideURL(guide, "a b"), guide);
}
