#include "QuillmoorKit/Shell/TroubleshootingGuide.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(TroubleshootingGuide, RowsOfThisSystemEachWithAnAnchor)
{
    auto& entries = TroubleshootingGuide::entries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].id, "settings");
    EXPECT_EQ(entries[6].id, "not-supported");
    // An account outside the kvm group gets the command that puts it there.
    EXPECT_EQ(entries[7].id, "kvm");
    EXPECT_NE(entries[7].fix.find("sudo usermod -aG kvm $USER"), std::string::npos);
    for (auto& entry : entries) {
        // Nothing about Macs or macOS guests, which this system can't run.
        for (auto* text : { &entry.fix, &entry.problem.title(), &entry.problem.message() })
            for (auto word : { "macOS", "this Mac", "Apple", "⌘" })
                EXPECT_EQ(text->find(word), std::string::npos) << entry.id << ": " << *text;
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
