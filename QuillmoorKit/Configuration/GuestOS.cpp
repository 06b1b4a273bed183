#include "QuillmoorKit/Configuration/GuestOS.h"

namespace qm {

std::string_view toString(GuestOS guest)
{
    switch (guest) {
    case GuestOS::macOS:
        return "macOS";
    case GuestOS::linux:
        return "linux";
    case GuestOS::windows:
        return "windows";
    case GuestOS::other:
        break;
    }
    return "other";
}

template <> std::optional<GuestOS> fromString<GuestOS>(std::string_view text)
{
    for (GuestOS guest : GuestOSInfo::allCases)
        if (toString(guest) == text)
            return guest;
    return std::nullopt;
}

std::string_view displayName(GuestOS guest)
{
    switch (guest) {
    case GuestOS::macOS:
        return "macOS";
    case GuestOS::linux:
        return "Linux";
    case GuestOS::windows:
        return "Windows";
    case GuestOS::other:
        break;
    }
    return "Other";
}

std::string_view longName(GuestOS guest)
{
    return guest == GuestOS::other ? "Other (ARM64 UEFI)" : displayName(guest);
}

bool isLinuxOrOther(GuestOS guest)
{
    return guest == GuestOS::linux || guest == GuestOS::other;
}

GuestOS guestOSFromJson(const Json& value)
{
    return fromString<GuestOS>(JsonRead::string(value, "guest")).value_or(GuestOS::other);
}

}
