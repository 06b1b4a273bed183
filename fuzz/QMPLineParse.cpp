// The emulator's QMP lines: split by the stream reader, sorted by the message parser; whatever
// decodes must encode and decode to the same value.
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/StreamReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Serves the input in reads of varying size, as a socket would.
class MemoryStream final : public qm::ByteStream {
public:
    MemoryStream(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    size_t read(std::span<uint8_t> buffer) override
    {
        size_t n = std::min({ buffer.size(), m_size - m_position, size_t(1 + m_position % 97) });
        if (n > 0)
            std::memcpy(buffer.data(), m_data + m_position, n);
        m_position += n;
        return n;
    }
    void write(std::span<const uint8_t>) override { }
    void close() noexcept override { m_position = m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

void roundTrip(const qm::QMPValue& value)
{
    if (qm::QMPValue::decode(value.encoded()) != value)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qm::StreamReader reader(std::make_shared<MemoryStream>(data, size), 4096);
    while (auto line = reader.readLine()) {
        qm::QMPMessage message = qm::QMPMessage::parse(*line);
        if (message.kind == qm::QMPMessage::Kind::event && message.event.data)
            roundTrip(*message.event.data);
        if (message.kind == qm::QMPMessage::Kind::reply && !message.error)
            roundTrip(message.result);
    }
    return 0;
}
