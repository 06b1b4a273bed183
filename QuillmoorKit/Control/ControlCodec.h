#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Control/ControlRequest.h"
#include "QuillmoorKit/Control/ControlResponse.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

// A message that isn't JSON or doesn't have the message's shape.
class ControlCodecError : public Error {
public:
    using Error::Error;
};

// The protocol's JSON: keys sorted, "/" unescaped, ISO 8601 whole-second UTC dates. The wire form
// is one line; the pretty form is for people.
namespace ControlCodec {

    // Deeper than any message; shallow enough that a hostile request can't exhaust the stack.
    inline constexpr int maxDepth = 16;

    std::string encode(const Json& message, bool pretty = false);
    template <typename Message> std::string encode(const Message& message, bool pretty = false)
    {
        return encode(message.toJson(), pretty);
    }
    // The wire form of a response written directly, without building a document first: a list of
    // hundreds of VMs is answered on every `list`. Byte for byte the same as the general writer.
    std::string encode(const ControlResponse& response, bool pretty = false);

    // Remembers the bytes of the VM summaries it wrote, so that a reply listing the same VMs again
    // copies each unchanged summary's bytes instead of writing them anew. Shared between threads.
    class SummaryBytes {
    public:
        // Appends the JSON array of `list` as the direct writer does; false for text that isn't
        // valid UTF-8. VMs not in the list are forgotten once there are many of them.
        bool appendList(std::string& out, const std::vector<VMSummary>& list);

    private:
        struct Entry {
            VMSummary summary;
            std::string bytes;
            bool valid = true;
        };
        std::mutex m_lock;
        std::unordered_map<UUID, Entry> m_entries;
    };
    // The wire form, with the summaries' bytes through `cache`; the same bytes as without it.
    std::string encode(const ControlResponse& response, SummaryBytes& cache);

    // Fails with ControlCodecError.
    ControlRequest decodeRequest(std::string_view bytes);
    ControlResponse decodeResponse(std::string_view bytes);

}

}
