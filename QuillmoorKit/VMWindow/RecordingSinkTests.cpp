#include "Platform/Testing/LeakSuppressions.h"
#include "Platform/Testing/MediaProbe.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/VMWindow/CaptureNaming.h"
#include "QuillmoorKit/VMWindow/RecordingSink.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace qm;
namespace fs = std::filesystem;

namespace {

constexpr int64_t second = 1'000'000'000;

VideoSample sample(int width, int height, int step, int64_t time, bool complete = true)
{
    VideoSample s;
    s.width = width;
    s.height = height;
    s.bytesPerRow = size_t(width) * 4;
    s.time = time;
    s.complete = complete;
    s.pixels.resize(s.bytesPerRow * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &s.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t((x + step * 4) % 256);
            p[1] = uint8_t(y % 256);
            p[2] = 128;
        }
    return s;
}

bool finished(RecordingSink& sink)
{
    std::promise<bool> answer;
    sink.finish([&](bool written) { answer.set_value(written); });
    return answer.get_future().get();
}

// A clock the test sets; the sink reads it when it finishes. Read on any thread but the test's, it
// answers a time long after the stop, as a clock read behind a busy encoder would.
struct TestClock {
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
    RecordingSink::Clock clock() const
    {
        return [now = now, caller = std::this_thread::get_id()] {
            return std::this_thread::get_id() == caller ? now->load() : now->load() + 60 * second;
        };
    }
};

}

TEST(RecordingSink, WritesFromTheFirstCompleteFrameUntilTheStop)
{
    TemporaryFolder folder;
    auto url = folder.path() / "Work 2026-12-17 at 21.00.00.mov";
    TestClock clock;
    auto size = CaptureGeometry::evenVideoSize(8192, 321, 241, 1);
    RecordingSink sink(url, size.first, size.second, true, clock.clock());
    EXPECT_TRUE(sink.recordsSound());
    // Sound and frames before the first complete one are not part of the movie.
    sink.appendAudio(std::vector<float>(9600, 0.25f), 10 * second);
    sink.appendVideo(sample(321, 241, 0, 10 * second, false));
    for (int i = 0; i < 20; ++i)
        sink.appendVideo(sample(321, 241, i, 11 * second + i * second / 20));
    for (int i = 0; i < 40; ++i)
        sink.appendAudio(std::vector<float>(1920, 0.1f), 11 * second + i * second / 50);
    // Nothing changes on screen for the last two seconds.
    clock.now->store(14 * second);
    EXPECT_TRUE(finished(sink));
    EXPECT_FALSE(finished(sink)) << "a sink finishes once";
    sink.appendVideo(sample(321, 241, 0, 15 * second));
    EXPECT_EQ(sink.framesWritten() + sink.framesDropped(), 20);
    EXPECT_GE(sink.framesWritten(), 1);

    auto info = probeMedia(url);
    if (!info)
        GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_EQ((*info)["format"]["tags"]["major_brand"], "qt  ");
    double duration = std::stod((*info)["format"]["duration"].get<std::string>());
    EXPECT_GE(duration, 3.0);
    EXPECT_LT(duration, 3.2);
    auto& streams = (*info)["streams"];
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], sink.codec() == VideoCodec::hevc ? "hevc" : "h264");
    EXPECT_EQ(streams[0]["width"], size.first);
    EXPECT_EQ(streams[0]["height"], size.second);
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(std::stod(streams[1]["start_time"].get<std::string>()), 0.0);
}

TEST(RecordingSink, LeavesNoFileWhenNothingOrNotAllCouldBeRecorded)
{
    TemporaryFolder folder;
    TestClock clock;
    struct Case {
        const char* name;
        bool anyCompleteFrame;
        bool diskFills;
    } cases[] = {
        { "stopped before the first complete frame", false, false },
        { "the disk filled up", true, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = folder.path() / (std::string(c.name) + ".mov");
        RecordingSink sink(url, 320, 240, false, clock.clock());
        EXPECT_TRUE(fs::exists(url));
        std::optional<FileSizeLimit> limit;
        if (c.diskFills)
            limit.emplace(512);
        for (int i = 0; i < 5; ++i)
            sink.appendVideo(sample(320, 240, i, i * second / 5, c.anyCompleteFrame));
        clock.now->store(2 * second);
        EXPECT_FALSE(finished(sink));
        limit.reset();
        EXPECT_FALSE(fs::exists(url));
    }
    // Cancelled, and a movie that could not be begun.
    auto cancelled = folder.path() / "cancelled.mov";
    {
        RecordingSink sink(cancelled, 320, 240, false);
        sink.appendVideo(sample(320, 240, 0, 0));
        sink.cancel();
    }
    EXPECT_FALSE(fs::exists(cancelled));
    EXPECT_THROW(RecordingSink(folder.path() / "missing" / "a.mov", 320, 240, false), MovieError);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}
