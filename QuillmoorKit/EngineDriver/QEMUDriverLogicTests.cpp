/*
 * Checks both mappings exhaustively over one shared list of eight states: each state alone for
 * vmState, and all 64 ordered pairs for event.
 */
#include "QuillmoorKit/EngineDriver/QEMUDriverLogic.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using QEMUDriverLogic::Event;

    const std::vector<EngineRunState>& allStates()
    {
        static const std::vector<EngineRunState> states { EngineRunState::stopped(), EngineRunState::starting(),
            EngineRunState::running(), EngineRunState::paused(), EngineRunState::saving(), EngineRunState::restoring(),
            EngineRunState::stopping(), EngineRunState::error("Boom.") };
        return states;
    }

    TEST(QEMUDriverLogic, VMStateOfEveryEngineState)
    {
        // Matched to allStates() by index, so both lists must keep the same order and length.
        const std::vector<VMState> expected { VMState::stopped, VMState::starting, VMState::running, VMState::paused,
            VMState::saving, VMState::restoring, VMState::stopping, VMState::error };
        for (size_t i = 0; i < allStates().size(); ++i)
            EXPECT_EQ(QEMUDriverLogic::vmState(allStates()[i]), expected[i]) << i;
    }

    TEST(QEMUDriverLogic, EventOfEveryTransition)
    {
        for (const auto& old : allStates()) {
            // Worked out through isActive() and not from the kinds event() lists, so the two
            // definitions of being up are checked against each other.
            bool up = old.isActive() && old != EngineRunState::starting();
            for (const auto& next : allStates()) {
                Event expected = Event::none();
                if (up && next == EngineRunState::stopped())
                    expected = Event::stopped();
                else if (up && next.kind() == EngineRunState::Case::error)
                    expected = Event::failed("Boom.");
                // The kinds are printed as numbers because the loops alone wouldn't tell which
                // pair failed.
                EXPECT_EQ(QEMUDriverLogic::event(old, next), expected) << int(old.kind()) << " -> " << int(next.kind());
            }
        }
    }

}
}
