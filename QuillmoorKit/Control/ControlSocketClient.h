#pragma once

#include "QuillmoorKit/Control/ControlRequest.h"
#include "QuillmoorKit/Control/ControlResponse.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The connecting end of the control socket, as the command-line tool uses it. Blocks its caller.
namespace ControlSocketClient {

    // Sends one request and reads its response, waiting the command's time-out unless one is given.
    // Fails with ControlSocketError, or ControlCodecError for a reply that can't be read.
    ControlResponse send(const ControlRequest& request, const std::filesystem::path& socket,
        std::optional<double> timeout = std::nullopt);

    // One line out, one line back (without its newline). Fails with ControlSocketError.
    std::string exchange(std::string_view request, const std::filesystem::path& socket, double timeout);

    // Whether something accepts connections on the path now. Sends nothing; never fails.
    bool probe(const std::filesystem::path& socket);

}

}
