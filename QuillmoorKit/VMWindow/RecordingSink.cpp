/*
 * Moves samples from any thread onto a serial queue, where one writer turns them into a movie. The
 * first complete frame starts the session, and sound is dropped until then. Finish, cancel and the
 * destructor compete for one closing flag, and only the first to set it decides what becomes of
 * the file. The session and finished flags are touched only on the queue, so they need no lock;
 * the counters and the closing flag are shared and therefore atomic.
 */
#include "QuillmoorKit/VMWindow/RecordingSink.h"

#include "QuillmoorKit/VMWindow/CaptureNaming.h"

#include <chrono>

namespace qm {

RecordingSink::Clock RecordingSink::steadyClock()
{
    // A steady clock doesn't jump when the system time is changed. Sample times must use the same
    // clock, as `finish` passes its reading to the writer as the end.
    return [] {
        return int64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

RecordingSink::RecordingSink(const std::filesystem::path& url, int width, int height, bool sound, Clock clock)
    : m_url(url)
    , m_clock(std::move(clock))
{
    MovieSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frameRate = frameRate;
    settings.keyFrameInterval = keyFrameInterval;
    settings.sound = sound;
    settings.bitRate = [width, height](VideoCodec codec) {
        return CaptureGeometry::videoBitRate(width, height, frameRate, codec == VideoCodec::hevc);
    };
    try {
        m_writer = MovieWriter::create(url, settings);
    } catch (...) {
        // The destructor doesn't run when a constructor throws, so a partly created file has to be
        // removed here.
        discardFile();
        throw;
    }
    // Taken from the writer, not from the request; `appendAudio` relies on this to skip sound the
    // movie has no track for.
    m_codec = m_writer->codec();
    m_sound = m_writer->hasSound();
}

RecordingSink::~RecordingSink()
{
    if (!m_closing.exchange(true))
        m_queue.async([this] { abandon(); });
}

void RecordingSink::abandon()
{
    m_finished = true;
    m_writer->cancel();
    discardFile();
}

void RecordingSink::discardFile()
{
    std::error_code ignored;
    // The overload with an error code doesn't throw when the file is missing or can't be removed.
    std::filesystem::remove(m_url, ignored);
}

void RecordingSink::appendVideo(VideoSample sample)
{
    if (m_closing.load() || !sample.complete || sample.width <= 0 || sample.height <= 0
        || sample.pixels.size() < sample.bytesPerRow * size_t(sample.height))
        return;
    // Counting first and checking the old value keeps two threads from both taking the last place.
    // With 6 waiting, the old value is 6, so the count is put back and the frame dropped.
    if (m_waiting.fetch_add(1) >= queueDepth) {
        m_waiting.fetch_sub(1);
        m_dropped.fetch_add(1);
        return;
    }
    m_queue.async([this, sample = std::move(sample)] {
        m_waiting.fetch_sub(1);
        // A sample can pass the closing check just before `finish` and be queued just after it.
        if (m_finished)
            return;
        if (!m_sessionStarted) {
            m_writer->startSession(sample.time);
            m_sessionStarted = true;
        }
        if (m_writer->appendVideo(sample.pixels.data(), sample.bytesPerRow, sample.width, sample.height, sample.time))
            m_written.fetch_add(1);
    });
}

void RecordingSink::appendAudio(std::vector<float> samples, int64_t time)
{
    if (m_closing.load() || !m_sound || samples.size() < 2)
        return;
    m_queue.async([this, samples = std::move(samples), time] {
        // Sound before the first frame is not part of the movie.
        if (m_finished || !m_sessionStarted)
            return;
        // Two floats make one stereo frame: 960 samples are 480 frames.
        m_writer->appendAudio(samples.data(), int(samples.size() / 2), time);
    });
}

void RecordingSink::streamStopped(const std::string& error)
{
    if (onError)
        onError(error);
}

void RecordingSink::finish(std::function<void(bool)> done)
{
    // Samples sent before this are still written; later ones are ignored.
    if (m_closing.exchange(true)) {
        // A late call still gets its answer, queued behind the work of the call that closed first.
        m_queue.async([done = std::move(done)] { done(false); });
        return;
    }
    // The movie ends when the stop was asked for, however far behind the encoder is.
    m_queue.async([this, end = m_clock(), done = std::move(done)] {
        if (!m_sessionStarted) {
            abandon();
            done(false);
            return;
        }
        m_finished = true;
        bool written = m_writer->finish(end);
        // A movie whose end could not be written is no movie: it is not left beside the message.
        if (!written)
            discardFile();
        done(written);
    });
}

void RecordingSink::cancel()
{
    // After `finish` this does nothing, so a movie being completed is kept.
    if (m_closing.exchange(true))
        return;
    m_queue.async([this] { abandon(); });
}

}
