#include "QuillmoorKit/NewVM/OtherGuest.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Provisioning/URLText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace qm {

namespace {

    bool contains(const std::string& text, std::string_view part)
    {
        return text.find(part) != std::string::npos;
    }

    template <size_t N> bool containsAny(const std::string& text, const std::array<std::string_view, N>& parts)
    {
        for (auto part : parts)
            if (contains(text, part))
                return true;
        return false;
    }

    bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    std::string versionAfter(std::string_view text)
    {
        size_t i = 0;
        while (i < text.size() && !isDigit(text[i]))
            ++i;
        std::string version;
        bool dot = false;
        for (; i < text.size(); ++i) {
            if (isDigit(text[i]))
                version += text[i];
            else if (text[i] == '.' && !dot && !version.empty()) {
                version += '.';
                dot = true;
            } else
                break;
        }
        while (!version.empty() && version.back() == '.')
            version.pop_back();
        return version;
    }

}

const std::vector<std::string>& OtherGuest::installerExtensions()
{
    static const std::vector<std::string> extensions { "iso", "img" };
    return extensions;
}

bool OtherGuest::looksForeign(std::string_view fileName, CPUArch hostArch)
{
    auto name = Text::lowercased(fileName);
    static constexpr std::array<std::string_view, 2> arm { "arm64", "aarch64" };
    static constexpr std::array<std::string_view, 3> intel { "amd64", "x86_64", "x86-64" };
    static constexpr std::array<std::string_view, 8> others { "i386", "i686", "armv7", "armhf", "armv6", "riscv",
        "powerpc", "ppc64" };
    if (hostArch == CPUArch::arm64)
        return !containsAny(name, arm) && (containsAny(name, intel) || containsAny(name, others));
    // VMs of an x86-64 host run x86-64 systems: the same rule with the two families swapped.
    return !containsAny(name, intel) && (containsAny(name, arm) || containsAny(name, others));
}

std::optional<std::string> OtherGuest::suggestedName(std::string_view fileName)
{
    auto name = Text::lowercased(fileName);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> systems { {
        { "freebsd", "FreeBSD" },
        { "openbsd", "OpenBSD" },
        { "netbsd", "NetBSD" },
        { "dragonfly", "DragonFly BSD" },
        { "haiku", "Haiku" },
        { "illumos", "illumos" },
        { "omnios", "OmniOS" },
        { "ghostbsd", "GhostBSD" },
    } };
    for (auto [key, display] : systems) {
        auto at = name.find(key);
        if (at == std::string::npos)
            continue;
        auto version = versionAfter(std::string_view(name).substr(at + key.size()));
        return version.empty() ? std::string(display) : std::string(display) + " " + version;
    }
    for (std::string_view prefix : { "install", "miniroot", "cd" }) {
        if (name.size() < prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char a = name[prefix.size()], b = name[prefix.size() + 1], after = name[prefix.size() + 2];
        if (isDigit(a) && isDigit(b) && after == '.')
            return "OpenBSD " + std::string(1, a) + "." + std::string(1, b);
    }
    return std::nullopt;
}

std::string OtherGuest::vmName(std::string_view fileName)
{
    if (auto known = suggestedName(fileName))
        return *known;
    std::string name(fileName);
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        auto extension = Text::lowercased(std::string_view(name).substr(dot + 1));
        const auto& known = installerExtensions();
        if (std::find(known.begin(), known.end(), extension) != known.end())
            name.erase(dot);
    }
    std::replace(name.begin(), name.end(), '_', ' ');
    auto trimmed = std::string(Text::trimmed(name, Text::spacesAndTabs));
    return trimmed.empty() ? "Other" : trimmed;
}

std::optional<std::string> OtherGuestSource::fileName() const
{
    if (choice == Choice::url && url)
        return URLText::lastPathComponent(*url);
    if (choice == Choice::file && file)
        return std::filesystem::path(*file).filename().string();
    return std::nullopt;
}

std::optional<std::string> acceptedHTTPSLink(std::string_view text, bool needsFileName)
{
    auto link = Text::trimmed(text);
    if (!URLText::parses(link) || URLText::scheme(link) != "https")
        return std::nullopt;
    // The authority after "//": no user part or port counts as the host.
    if (link.compare(0, 8, "https://") != 0)
        return std::nullopt;
    auto authorityEnd = std::min(link.find_first_of("/?#", 8), link.size());
    auto authority = link.substr(8, authorityEnd - 8);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (authority.empty())
        return std::nullopt;
    auto host = authority.substr(0, authority.front() == '[' ? authority.find(']') + 1 : authority.rfind(':'));
    if (host.empty())
        return std::nullopt;
    auto path = link.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    if (needsFileName && (path.empty() || path.back() == '/' || URLText::lastPathComponent(path).empty()))
        return std::nullopt;
    return link;
}

}
