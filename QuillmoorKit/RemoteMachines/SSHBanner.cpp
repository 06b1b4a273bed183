#include "QuillmoorKit/RemoteMachines/SSHBanner.h"

#include "Platform/Text/ControlCharacters.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace qm {

namespace {

    constexpr size_t maximumLength = 255;

    // The text without its first `count` user-perceived characters.
    std::string_view droppingCharacters(std::string_view text, size_t count)
    {
        return text.substr(std::min(text.size(), Text::truncatedToGraphemes(text, count).size()));
    }

    // A trailing "p" and digits: the portable release's patch level.
    std::string_view withoutPatchLevel(std::string_view version)
    {
        size_t digits = version.size();
        while (digits > 0 && version[digits - 1] >= '0' && version[digits - 1] <= '9')
            --digits;
        if (digits == version.size() || digits == 0 || version[digits - 1] != 'p')
            return version;
        return version.substr(0, digits - 1);
    }

}

std::optional<SSHBanner> SSHBanner::parse(std::string_view line)
{
    // Shown to a person: a server's escape sequences and bells never reach the window.
    std::string text = Text::trimmed(Text::withoutControlCharacters(UnicodeText::repairedUTF8(line)));
    constexpr std::string_view prefix = "SSH-";
    if (!text.starts_with(prefix) || Text::graphemeCount(text) > maximumLength)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    SSHBanner banner;
    banner.protocolVersion = rest.substr(0, dash);
    rest = rest.substr(dash + 1);
    size_t space = rest.find(' ');
    banner.software = rest.substr(0, space);
    if (space != std::string_view::npos) {
        std::string_view comments = Text::trimmed(rest.substr(space + 1), Text::spacesAndTabs);
        if (!comments.empty())
            banner.comments = std::string(comments);
    }
    if (banner.software.empty())
        return std::nullopt;
    return banner;
}

std::string SSHBanner::softwareName() const
{
    struct Family {
        std::string_view prefix;
        std::string_view name;
    };
    static constexpr Family families[] = {
        { "openssh_for_windows_", "OpenSSH for Windows " },
        { "openssh_", "OpenSSH " },
        { "dropbear_", "Dropbear " },
    };
    std::string lower = Text::lowercased(software);
    for (const Family& family : families) {
        if (lower.starts_with(family.prefix)) {
            std::string_view version = droppingCharacters(software, family.prefix.size());
            return std::string(family.name) + std::string(withoutPatchLevel(version));
        }
    }
    std::string name = software;
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

std::optional<std::string> SSHBanner::distribution() const
{
    if (!comments)
        return std::nullopt;
    std::string_view text = *comments;
    size_t start = text.find_first_not_of(" -");
    std::string_view first;
    if (start != std::string_view::npos) {
        text = text.substr(start);
        first = text.substr(0, text.find_first_of(" -"));
    }
    for (std::string_view known : knownDistributions) {
        if (Text::equalIgnoringCase(first, known))
            return std::string(known);
    }
    return std::nullopt;
}

std::optional<RemoteOS> SSHBanner::guessedOS() const
{
    std::string joined = Text::lowercased(software + " " + comments.value_or(""));
    if (joined.find("windows") != std::string::npos)
        return RemoteOS::windows;
    if (joined.starts_with("dropbear"))
        return RemoteOS::linux;
    auto name = distribution();
    if (!name)
        return std::nullopt;
    if (std::find(bsdNames.begin(), bsdNames.end(), *name) != bsdNames.end())
        return RemoteOS::other;
    return RemoteOS::linux;
}

std::string SSHBanner::summary() const
{
    std::string text = softwareName();
    if (auto name = distribution())
        text += " on " + *name;
    return text;
}

}
