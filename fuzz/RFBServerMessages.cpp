// What a display server sends the RFB client. The first byte chooses whether the input is the
// whole conversation (0) or follows a valid greeting (anything else), so the message loop is
// reached without the fuzzer having to find a handshake first.
#include "QuillmoorKit/Engine/RFBClient.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class MemoryStream final : public qm::ByteStream {
public:
    explicit MemoryStream(std::vector<uint8_t> data)
        : m_data(std::move(data))
    {
    }
    size_t read(std::span<uint8_t> buffer) override
    {
        size_t n = std::min(buffer.size(), m_data.size() - m_position);
        if (n > 0)
            std::memcpy(buffer.data(), m_data.data() + m_position, n);
        m_position += n;
        return n;
    }
    void write(std::span<const uint8_t>) override { }
    void close() noexcept override { m_position = m_data.size(); }

private:
    std::vector<uint8_t> m_data;
    size_t m_position = 0;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes;
    if (data[0] != 0) {
        const char greeting[] = "RFB 003.008\n\x01\x01\0\0\0\0\x00\x40\x00\x30";
        bytes.assign(greeting, greeting + sizeof greeting - 1);
        const uint8_t format[16] = { 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 };
        bytes.insert(bytes.end(), format, format + 16);
        const uint8_t name[] = { 0, 0, 0, 4, 'Q', 'E', 'M', 'U' };
        bytes.insert(bytes.end(), name, name + sizeof name);
    }
    bytes.insert(bytes.end(), data + 1, data + size);

    qm::RFBFrameMirror mirror;
    qm::RFBClient::Callbacks callbacks;
    callbacks.frame = [&](qm::RFBFramebuffer& frame) { frame.copy(mirror); };
    callbacks.lights = [](const qm::RFB::LEDState&) {};
    qm::RFBClient client(std::make_shared<MemoryStream>(std::move(bytes)), callbacks);
    client.run();
    return 0;
}
