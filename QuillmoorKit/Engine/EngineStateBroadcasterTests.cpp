#include "QuillmoorKit/Engine/EngineStateBroadcaster.h"
#include "QuillmoorKit/Engine/VirtualMachineEngine.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

namespace {

std::vector<EngineRunState> drain(AsyncStream<EngineRunState>& stream)
{
    std::vector<EngineRunState> states;
    while (auto state = stream.next(0ms))
        states.push_back(*state);
    return states;
}

}

TEST(EngineRunState, ActiveAndIdleCases)
{
    EXPECT_TRUE(EngineRunState::stopped().isIdle());
    EXPECT_TRUE(EngineRunState::error("x").isIdle());
    for (auto state : { EngineRunState::starting(), EngineRunState::running(), EngineRunState::paused(),
             EngineRunState::saving(), EngineRunState::restoring(), EngineRunState::stopping() })
        EXPECT_TRUE(state.isActive());
    EXPECT_EQ(EngineRunState::error("A"), EngineRunState::error("A"));
    EXPECT_NE(EngineRunState::error("A"), EngineRunState::error("B"));
    EXPECT_NE(EngineRunState::stopped(), EngineRunState::error(""));
}

TEST(EngineStateBroadcaster, NewStreamStartsWithCurrentStateAndSkipsRepeats)
{
    auto broadcaster = EngineStateBroadcaster::make();
    auto stream = broadcaster->stream();
    broadcaster->publish(EngineRunState::starting());
    broadcaster->publish(EngineRunState::running());
    broadcaster->publish(EngineRunState::running());
    broadcaster->publish(EngineRunState::error("A"));
    broadcaster->publish(EngineRunState::error("A"));
    broadcaster->publish(EngineRunState::error("B"));
    EXPECT_EQ(drain(stream),
        (std::vector { EngineRunState::stopped(), EngineRunState::starting(), EngineRunState::running(),
            EngineRunState::error("A"), EngineRunState::error("B") }));
    EXPECT_EQ(broadcaster->current(), EngineRunState::error("B"));

    auto late = broadcaster->stream();
    EXPECT_EQ(drain(late), std::vector { EngineRunState::error("B") });
}

TEST(EngineStateBroadcaster, SubscribersGetEveryChangeInOrderAcrossThreads)
{
    auto broadcaster = EngineStateBroadcaster::make();
    auto first = broadcaster->stream();
    auto second = broadcaster->stream();
    std::vector<EngineRunState> sequence;
    for (int i = 0; i < 200; ++i)
        sequence.push_back(i % 2 ? EngineRunState::running() : EngineRunState::paused());
    std::thread publisher([&] {
        for (const auto& state : sequence)
            broadcaster->publish(state);
    });
    auto collect = [](AsyncStream<EngineRunState>& stream) {
        std::vector<EngineRunState> states;
        for (int i = 0; i < 201; ++i)
            states.push_back(stream.next(5s).value_or(EngineRunState::error("missing")));
        return states;
    };
    std::vector<EngineRunState> a, b;
    std::thread readA([&] { a = collect(first); });
    b = collect(second);
    readA.join();
    publisher.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.front(), EngineRunState::stopped());
    EXPECT_EQ(std::vector(a.begin() + 1, a.end()), sequence);
}

TEST(EngineStateBroadcaster, DroppedStreamUnsubscribes)
{
    auto broadcaster = EngineStateBroadcaster::make();
    auto kept = broadcaster->stream();
    {
        auto dropped = broadcaster->stream();
        EXPECT_EQ(broadcaster->subscriberCount(), 2u);
    }
    EXPECT_EQ(broadcaster->subscriberCount(), 1u);
    broadcaster->publish(EngineRunState::starting());
    EXPECT_EQ(drain(kept).size(), 2u);
}

TEST(EngineStateBroadcaster, FinishEndsStreamsAfterTheirBufferedStates)
{
    auto broadcaster = EngineStateBroadcaster::make();
    auto stream = broadcaster->stream();
    broadcaster->publish(EngineRunState::starting());
    broadcaster->finish();
    EXPECT_EQ(broadcaster->subscriberCount(), 0u);
    EXPECT_EQ(stream.next(), EngineRunState::stopped());
    EXPECT_EQ(stream.next(), EngineRunState::starting());
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_TRUE(stream.ended());

    auto after = broadcaster->stream();
    broadcaster->publish(EngineRunState::running());
    EXPECT_EQ(drain(after), (std::vector { EngineRunState::starting(), EngineRunState::running() }));
}

TEST(EngineStateBroadcaster, StreamOutlivingBroadcasterIsHarmless)
{
    AsyncStream<EngineRunState> stream;
    {
        auto broadcaster = EngineStateBroadcaster::make();
        stream = broadcaster->stream();
    }
    EXPECT_EQ(stream.next(0ms), EngineRunState::stopped());
}
