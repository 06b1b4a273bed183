#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct RemoteMachine;

// The Remote Desktop connection file (.rdp) of a machine, which Remote Desktop clients open.
namespace RemoteDesktopFile {

    inline constexpr std::string_view fallbackStem = "Remote Desktop";
    inline constexpr size_t maximumStemLength = 80;

    // CR LF lines; none when the host isn't usable or the port is outside 1 to 65535.
    std::optional<std::string> text(const RemoteMachine& machine);
    // The machine's name made safe as a file name, never empty, ending in ".rdp".
    std::string fileName(const RemoteMachine& machine);

    // The Remote Desktop client's store page, in the store application and on the web.
    const std::string& appStoreURL();
    const std::string& appStoreWebURL();

}

}
