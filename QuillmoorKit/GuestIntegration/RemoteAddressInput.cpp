#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"

#include "Platform/Core/Hex.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <charconv>

namespace qm {

namespace {

    bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    // Digits only, within 64 bits.
    std::optional<int64_t> decimal(std::string_view digits)
    {
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
            return std::nullopt;
        int64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

}

RemoteAddressInput RemoteAddressInput::parseDestination(std::string_view text)
{
    RemoteAddressInput input;
    std::string_view rest = text;
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    std::optional<std::string> user;
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view raw = rest.substr(0, at);
        auto decoded = percentDecoded(raw);
        std::string name = decoded && UnicodeText::isValidUTF8(*decoded) ? *decoded : std::string(raw);
        if (!name.empty())
            user = std::move(name);
        rest.remove_prefix(at + 1);
    }

    if (rest.starts_with("[") && rest.find(']') != std::string_view::npos) {
        size_t close = rest.find(']');
        std::string_view host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        std::optional<int64_t> port;
        if (after.starts_with(":")) {
            size_t run = 1;
            while (run < after.size() && isDigit(after[run]))
                ++run;
            port = decimal(after.substr(1, run - 1));
            after.remove_prefix(run);
        }
        if (!after.empty() && !after.starts_with("/")) {
            input.host = text;
            return input;
        }
        input.host = host;
        input.user = std::move(user);
        input.port = port;
        return input;
    }

    std::string_view cut = rest.substr(0, rest.find('/'));
    input.user = std::move(user);
    input.host = cut;
    if (std::count(cut.begin(), cut.end(), ':') == 1) {
        size_t colon = cut.find(':');
        std::string_view portText = cut.substr(colon + 1);
        if (portText.empty()) {
            input.host = cut.substr(0, colon);
        } else if (auto port = decimal(portText)) {
            input.host = cut.substr(0, colon);
            input.port = port;
        }
    }
    return input;
}

bool RemoteAddressInput::operator==(const RemoteAddressInput& other) const
{
    return host == other.host && user == other.user && port == other.port && identityFile == other.identityFile
        && jumpHost == other.jumpHost && ignored == other.ignored
        && std::equal(forwards.begin(), forwards.end(), other.forwards.begin(), other.forwards.end(),
            [](const SSHPortForward& a, const SSHPortForward& b) { return a.matches(b); });
}

}
