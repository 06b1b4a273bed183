#include "QuillmoorKit/VMEditors/RecoveryHelp.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(RecoveryHelpTest, BadgeShowsWhileARecoveryStartIsActive)
    {
        auto vm = UUID::random();
        std::set<UUID> boots { vm };
        for (auto state : { VMState::starting, VMState::running, VMState::paused, VMState::stopping })
            EXPECT_TRUE(RecoveryHelp::showsBadge(boots, vm, state));
        EXPECT_FALSE(RecoveryHelp::showsBadge(boots, vm, VMState::stopped));
        EXPECT_FALSE(RecoveryHelp::showsBadge(boots, vm, VMState::error));
        EXPECT_FALSE(RecoveryHelp::showsBadge({}, vm, VMState::running));
    }

}
}
