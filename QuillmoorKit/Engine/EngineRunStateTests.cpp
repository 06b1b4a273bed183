#include "QuillmoorKit/Engine/EngineRunState.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace qm {
namespace {

    TEST(EngineRunStateTests, FourTestsPerCase)
    {
        struct Row {
            EngineRunState state;
            uint64_t ordinal;
            bool active, running, paused, runningOrPaused;
        };
        const Row rows[] = {
            { EngineRunState::stopped(), 0, false, false, false, false },
            { EngineRunState::starting(), 1, true, false, false, false },
            { EngineRunState::running(), 2, true, true, false, true },
            { EngineRunState::paused(), 3, true, false, true, true },
            { EngineRunState::saving(), 4, true, false, false, false },
            { EngineRunState::restoring(), 5, true, false, false, false },
            { EngineRunState::stopping(), 6, true, false, false, false },
            { EngineRunState::error("running"), 7, false, false, false, false },
            { EngineRunState::error(""), 7, false, false, false, false },
        };
        for (auto& row : rows) {
            SCOPED_TRACE(row.ordinal);
            EXPECT_EQ(row.state.ordinal(), row.ordinal);
            EXPECT_EQ(row.state.isActive(), row.active);
            EXPECT_EQ(row.state.isRunning(), row.running);
            EXPECT_EQ(row.state.isPaused(), row.paused);
            EXPECT_EQ(row.state.isRunningOrPaused(), row.runningOrPaused);
        }
    }

    TEST(EngineRunStateTests, EqualityAndHashing)
    {
        std::hash<EngineRunState> hash;
        auto composed = EngineRunState::error("Caf\u00e9 failed");
        auto decomposed = EngineRunState::error("Cafe\u0301 failed");
        EXPECT_EQ(composed, decomposed);
        EXPECT_EQ(hash(composed), hash(decomposed));
        EXPECT_EQ(EngineRunState::error(""), EngineRunState::error(""));
        EXPECT_EQ(hash(EngineRunState::error("")), hash(EngineRunState::error("")));

        EXPECT_NE(EngineRunState::error("Disk full"), EngineRunState::error("disk full"));
        EXPECT_NE(EngineRunState::error(""), EngineRunState::stopped());
        EXPECT_NE(EngineRunState::running(), EngineRunState::paused());
        EXPECT_EQ(EngineRunState::running(), EngineRunState::running());

        std::unordered_set<EngineRunState> states { composed, decomposed, EngineRunState::stopped(),
            EngineRunState::error(""), EngineRunState::stopped() };
        EXPECT_EQ(states.size(), 3u);
    }

}
}
