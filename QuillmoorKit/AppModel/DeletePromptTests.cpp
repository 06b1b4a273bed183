#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/AppModel/DeletePrompt.h"

#include <gtest/gtest.h>

namespace qm::testing {
namespace {

    VMRemovalPlan plan(size_t installers, bool leftovers, bool shares)
    {
        VMRemovalPlan made { VMBundle("/lib/Build Server.quillmoor"), UUID::random(), "Build Server", {}, {}, {},
            VMRemovalLocations("/c/D", "/s/E", "/c/I"), {} };
        made.usage.diskAllocated = 10'200'000'000;
        made.usage.mayShareBlocks = shares;
        if (leftovers)
            made.leftovers = { { VMLeftover::Kind::workingFolder, { "/lib/.x" }, 87'000'000 } };
        for (size_t i = 0; i < installers; ++i)
            made.installers.push_back(
                { { "/c/I/os" + std::to_string(i) + ".iso", 1'050'000'000, std::nullopt }, "OS " + std::to_string(i) });
        return made;
    }

    TEST(DeletePrompt, TextsFollowTheInstallerOptionOnly)
    {
        DeletePrompt prompt(plan(2, true, false));
        auto kept = prompt.alert({ .moveToTrash = false, .keepInstaller = true });
        auto trash = prompt.alert({ .moveToTrash = true, .keepInstaller = false });
        auto plain = prompt.alert({});
        EXPECT_EQ(plain.messageText,
            "Delete \u201C\u2068"
            "Build Server\u2069\u201D and free 12.4 GB?");
        EXPECT_EQ(plain.informativeText,
            "VM 10.2 GB + installers 2.1 GB + leftovers 87 MB. This can't be undone. Its disk, snapshots, saved state "
            "and settings are deleted, with what Quillmoor kept for it elsewhere.");
        EXPECT_EQ(kept.messageText,
            "Delete \u201C\u2068"
            "Build Server\u2069\u201D and free 10.3 GB?");
        EXPECT_TRUE(kept.informativeText.starts_with("VM 10.2 GB + leftovers 87 MB. "));
        EXPECT_EQ(trash.messageText, plain.messageText);
        EXPECT_EQ(trash.informativeText, plain.informativeText);
        EXPECT_EQ(plain.buttons, (std::vector<Alert::Button> { { "Cancel", false }, { "Delete", true } }));
        EXPECT_EQ(trash.buttons[1], (Alert::Button { "Move to Trash", false }));
        EXPECT_EQ(plain.returnButton, 0u);
        EXPECT_EQ(plain.style, Alert::Style::critical);

        auto rows = prompt.optionRows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].title, "Keep the 2 downloaded installers for new VMs (2.1 GB)");
        EXPECT_EQ(rows[0].caption, "OS 0, OS 1. No other VM uses them. If deleted, they can be downloaded again.");
        EXPECT_EQ(rows[1].title, "Move to Trash instead");
        EXPECT_EQ(
            DeletePrompt(plan(1, false, false)).installerTitle(), "Keep the downloaded installer for new VMs (1.1 GB)");
        EXPECT_EQ(DeletePrompt(plan(1, false, false)).installerCaption(),
            "OS 0. No other VM uses it. If deleted, it can be downloaded again.");

        EXPECT_EQ(prompt.choice({ .moveToTrash = true, .keepInstaller = true }),
            (DeleteChoice { VMRemovalMode::trash, false }));
        EXPECT_EQ(prompt.choice({}), (DeleteChoice { VMRemovalMode::permanent, true }));
        EXPECT_EQ(DeletePrompt(plan(0, false, false)).choice({}), (DeleteChoice { VMRemovalMode::permanent, false }));
    }

    TEST(DeletePrompt, PlainAndSharedMessages)
    {
        EXPECT_EQ(DeletePrompt(plan(0, false, false)).message(false),
            "This can't be undone. Its disk, snapshots, saved state and settings are deleted.");
        auto shared = DeletePrompt(plan(0, false, true));
        EXPECT_EQ(shared.title(false),
            "Delete \u201C\u2068"
            "Build Server\u2069\u201D and free up to 10.2 GB?");
        EXPECT_TRUE(shared.message(false).ends_with("space it shares with them comes back when they're deleted too."));
        EXPECT_EQ(DeletePrompt(plan(0, false, false)).optionRows().size(), 1u);
    }

    TEST(DeletePrompt, AskingThroughThePrompter)
    {
        ScriptedPrompter prompter;
        auto title = DeletePrompt(plan(0, false, false)).title(false);
        prompter.answer(title, 0, true);
        EXPECT_EQ(DeletePrompt::run(prompter, plan(0, false, false)), std::nullopt) << "Cancel answers nothing";
        prompter.answers.clear();
        prompter.answer(title, 1, true);
        EXPECT_EQ(DeletePrompt::run(prompter, plan(0, false, false)), (DeleteChoice { VMRemovalMode::trash, false }));
        EXPECT_EQ(prompter.asked.back().alert.checkbox->title, "Move to Trash instead");

        auto used = plan(0, false, false);
        used.dependents = { { "Other", VMDependency::Kind::drive, "Disk.img" } };
        prompter.answer("\u201C\u2068"
                        "Build Server\u2069\u201D Is Used by Other VMs",
            0);
        EXPECT_EQ(DeletePrompt::run(prompter, used), std::nullopt);
        EXPECT_EQ(prompter.asked.back().alert.informativeText, *used.dependentsMessage());
        EXPECT_EQ(prompter.asked.back().alert.buttons.size(), 1u);
    }

}
}
