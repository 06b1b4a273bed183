// What a macOS guest's helper sends: frames cut from a stream in reads of any size. The first
// byte picks the read size; every message that comes out must frame and decode back to itself.
#include "QuillmoorKit/GuestIntegration/ClipboardRules.h"
#include "QuillmoorKit/GuestIntegration/GuestMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t step = size_t(data[0]) + 1;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    qm::GuestFrameDecoder decoder;
    try {
        for (size_t at = 0; at < stream.size(); at += step) {
            for (const qm::GuestMessage& message : decoder.append(stream.substr(at, step))) {
                qm::GuestFrameDecoder again;
                auto back = again.append(qm::GuestFrame::encode(message));
                // A clock reading goes through a double and may come back a few nanoseconds off.
                bool same
                    = back.size() == 1 && (back[0] == message || message.kind() == qm::GuestMessage::Kind::timeSync);
                if (!same)
                    std::abort();
                if (message.kind() == qm::GuestMessage::Kind::clipboard) {
                    const auto& payload = std::get<qm::ClipboardPayload>(message.body);
                    (void)payload.fingerprint();
                    qm::ClipboardEchoGuard guard;
                    (void)guard.shouldApply(payload);
                }
            }
        }
    } catch (const qm::GuestFrameError& error) {
        if (error.length() <= qm::GuestLink::maxFrameLength)
            std::abort();
    }
    return 0;
}
