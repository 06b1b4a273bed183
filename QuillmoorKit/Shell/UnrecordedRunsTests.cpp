#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"
#include "QuillmoorKit/Shell/UnrecordedRuns.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using LostRun = UnrecordedRuns::Run;

    // What was lost is kept for the next launch and said there once, naming each VM's Config.json;
    // the first boot a new card would give again is said only of a guest whose booting was lost.
    TEST(UnrecordedRuns, AreSaidAtTheQuitAndOnceAtTheNextLaunch)
    {
        const LostRun booted { "Debian 13", "/l/Debian 13.quillmoor", "", true };
        const LostRun dated { "B", "/l/B.quillmoor", "", false };
        const auto support = RunFactsRecord::defaultURL().parent_path().string();

        auto alert = UnrecordedRuns::quitAlert({ booted });
        EXPECT_EQ(alert.messageText, "The Run of \u201C\u2068Debian 13\u2069\u201D Isn't Recorded");
        EXPECT_EQ(alert.informativeText,
            "Neither \u201C/l/Debian 13.quillmoor/Config.json\u201D nor Quillmoor's own folder \u201C" + support
                + "\u201D can be written now, so what this run of \u201C\u2068Debian 13\u2069\u201D told would be "
                  "lost. If you quit now, \u201C\u2068Debian 13\u2069\u201D will count as not run since before it, "
                  "and its guest as one that never booted: a new network card would give it its first boot again, "
                  "with new host keys.\n\nTo keep it, make those folders writable for you, then quit again. The "
                  "VM's inspector says what keeps each from being written.");
        ASSERT_EQ(alert.buttons.size(), 2u);
        EXPECT_EQ(alert.buttons[0].title, UnrecordedRuns::quitAnyway);
        EXPECT_EQ(alert.buttons[1].title, UnrecordedRuns::dontQuit);
        EXPECT_EQ(alert.cancelButton, 1u);
        alert = UnrecordedRuns::quitAlert({ dated, dated });
        EXPECT_EQ(alert.messageText, "2 Runs Aren't Recorded");
        EXPECT_EQ(alert.informativeText.find("never booted"), std::string::npos) << alert.informativeText;

        MemoryPreferences preferences;
        EXPECT_FALSE(UnrecordedRuns::takeNotice(preferences));
        UnrecordedRuns::keepForNextLaunch(preferences, { booted, dated });
        auto notice = UnrecordedRuns::takeNotice(preferences);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title(), "2 Runs Weren't Recorded");
        EXPECT_EQ(notice->message(),
            "When Quillmoor last quit, neither \u201C/l/Debian 13.quillmoor/Config.json\u201D and "
            "\u201C/l/B.quillmoor/Config.json\u201D nor its own folder could be written, so what the last runs of "
            "\u201C\u2068Debian 13\u2069\u201D and \u201C\u2068B\u2069\u201D told was lost. They count as not run "
            "since before them, and their guests as ones that never booted: a new network card would give them "
            "their first boot again, with new host keys. Before you give them a new network card, make those "
            "folders writable for you and start each once, so that Quillmoor sees again that their guests have "
            "booted.");
        EXPECT_FALSE(UnrecordedRuns::takeNotice(preferences)) << "said twice";

        UnrecordedRuns::keepForNextLaunch(preferences, { dated });
        notice = UnrecordedRuns::takeNotice(preferences);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title(), "The Last Run of \u201C\u2068B\u2069\u201D Wasn't Recorded");
        EXPECT_EQ(notice->message(),
            "When Quillmoor last quit, neither \u201C/l/B.quillmoor/Config.json\u201D nor its own folder could be "
            "written, so what the last run of \u201C\u2068B\u2069\u201D told was lost. \u201C\u2068B\u2069\u201D "
            "counts as not run since before it.");

        // Whatever else the key holds is nothing to say.
        preferences.setValue(UnrecordedRuns::key, Json::array({ 1, Json::object({ { "name", 2 } }) }));
        EXPECT_FALSE(UnrecordedRuns::takeNotice(preferences));
    }

}
}
