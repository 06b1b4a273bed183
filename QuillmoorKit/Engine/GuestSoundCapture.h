#pragma once

#include "Platform/Concurrency/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm {

// The guest's sound as the emulator plays it, through its monitor's `wavcapture` into a pipe. Ends
// the capture when dropped; no samples are handed on once its destructor has returned.
class GuestSoundCapture {
public:
    static constexpr int rate = 48000;
    // Interleaved stereo samples, and the steady clock's time (nanoseconds) of the first.
    using Samples = std::function<void(std::vector<float>, int64_t)>;
    // Runs one human monitor command line and returns its reply; throws once the emulator is gone.
    using Monitor = std::function<std::string(const std::string&)>;

    // Makes the pipe at `pipePath` and has the emulator write `audiodev`'s output into it. The
    // monitor is only called on `queue`, in order. None when the pipe can't be made.
    static std::unique_ptr<GuestSoundCapture> start(const std::filesystem::path& pipePath, const std::string& audiodev,
        Samples samples, Monitor monitor, std::shared_ptr<SerialQueue> queue);
    ~GuestSoundCapture();
    GuestSoundCapture(const GuestSoundCapture&) = delete;
    GuestSoundCapture& operator=(const GuestSoundCapture&) = delete;

    // True once the emulator has opened the stream; until then only silence is handed on.
    bool isConnected() const;

    // A text the human monitor reads as one argument, whatever it holds.
    static std::string monitorQuoted(const std::string& text);

private:
    struct Stream;
    GuestSoundCapture(std::shared_ptr<Stream> stream, Monitor monitor, std::shared_ptr<SerialQueue> queue);

    std::shared_ptr<Stream> m_stream;
    Monitor m_monitor;
    std::shared_ptr<SerialQueue> m_queue;
};

}
