/*
 * Checks the policy with direct calls, then runs one table of VM counts through the three text
 * functions so that they are tested against the same inputs.
 */
#include "QuillmoorKit/Control/DockPresence.h"

#include <gtest/gtest.h>

using namespace qm;
using DockPresence::Policy;

TEST(DockPresence, PolicyAndLabels)
{
    EXPECT_EQ(DockPresence::policy(true, true, 1, false), Policy::accessory);
    // The four calls from here each break one condition of the accessory case above.
    EXPECT_EQ(DockPresence::policy(true, true, 1, true), Policy::regular);
    EXPECT_EQ(DockPresence::policy(true, false, 1, false), Policy::regular);
    EXPECT_EQ(DockPresence::policy(true, true, 0, false), Policy::regular);
    EXPECT_EQ(DockPresence::policy(false, true, 3, false), Policy::regular);

    struct Row {
        int64_t count;
        const char* tip;
        const char* symbol;
        std::optional<std::string> badge;
    };
    // Covers both sides of the 0 to 1 boundary, plus a negative count, which has no badge but
    // still shows its number in the label.
    const Row rows[] = {
        { -1, "Quillmoor, -1 VMs running", "shippingbox", std::nullopt },
        { 0, "Quillmoor", "shippingbox", std::nullopt },
        { 1, "Quillmoor, 1 VM running", "shippingbox.fill", "1" },
        { 2, "Quillmoor, 2 VMs running", "shippingbox.fill", "2" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DockPresence::runningLabel(row.count), row.tip);
        EXPECT_EQ(DockPresence::symbolName(row.count), row.symbol);
        EXPECT_EQ(DockPresence::badgeLabel(row.count), row.badge);
    }
}
