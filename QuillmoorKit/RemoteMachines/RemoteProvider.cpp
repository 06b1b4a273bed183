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

std::string glyphName(RemoteProvider provider)
{
    switch (provider) {
    case RemoteProvider::aws:
    case RemoteProvider::azure:
    case RemoteProvider::googleCloud:
        return "cloud";
    case RemoteProvider::digitalOcean:
        return "drop";
    case RemoteProvider::hetzner:
    case RemoteProvider::other:
        break;
    }
    return "server.rack";
}

std::string userPlaceholder(RemoteProvider provider)
{
    switch (provider) {
    case RemoteProvider::aws:
        return "ubuntu or ec2-user";
    case RemoteProvider::azure:
        return "azureuser";
    case RemoteProvider::hetzner:
    case RemoteProvider::digitalOcean:
        return "root";
    case RemoteProvider::googleCloud:
    case RemoteProvider::other:
        break;
    }
    return "Optional";
}

std::optional<std::string> userHint(RemoteProvider provider)
{
    switch (provider) {
    case RemoteProvider::aws:
        return "AWS: “ubuntu” on Ubuntu, “ec2-user” on Amazon Linux, “admin” on Debian.";
    case RemoteProvider::azure:
        return "Azure: usually “azureuser”.";
    case RemoteProvider::googleCloud:
        return "Google Cloud: your Google user name (OS Login) or the user in your SSH key.";
    case RemoteProvider::hetzner:
    case RemoteProvider::digitalOcean:
        return "Usually “root”.";
    case RemoteProvider::other:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> firewallHint(RemoteProvider provider, int64_t port)
{
    std::string number = std::to_string(port);
    switch (provider) {
    case RemoteProvider::aws:
        return "On AWS, allow inbound TCP " + number + " from your IP in the instance's security group.";
    case RemoteProvider::azure:
        return "On Azure, add an inbound rule for TCP " + number + " to the VM's network security group.";
    case RemoteProvider::googleCloud:
        return "On Google Cloud, allow TCP " + number
            + " in a VPC firewall rule for this VM, and check it has an external IP.";
    case RemoteProvider::hetzner:
        return "On Hetzner, allow TCP " + number + " in the server's Cloud Firewall.";
    case RemoteProvider::digitalOcean:
        return "On DigitalOcean, allow TCP " + number + " in the Droplet's Cloud Firewall.";
    case RemoteProvider::other:
        break;
    }
    return std::nullopt;
}

RemoteProvider guessProvider(std::string_view host)
{
    // The public host names each provider gives its servers. DigitalOcean has none of its own.
    static constexpr std::pair<RemoteProvider, std::string_view> suffixes[] = {
        { RemoteProvider::aws, ".amazonaws.com" },
        { RemoteProvider::azure, ".cloudapp.azure.com" },
        { RemoteProvider::azure, ".cloudapp.net" },
        { RemoteProvider::googleCloud, ".googleusercontent.com" },
        { RemoteProvider::hetzner, ".your-server.de" },
        { RemoteProvider::hetzner, ".hetzner.cloud" },
        { RemoteProvider::hetzner, ".hetzner.com" },
    };
    std::string lowered;
    lowered.reserve(host.size());
    for (char c : host)
        lowered.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    for (const auto& [provider, suffix] : suffixes) {
        if (lowered.ends_with(suffix))
            return provider;
    }
    return RemoteProvider::other;
}

}
