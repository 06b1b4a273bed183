#include "QuillmoorKit/Engine/GuestSoundCapture.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qm {

using namespace std::chrono_literals;

namespace {

    int64_t steadyNanoseconds()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

}

// The capture arrives as a WAV stream: a 44-byte header, then 16-bit little-endian stereo.
struct GuestSoundCapture::Stream {
    static constexpr size_t headerSize = 44;

    std::filesystem::path path;
    FileDescriptor pipe;
    Samples samples;
    std::mutex deliveryLock;
    bool delivering = true;
    std::atomic<bool> quit { false };
    std::atomic<bool> connected { false };
    std::thread reader;

    ~Stream()
    {
        quit = true;
        if (reader.joinable())
            reader.join();
    }

    void deliver(std::vector<float> block, int64_t time)
    {
        std::lock_guard lock(deliveryLock);
        if (delivering)
            samples(std::move(block), time);
    }

    void read()
    {
        const int64_t start = steadyNanoseconds();
        int64_t handedOn = 0;
        size_t headerLeft = headerSize;
        std::string pending;
        char buffer[16384];
        auto timeOf = [&](int64_t frame) { return start + frame * 1'000'000'000 / rate; };
        while (!quit.load()) {
            ssize_t count = ::read(pipe.get(), buffer, sizeof buffer);
            if (count > 0) {
                size_t skipped = std::min(headerLeft, size_t(count));
                headerLeft -= skipped;
                connected = true;
                pending.append(buffer + skipped, size_t(count) - skipped);
                size_t frames = pending.size() / 4;
                if (frames == 0)
                    continue;
                std::vector<float> block(frames * 2);
                for (size_t k = 0; k < frames * 2; ++k) {
                    auto low = uint8_t(pending[2 * k]);
                    auto high = uint8_t(pending[2 * k + 1]);
                    block[k] = float(int16_t(uint16_t(low | (high << 8)))) / 32768.0f;
                }
                pending.erase(0, frames * 4);
                deliver(std::move(block), timeOf(handedOn));
                handedOn += int64_t(frames);
                continue;
            }
            // With no writer a pipe reads as ended; once the emulator holds it, as empty.
            if (count < 0 && errno == EAGAIN)
                connected = true;
            std::this_thread::sleep_for(10ms);
            // The emulator sends nothing while the guest plays nothing: that time is silence, kept a
            // little behind the clock so late sound isn't pushed later still.
            int64_t due = (steadyNanoseconds() - start) * rate / 1'000'000'000;
            if (due - handedOn > rate / 10) {
                int64_t gap = due - handedOn - rate / 20;
                deliver(std::vector<float>(size_t(gap) * 2, 0.0f), timeOf(handedOn));
                handedOn += gap;
            }
        }
    }
};

std::string GuestSoundCapture::monitorQuoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::unique_ptr<GuestSoundCapture> GuestSoundCapture::start(const std::filesystem::path& pipePath,
    const std::string& audiodev, Samples samples, Monitor monitor, std::shared_ptr<SerialQueue> queue)
{
    auto stream = std::make_shared<Stream>();
    stream->path = pipePath;
    stream->samples = std::move(samples);
    if (::mkfifo(stream->path.c_str(), 0600) != 0)
        return nullptr;
    // Open before the emulator is told of it, so its own opening never waits for a reader.
    stream->pipe = FileDescriptor(::open(stream->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!stream->pipe.isOpen()) {
        ::unlink(stream->path.c_str());
        return nullptr;
    }
    // The stream outlives its reader: whoever lets it go last joins it.
    stream->reader = std::thread([raw = stream.get()] { raw->read(); });
    queue->async([monitor, stream, audiodev] {
        try {
            auto reply = monitor("wavcapture " + monitorQuoted(stream->path.string()) + " " + audiodev + " "
                + std::to_string(rate) + " 16 2");
            if (!reply.empty())
                appLogger("sound-capture").info("sound capture refused: %s", reply.c_str());
        } catch (const std::exception& error) {
            appLogger("sound-capture").info("sound capture refused: %s", error.what());
        }
    });
    return std::unique_ptr<GuestSoundCapture>(new GuestSoundCapture(stream, std::move(monitor), std::move(queue)));
}

GuestSoundCapture::GuestSoundCapture(
    std::shared_ptr<Stream> stream, Monitor monitor, std::shared_ptr<SerialQueue> queue)
    : m_stream(std::move(stream))
    , m_monitor(std::move(monitor))
    , m_queue(std::move(queue))
{
}

bool GuestSoundCapture::isConnected() const
{
    return m_stream->connected.load();
}

GuestSoundCapture::~GuestSoundCapture()
{
    {
        std::lock_guard lock(m_stream->deliveryLock);
        m_stream->delivering = false;
    }
    // The emulator writes until it is told to stop, and a full pipe would hold it up: the pipe is
    // read until then.
    m_queue->async([monitor = std::move(m_monitor), stream = m_stream] {
        try {
            auto listing = monitor("info capture");
            auto mark = " to " + stream->path.string() + ": ";
            size_t line = 0;
            while (line < listing.size()) {
                size_t end = listing.find('\n', line);
                auto text = listing.substr(line, end == std::string::npos ? std::string::npos : end - line);
                line = end == std::string::npos ? listing.size() : end + 1;
                if (text.size() < 4 || text[0] != '[' || text.find(mark) == std::string::npos)
                    continue;
                auto index = text.substr(1, text.find(']') - 1);
                if (!index.empty() && index.find_first_not_of("0123456789") == std::string::npos)
                    monitor("stopcapture " + index);
            }
        } catch (const std::exception&) {
            // The emulator has ended, and its capture with it.
        }
        stream->quit = true;
        if (stream->reader.joinable())
            stream->reader.join();
        stream->pipe.reset();
        ::unlink(stream->path.c_str());
    });
}

}
