#include "QuillmoorKit/RemoteMachines/RemoteOS.h"

namespace qm {

std::string toString(RemoteOS os)
{
    switch (os) {
    case RemoteOS::linux:
        return "linux";
    case RemoteOS::windows:
        return "windows";
    case RemoteOS::macOS:
        return "macOS";
    case RemoteOS::other:
        break;
    }
    return "other";
}

template <> std::optional<RemoteOS> fromString<RemoteOS>(std::string_view text)
{
    for (RemoteOS os : { RemoteOS::linux, RemoteOS::windows, RemoteOS::macOS, RemoteOS::other }) {
        if (toString(os) == text)
            return os;
    }
    return std::nullopt;
}

}
