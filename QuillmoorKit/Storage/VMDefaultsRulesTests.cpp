/*
 * Checks which preferences go with a VM, first as a pure decision on a snapshot and then applied
 * to an in-memory store. The identifiers are random, so the expected keys are built from them.
 */
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Storage/VMDefaultsRules.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(VMDefaultsRules, DecidesWhichPreferencesBelongToTheVM)
    {
        auto id = UUID::random();
        auto other = UUID::random().text();
        auto lower = Text::lowercased(id.text());
        // Matches stand beside near misses: another VM's identifier, the right one with an "x"
        // after it, and a number where an identifier could be.
        Json defaults {
            { "connect.sshUser." + lower, "root" },
            { "connect.sshUser." + other, "root" },
            { "connect.sshUser." + id.text() + "x", "root" },
            { "window.QuillmoorVM-" + id.text(), "0 0 10 10" },
            { "usb.remembered.Keyboard", lower },
            { "usb.remembered.Mouse", other },
            { "usb.remembered.Pad", 3 },
            { "downloads.paused", { id.text() } },
            { "drives.recentDiscs",
                { "/lib/Alpha.quillmoor/Drives/cd.iso", "/lib/Alpha.quillmoor-2/cd.iso", "/c/Images/os.iso/",
                    "/c/Images/../Images/os.iso", "/c/Images/other.iso" } },
            { "library.path", "/lib" },
        };
        auto cleanup
            = VMDefaultsRules::standard().cleanup(id, { "/lib/Alpha.quillmoor", "/c/Images/os.iso" }, defaults);
        EXPECT_EQ(cleanup.removedKeys,
            (std::vector<std::string> {
                "connect.sshUser." + lower, "usb.remembered.Keyboard", "window.QuillmoorVM-" + id.text() }));
        // The emptied list is still reported, as deleting its key is left to the caller.
        // "Alpha.quillmoor-2" merely begins like the removed package and stays, while both odd
        // spellings of os.iso standardize to the removed path.
        EXPECT_EQ(cleanup.rewrittenLists,
            (std::map<std::string, std::vector<std::string>> { { "downloads.paused", {} },
                { "drives.recentDiscs", { "/lib/Alpha.quillmoor-2/cd.iso", "/c/Images/other.iso" } } }));

        EXPECT_EQ(VMDefaultsRules::standard().cleanup(UUID::random(), { "/x" }, defaults), VMDefaultsCleanup {});
    }

    TEST(VMDefaultsRules, TheServiceDeletesEmptiedLists)
    {
        MemoryPreferences preferences;
        auto id = UUID::random();
        preferences.setValue("downloads.paused", Json::array({ id.text() }));
        preferences.setValue("vmWindow.fullScreen." + id.text(), true);
        preferences.setValue("drives.recentDiscs", Json::array({ "/a.iso", "/lib/A.quillmoor/b.iso" }));
        // One key deleted plus two lists changed, the emptied one included, makes 3.
        EXPECT_EQ(AppPreferences::cleanUpVMKeys(preferences, id, { "/lib/A.quillmoor" }), 3);
        EXPECT_EQ(preferences.value("downloads.paused"), std::nullopt);
        EXPECT_EQ(preferences.value("vmWindow.fullScreen." + id.text()), std::nullopt);
        EXPECT_EQ(preferences.value("drives.recentDiscs"), Json::array({ "/a.iso" }));
        // A second run finds nothing left to change.
        EXPECT_EQ(AppPreferences::cleanUpVMKeys(preferences, id, {}), 0);
    }

}
}
