/*
 * Runs EngineAbout::of on hand-made engine store statuses and compares the fields the settings
 * section shows. The statuses are built directly and of() only composes text and paths, so no
 * engine has to exist, not even at the "/e" used as a root.
 */
#include "QuillmoorKit/EngineInstallation/EngineAbout.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Status = EngineStore::Status;

    TEST(EngineAbout, EachStatusSaysWhereTheEngineStandsAndWhatCanBeDone)
    {
        struct Case {
            Status status;
            bool shown;
            const char* text;
            bool problem;
            std::optional<std::string> install;
            bool installed;
        } cases[] = {
            { Status::unavailable("Install qemu-system-x86."), false, "", false, std::nullopt, false },
            { Status::notInstalled(), true,
                "Not set up yet. Quillmoor sets it up from the system's QEMU packages when a VM needs it.", false,
                "Set Up Now", false },
            { Status::installing(), true, "Setting up…", false, std::nullopt, false },
            { Status::downloading(0.5), true, "Setting up…", false, std::nullopt, false },
            { Status::failed("No room."), true, "Couldn't set up the engine: No room.", true, "Try Again", false },
            // Another try would fail the same way: none is offered, and no button stands dimmed.
            { Status::failed("Set up by a newer version.", false), true,
                "Couldn't set up the engine: Set up by a newer version.", true, std::nullopt, false },
            { Status::installed({ "/e", "1:7.2+dfsg-7" }), true,
                "Installed from the system's QEMU 7.2 packages. System updates keep it current.", false, std::nullopt,
                true },
        };
        for (auto& c : cases) {
            auto about = EngineAbout::of(c.status);
            SCOPED_TRACE(c.text);
            EXPECT_EQ(about.shown, c.shown);
            EXPECT_EQ(about.status, c.text);
            EXPECT_EQ(about.statusIsProblem, c.problem);
            EXPECT_EQ(about.installTitle, c.install);
            // The system's package manager keeps an installed engine: nothing to reinstall or remove.
            EXPECT_FALSE(about.canReinstall);
            EXPECT_FALSE(about.canRemove);
            EXPECT_EQ(about.managedBySystem, c.installed);
            // Restates the button rule from the table's columns. While setting up there is no
            // title and no problem, so the button stays; a failure that can't be retried has a
            // problem and no title, so it goes. The unavailable case keeps the default true, which
            // doesn't matter as the whole section is hidden.
            EXPECT_EQ(about.showsInstall, !c.installed && (c.install || !c.problem));
            EXPECT_EQ(about.licences.has_value(), c.installed);
        }
        EXPECT_EQ(
            EngineAbout::of(Status::installed({ "/e", "8" })).licences, std::filesystem::path("/e/LICENSES/COPYING"));
        // The version is cut at the first '+', '-' or '~', so 8.2.2~rc1 shows as 8.2.2; the plain
        // "8" above has none of them and is kept whole.
        EXPECT_EQ(EngineAbout::of(Status::installed({ "/e", "8.2.2~rc1" })).status,
            "Installed from the system's QEMU 8.2.2 packages. System updates keep it current.");
    }

}
}
