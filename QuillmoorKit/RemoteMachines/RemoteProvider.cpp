#include "QuillmoorKit/RemoteMachines/RemoteProvider.h"

#include <array>
#include <utility>

namespace qm {

namespace {
    constexpr std::array<std::pair<RemoteProvider, std::string_view>, 6> words { {
        { RemoteProvider::aws, "aws" },
        { RemoteProvider::azure, "azure" },
        { RemoteProvider::googleCloud, "googleCloud" },
        { RemoteProvider::hetzner, "hetzner" },
        { RemoteProvider::digitalOcean, "digitalOcean" },
        { RemoteProvider::other, "other" },
    } };
}

std::string toString(RemoteProvider provider)
{
    for (const auto& [value, word] : words) {
        if (value == provider)
            return std::string(word);
    }
    return "other";
}

template <> std::optional<RemoteProvider> fromString<RemoteProvider>(std::string_view text)
{
    for (const auto& [value, word] : words) {
        if (word == text)
            return value;
    }
    return std::nullopt;
}

std::string title(RemoteProvider provider)
{
    switch (provider) {
    case RemoteProvider::aws:
        return "AWS";
    case RemoteProvider::azure:
        return "Azure";
    case RemoteProvider::googleCloud:
        return "Google Cloud";
    case RemoteProvider::hetzner:
        return "Hetzner";
    case RemoteProvider::digitalOcean:
        return "DigitalOcean";
    case RemoteProvider::other:
        break;
    }
    return "Other";
}

}
