#pragma once

#include <string>
#include <string_view>

namespace qm {

// Text from stored data made safe for a terminal: what a terminal would take as a command (C0 and
// C1 control characters, DEL, bytes that aren't UTF-8) never reaches it.
namespace TerminalText {

    // Each control character and each byte that isn't part of valid UTF-8 becomes U+FFFD "�",
    // so that it stays visible; line feeds are kept when `keepLineFeeds` is true.
    std::string visible(std::string_view text, bool keepLineFeeds = false);

    // JSON text as our writer makes it (C0 characters already escaped), with DEL and the C1
    // characters escaped as \u007f and \u0080 to \u009f: the same document, nothing a terminal obeys.
    std::string escapedJSON(std::string_view json);

}

}
