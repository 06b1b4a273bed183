#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Standard alphabet (RFC 4648) with "=" padding to a multiple of four.
namespace Base64 {
    std::string encode(std::string_view bytes);
    // Anything looser than what `encode` writes, white space included, gives none.
    std::optional<std::string> decode(std::string_view text);
}

}
