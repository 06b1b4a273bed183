/*
 * Checks which key and modifier combinations count as Command-Delete, and that focus decides
 * whether text gets it.
 */
#include "QuillmoorKit/Rules/TextEditingShortcuts.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(TextEditingShortcuts, CommandDelete)
{
    EXPECT_TRUE(TextEditingShortcuts::isCommandDelete(51, true, false, false, false));
    // Command is held here too, but one extra modifier is enough to refuse.
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(51, true, true, false, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(51, true, false, true, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(51, false, false, false, false));
    EXPECT_FALSE(TextEditingShortcuts::isCommandDelete(117, true, false, false, false));
    EXPECT_TRUE(TextEditingShortcuts::routesToText(51, true, false, false, false, true));
    // The same keys as above; without focus in text they aren't routed there.
    EXPECT_FALSE(TextEditingShortcuts::routesToText(51, true, false, false, false, false));
}
