#pragma once

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Media/MovieWriter.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm {

// One frame of the display: blue, green, red and one unused byte per pixel, rows from the top.
struct VideoSample {
    std::vector<uint8_t> pixels;
    size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
    // Nanoseconds on the sink's clock.
    int64_t time = 0;
    // Only complete frames are written; the first one starts the movie.
    bool complete = true;
};

// Writes a screen recording into a QuickTime movie on its own serial queue. Samples may come from
// any thread; a frame that arrives while `queueDepth` are still waiting is dropped, never waited for.
class RecordingSink {
public:
    static constexpr int queueDepth = 6;
    static constexpr int frameRate = 60;
    static constexpr int keyFrameInterval = 120;
    static constexpr const char* queueLabel = "app.tarnwell.quillmoor.recording";
    using Clock = std::function<int64_t()>;

    // Fails with MovieError when the movie can't be begun; the file is then not left behind.
    RecordingSink(const std::filesystem::path& url, int width, int height, bool sound, Clock clock = steadyClock());
    // Cancels the movie when it was neither finished nor cancelled.
    ~RecordingSink();
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    static Clock steadyClock();

    const std::filesystem::path& url() const { return m_url; }
    VideoCodec codec() const { return m_codec; }
    bool recordsSound() const { return m_sound; }

    // Called with the stream's error when it stops by itself; set before samples flow.
    std::function<void(const std::string&)> onError;

    void appendVideo(VideoSample sample);
    // Interleaved stereo float samples at 48 kHz; kept only once the first frame started the movie.
    void appendAudio(std::vector<float> samples, int64_t time);
    void streamStopped(const std::string& error);

    // Ends the movie at the clock's time when this runs, so a still screen at the end still counts.
    // `done` gets true when a whole movie was written, on the sink's queue; a movie that could not
    // be finished is removed.
    void finish(std::function<void(bool)> done);
    // Abandons the movie and removes its file, without waiting.
    void cancel();

    // Frames written and dropped so far (for the benchmarks and tests).
    int framesWritten() const { return m_written.load(); }
    int framesDropped() const { return m_dropped.load(); }

private:
    void discardFile();
    void abandon();

    std::filesystem::path m_url;
    Clock m_clock;
    std::unique_ptr<MovieWriter> m_writer;
    VideoCodec m_codec = VideoCodec::hevc;
    bool m_sound = false;
    // The queue's own: the movie has begun; finishing or cancelling has begun there.
    bool m_sessionStarted = false;
    bool m_finished = false;
    // Set by the caller's finish or cancel: samples sent after it are not taken.
    std::atomic<bool> m_closing { false };
    std::atomic<int> m_waiting { 0 };
    std::atomic<int> m_written { 0 };
    std::atomic<int> m_dropped { 0 };
    // Last: joined before anything above goes.
    SerialQueue m_queue { queueLabel };
};

}
