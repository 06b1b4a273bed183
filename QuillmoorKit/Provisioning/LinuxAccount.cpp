#include "QuillmoorKit/Provisioning/LinuxAccount.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

namespace qm::LinuxAccount {

const std::set<std::string, std::less<>>& reservedNames()
{
    static const std::set<std::string, std::less<>> names { "root", "daemon", "bin", "sys", "sync", "games", "man",
        "lp", "mail", "news", "uucp", "proxy", "www-data", "backup", "list", "irc", "gnats", "nobody", "nogroup",
        "systemd-network", "systemd-resolve", "messagebus", "sshd", "syslog", "ubuntu", "debian", "fedora", "admin",
        "adm", "sudo", "wheel", "users", "operator", "halt", "shutdown", "ftp", "polkitd", "tss", "dbus", "_apt", "lxd",
        "cloud-user" };
    return names;
}

static bool isLowerLetter(char32_t c)
{
    return c >= 'a' && c <= 'z';
}
static bool isDigit(char32_t c)
{
    return c >= '0' && c <= '9';
}
static bool isUserNameScalar(char32_t c)
{
    return isLowerLetter(c) || isDigit(c) || c == '_' || c == '-';
}

std::optional<std::string> userNameProblem(std::string_view name)
{
    if (name.empty())
        return "Enter a user name.";
    if (Text::graphemeCount(name) > maximumUserNameLength)
        return "Use 32 characters or fewer.";
    // Bytes that aren't UTF-8 are never letters, so they fail the rules below like any stray scalar.
    auto scalars = UnicodeText::scalars(name).value_or(U"\uFFFD");
    if (!isLowerLetter(scalars.front()) && scalars.front() != '_')
        return "Start with a lower-case letter.";
    for (char32_t c : scalars)
        if (!isUserNameScalar(c))
            return "Use lower-case letters, digits, \u201C-\u201D and \u201C_\u201D only.";
    if (reservedNames().contains(name))
        return "\u201C" + std::string(name) + "\u201D is already used by the system.";
    return std::nullopt;
}

std::string suggestedUserName(std::string_view name)
{
    auto scalars = UnicodeText::scalars(Text::lowercased(UnicodeText::repairedUTF8(name))).value_or(U"");
    std::string kept;
    for (char32_t c : scalars)
        if (isUserNameScalar(c))
            kept.push_back(char(c));
    size_t start = 0;
    while (start < kept.size() && !isLowerLetter(char32_t(kept[start])) && kept[start] != '_')
        ++start;
    kept = kept.substr(start, maximumUserNameLength);
    if (kept.empty() || reservedNames().contains(kept))
        return std::string(fallbackUserName);
    return kept;
}

std::string hostname(std::string_view vmName)
{
    auto scalars = UnicodeText::scalars(Text::lowercased(UnicodeText::repairedUTF8(vmName))).value_or(U"");
    std::string out;
    for (char32_t c : scalars) {
        if (isLowerLetter(c) || isDigit(c))
            out.push_back(char(c));
        else if (!out.empty() && out.back() != '-')
            out.push_back('-');
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    if (out.size() > maximumHostnameLength)
        out.resize(maximumHostnameLength);
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? std::string(fallbackHostname) : out;
}

}
