#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Core/Json.h"
#include "QuillmoorKit/Control/ControlRequest.h"
#include "QuillmoorKit/Control/ControlResponse.h"

#include <string>
#include <string_view>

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

    // Fails with ControlCodecError.
    ControlRequest decodeRequest(std::string_view bytes);
    ControlResponse decodeResponse(std::string_view bytes);

}

}
