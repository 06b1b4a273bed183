#pragma once

#include "Platform/Core/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

enum class VideoCodec { hevc, h264 };

struct MovieSettings {
    // The movie's size in pixels; frames of another size are scaled into it.
    int width = 0;
    int height = 0;
    int frameRate = 60;
    int keyFrameInterval = 120;
    // Average bits per second for the codec the writer settles on.
    std::function<int64_t(VideoCodec)> bitRate;
    bool sound = false;
    int sampleRate = 48000;
    int channels = 2;
    int64_t audioBitRate = 160000;
};

class MovieError : public Error {
public:
    using Error::Error;
};

// A QuickTime movie written with FFmpeg's libraries: HEVC when its encoder is there, else H.264;
// AAC sound. Frames are 32-bit blue, green, red and one unused byte; sound is interleaved 32-bit
// float. Times are nanoseconds on any one clock; the session's start is the movie's time zero.
// Not thread-safe: one thread at a time.
class MovieWriter {
public:
    static std::unique_ptr<MovieWriter> create(const std::filesystem::path& url, const MovieSettings& settings);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    static bool hasEncoder(VideoCodec codec);

    VideoCodec codec() const;
    bool hasSound() const;
    int64_t bitRate() const;

    void startSession(int64_t time);
    bool sessionStarted() const;
    // False when the frame was not written (before the session, not later than the last one, or
    // the encoder refused it).
    bool appendVideo(const uint8_t* pixels, size_t bytesPerRow, int width, int height, int64_t time);
    bool appendAudio(const float* samples, int frames, int64_t time);
    // Ends the movie at `endTime` (the last frame is held until then) and writes its index.
    // False when any part of the file could not be written.
    bool finish(int64_t endTime);
    // Closes the file without finishing it.
    void cancel();

private:
    struct State;
    explicit MovieWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
