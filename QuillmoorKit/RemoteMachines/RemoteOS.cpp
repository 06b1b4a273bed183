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

std::string title(RemoteOS os)
{
    switch (os) {
    case RemoteOS::linux:
        return "Linux";
    case RemoteOS::windows:
        return "Windows";
    case RemoteOS::macOS:
        return "macOS";
    case RemoteOS::other:
        break;
    }
    return "Other";
}

bool offersScreenSharing(RemoteOS os)
{
    return os == RemoteOS::linux || os == RemoteOS::macOS;
}

}
