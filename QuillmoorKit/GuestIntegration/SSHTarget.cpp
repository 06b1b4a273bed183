#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

#include "Platform/Text/ShellWord.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"
#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qm {

namespace {

    bool isAsciiLetterOrDigit(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    bool isNameCharacter(char c)
    {
        return isAsciiLetterOrDigit(c) || c == '_' || c == '.' || c == '-';
    }

    bool isHexDigit(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text)
    {
        if (!text)
            return std::nullopt;
        std::string_view trimmed = Text::trimmedWhere(*text, Text::isBlank);
        if (trimmed.empty())
            return std::nullopt;
        return std::string(trimmed);
    }

    // Control and format characters, and bytes that aren't UTF-8 at all.
    bool hasControlCharacter(std::string_view text)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        int32_t length = int32_t(std::min(text.size(), size_t(INT32_MAX)));
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            if (c < 0)
                return true;
            int8_t type = u_charType(c);
            if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR)
                return true;
        }
        return false;
    }

    size_t characterCount(std::string_view text)
    {
        return Text::graphemeCount(text);
    }

    std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        for (;;) {
            size_t at = text.find(separator);
            parts.push_back(text.substr(0, at));
            if (at == std::string_view::npos)
                return parts;
            text.remove_prefix(at + 1);
        }
    }

    // What a URL reader refuses in what we build: a "%" that doesn't start an escape (an IPv6 zone).
    bool isAcceptedURL(std::string_view url)
    {
        for (size_t at = url.find('%'); at != std::string_view::npos; at = url.find('%', at + 1)) {
            if (at + 2 >= url.size() || !isHexDigit(url[at + 1]) || !isHexDigit(url[at + 2]))
                return false;
        }
        return true;
    }

    std::string lowercaseHex(std::string_view bytes)
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (char c : bytes) {
            text += digits[uint8_t(c) >> 4];
            text += digits[uint8_t(c) & 0xF];
        }
        return text;
    }

    bool isPlainFolder(std::string_view folder)
    {
        return folder.starts_with("/") && folder.find("//") == std::string_view::npos
            && std::all_of(folder.begin(), folder.end(), [](char c) {
                   return isAsciiLetterOrDigit(c) || std::string_view("/._-").find(c) != std::string_view::npos;
               });
    }

    bool isSafeShellCharacter(char c)
    {
        return isAsciiLetterOrDigit(c) || std::string_view("/._-@:=+,%").find(c) != std::string_view::npos;
    }

    // A file name as an ssh option's value: a "%" stands for itself only doubled, and a name with
    // white space, a quote or a backslash goes in double quotes.
    std::string sshConfigWord(std::string_view text)
    {
        std::string word;
        bool quoted = text.find_first_of(" \t\"'\\") != std::string_view::npos;
        for (char c : text) {
            if (c == '%')
                word += '%';
            else if (quoted && (c == '"' || c == '\\'))
                word += '\\';
            word += c;
        }
        return quoted ? "\"" + word + "\"" : word;
    }

    void appendHostKeyOptions(std::vector<std::string>& words, const std::optional<SSHHostKey>& hostKey)
    {
        if (!hostKey)
            return;
        auto options = hostKey->sshOptions();
        words.insert(words.end(), options.begin(), options.end());
    }

}

std::optional<SSHHostKey> SSHHostKey::make(std::string alias, std::filesystem::path knownHosts)
{
    const std::string& path = knownHosts.native();
    if (!SSHTarget::isValidAlias(alias) || !knownHosts.is_absolute() || hasControlCharacter(path)
        || path.find("${") != std::string::npos)
        return std::nullopt;
    return SSHHostKey { std::move(alias), std::move(knownHosts) };
}

std::vector<std::string> SSHHostKey::sshOptions() const
{
    return { "-o", "HostKeyAlias=" + alias, "-o", "UserKnownHostsFile=" + sshConfigWord(knownHosts.native()), "-o",
        "StrictHostKeyChecking=accept-new" };
}

void SSHHostKey::makeFolder() const
{
    std::error_code ignored;
    std::filesystem::create_directories(knownHosts.parent_path(), ignored);
}

SSHTarget SSHTarget::make(std::string_view user, std::string_view host, int64_t port,
    std::optional<std::string> identityFile, std::optional<std::string> alias, std::vector<SSHPortForward> forwards,
    std::optional<std::string> jumpHost)
{
    SSHTarget target;
    target.user = Text::trimmedWhere(user, Text::isBlank);
    target.host = Text::trimmedWhere(host, Text::isBlank);
    target.port = port;
    target.identityFile = trimmedOrAbsent(identityFile);
    target.alias = trimmedOrAbsent(alias);
    target.forwards = std::move(forwards);
    target.jumpHost = trimmedOrAbsent(jumpHost);
    return target;
}

bool SSHTarget::isValid() const
{
    if (identityFile && !isValidIdentityPath(*identityFile))
        return false;
    if (!user.empty() && !isSafeArgument(user))
        return false;
    // Through an alias the user stays in the file, where ssh doesn't check it.
    if (!alias && !user.empty() && !isUserSSHTakes(user))
        return false;
    if (!std::all_of(forwards.begin(), forwards.end(), [](const SSHPortForward& f) { return f.isValid(); }))
        return false;
    if (jumpHost && !isValidJumpHost(*jumpHost))
        return false;
    if (hostKey && !SSHHostKey::make(hostKey->alias, hostKey->knownHosts))
        return false;
    if (alias)
        return isValidAlias(*alias);
    return isValidHost(host) && isValidPort(port);
}

std::string SSHTarget::destination() const
{
    if (alias)
        return *alias;
    if (!user.empty() && isValidUser(user))
        return user + "@" + host;
    return host;
}

std::vector<std::string> SSHTarget::sshOptions(const std::optional<std::string>& keyPath) const
{
    if (alias)
        return {};
    std::vector<std::string> words;
    // A user that isn't a plain login name can't go before "@"; ssh takes it as the option's value.
    if (!user.empty() && !isValidUser(user))
        words.insert(words.end(), { "-l", user });
    if (port != 22)
        words.insert(words.end(), { "-p", std::to_string(port) });
    if (keyPath)
        words.insert(words.end(), { "-i", *keyPath, "-o", "IdentitiesOnly=yes" });
    if (jumpHost)
        words.insert(words.end(), { "-J", *jumpHost });
    for (const SSHPortForward& forward : forwards)
        words.insert(words.end(), { "-L", forward.sshSpec() });
    return words;
}

std::optional<std::vector<std::string>> SSHTarget::commandArguments(
    const std::vector<std::string>& extraOptions, const std::vector<std::string>& remoteWords) const
{
    if (!isValid())
        return std::nullopt;
    std::vector<std::string> words = sshOptions(identityFile);
    words.insert(words.end(), extraOptions.begin(), extraOptions.end());
    appendHostKeyOptions(words, hostKey);
    // Whatever the destination holds, ssh reads it as the destination and never as an option.
    words.push_back("--");
    words.push_back(destination());
    words.insert(words.end(), remoteWords.begin(), remoteWords.end());
    return words;
}

std::string SSHTarget::displayCommand() const
{
    std::string line = "ssh";
    bool afterKeyFlag = false;
    std::vector<std::string> words = sshOptions(identityFile);
    appendHostKeyOptions(words, hostKey);
    for (const std::string& word : words) {
        line += " " + (afterKeyFlag ? quotedKeyPath(word) : shellQuoted(word));
        afterKeyFlag = word == "-i";
    }
    return line + " " + shellQuoted(destination());
}

std::optional<std::string> SSHTarget::shellCommand(
    const std::optional<std::string>& home, const std::vector<std::string>& extraOptions) const
{
    if (!isValid())
        return std::nullopt;
    std::vector<std::string> words = sshOptions(home ? expandedIdentityFile(*home) : identityFile);
    words.insert(words.end(), extraOptions.begin(), extraOptions.end());
    appendHostKeyOptions(words, hostKey);
    words.push_back("--");
    words.push_back(destination());
    std::string line = "exec /usr/bin/ssh";
    for (const std::string& word : words)
        line += " " + shellQuoted(word);
    return line;
}

std::optional<std::string> SSHTarget::sshURL() const
{
    if (!isValid())
        return std::nullopt;
    if (alias)
        return "ssh://" + *alias;
    if (identityFile || hostKey || (!user.empty() && !isValidUser(user)))
        return std::nullopt;
    std::string url = "ssh://";
    if (!user.empty())
        url += user + "@";
    url += isValidIPv6(host) ? "[" + host + "]" : host;
    if (port != 22)
        url += ":" + std::to_string(port);
    if (!isAcceptedURL(url))
        return std::nullopt;
    return url;
}

bool SSHTarget::needsCommandLine() const
{
    return isValid() && !alias && (identityFile || hostKey || (!user.empty() && !isValidUser(user)));
}

std::optional<std::string> SSHTarget::editorRemoteURL(const std::optional<std::string>& folder) const
{
    // The link can't carry the host key's options: the editor checks the key as the person's own
    // ssh settings say.
    if (!isValid())
        return std::nullopt;
    std::string authority;
    if (alias) {
        authority = *alias;
    } else if (port != 22 || (!user.empty() && !isValidUser(user)) || isValidIPv6(host)) {
        // The editor reads a host it can't take as a plain destination from hex-coded JSON.
        std::string object = "{\"hostName\":" + jsonString(host) + ",\"port\":" + std::to_string(port);
        if (!user.empty())
            object += ",\"user\":" + jsonString(user);
        object += "}";
        authority = lowercaseHex(object);
    } else {
        authority = destination();
    }
    std::string url = std::string(editorRemotePrefix) + authority;
    if (folder && isPlainFolder(*folder))
        url += *folder;
    return url;
}

std::optional<std::string> SSHTarget::editorRemoteURL(GuestOS guest) const
{
    return editorRemoteURL(homeFolder(guest));
}

std::string SSHTarget::homeFolder(GuestOS guest) const
{
    if (guest == GuestOS::macOS)
        return "/Users/" + user;
    return user == "root" ? "/root" : "/home/" + user;
}

std::string SSHTarget::expandingTilde(std::string_view path, std::string_view home)
{
    if (!path.starts_with("~/"))
        return std::string(path);
    if (home.ends_with("/"))
        home.remove_suffix(1);
    return std::string(home) + "/" + std::string(path.substr(2));
}

std::optional<std::string> SSHTarget::expandedIdentityFile(std::string_view home) const
{
    if (!identityFile)
        return std::nullopt;
    return expandingTilde(*identityFile, home);
}

std::string SSHTarget::jsonString(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string literal = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            literal += '\\';
            literal += c;
        } else if (uint8_t(c) < 0x20) {
            literal += "\\u00";
            literal += digits[uint8_t(c) >> 4];
            literal += digits[uint8_t(c) & 0xF];
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

bool SSHTarget::needsQuoting(std::string_view word)
{
    return !std::all_of(word.begin(), word.end(), isSafeShellCharacter);
}

std::string SSHTarget::shellQuoted(std::string_view word)
{
    return Text::shellQuoted(word);
}

std::string SSHTarget::quotedKeyPath(std::string_view path)
{
    if (path.starts_with("~/") && path.size() > 2)
        return "~/" + shellQuoted(path.substr(2));
    return shellQuoted(path);
}

bool SSHTarget::isValidUser(std::string_view text)
{
    text = Text::trimmedWhere(text, Text::isBlank);
    if (text.empty() || text.size() > 32 || text.front() == '-' || text.front() == '.')
        return false;
    return std::all_of(text.begin(), text.end(), isNameCharacter);
}

bool SSHTarget::isSafeArgument(std::string_view text)
{
    text = Text::trimmedWhere(text, Text::isBlank);
    if (text.empty() || text.front() == '-' || hasControlCharacter(text))
        return false;
    return characterCount(text) <= 256;
}

bool SSHTarget::isUserSSHTakes(std::string_view text)
{
    text = Text::trimmedWhere(text, Text::isBlank);
    if (text.starts_with("-") || text.ends_with("\\"))
        return false;
    for (size_t index = 0; index < text.size(); ++index) {
        if (std::string_view("'`\";&<>|(){}").find(text[index]) != std::string_view::npos)
            return false;
        bool blank = std::string_view(" \t\n\v\f\r").find(text[index]) != std::string_view::npos;
        if (blank && index + 1 < text.size() && text[index + 1] == '-')
            return false;
    }
    return true;
}

bool SSHTarget::isValidIPv6(std::string_view text)
{
    if (text.size() < 2 || text.size() > 45 || text.find(':') == std::string_view::npos
        || text.find(":::") != std::string_view::npos)
        return false;
    size_t doubles = 0;
    for (size_t at = text.find("::"); at != std::string_view::npos; at = text.find("::", at + 2))
        ++doubles;
    if (doubles > 1)
        return false;
    std::vector<std::string_view> groups;
    for (std::string_view part : splitKeepingEmpty(text, ':')) {
        if (!part.empty())
            groups.push_back(part);
    }
    size_t budget = 8;
    if (!groups.empty() && groups.back().find('.') != std::string_view::npos) {
        if (!GuestAddress::isIPv4(groups.back()))
            return false;
        groups.pop_back();
        budget = 6;
    }
    if (doubles == 1) {
        if (groups.size() >= budget)
            return false;
    } else if (groups.size() != budget || text.front() == ':' || text.back() == ':') {
        return false;
    }
    return std::all_of(groups.begin(), groups.end(), [](std::string_view group) {
        return group.size() <= 4 && std::all_of(group.begin(), group.end(), isHexDigit);
    });
}

bool SSHTarget::isValidScopedIPv6(std::string_view text)
{
    size_t percent = text.find('%');
    if (!isValidIPv6(text.substr(0, percent)))
        return false;
    if (percent == std::string_view::npos)
        return true;
    std::string_view zone = text.substr(percent + 1);
    return !zone.empty() && zone.size() <= 16 && std::all_of(zone.begin(), zone.end(), isAsciiLetterOrDigit);
}

bool SSHTarget::isValidHostName(std::string_view text)
{
    if (text.size() > 1 && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    bool allDigits = true;
    for (std::string_view label : splitKeepingEmpty(text, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!isAsciiLetterOrDigit(c) && c != '_' && c != '-')
                return false;
            allDigits = allDigits && c >= '0' && c <= '9';
        }
    }
    return !allDigits;
}

bool SSHTarget::isValidHost(std::string_view text)
{
    return GuestAddress::isIPv4(text) || isValidScopedIPv6(text) || isValidHostName(text);
}

bool SSHTarget::isValidAlias(std::string_view text)
{
    if (text.empty() || text.size() > 255 || text.front() == '-' || text.front() == '.')
        return false;
    return std::all_of(text.begin(), text.end(), isNameCharacter);
}

bool SSHTarget::isValidJumpHost(std::string_view text)
{
    if (characterCount(text) > 1024)
        return false;
    for (std::string_view hop : splitKeepingEmpty(text, ',')) {
        RemoteAddressInput input = RemoteAddressInput::parseDestination(hop);
        if (input.user && !isValidUser(*input.user))
            return false;
        if (input.port && !isValidPort(*input.port))
            return false;
        if (!isValidHost(input.host) && !isValidAlias(input.host))
            return false;
    }
    return true;
}

bool SSHTarget::isValidIdentityPath(std::string_view text)
{
    if (text.empty() || !(text.starts_with("/") || text.starts_with("~/")) || hasControlCharacter(text))
        return false;
    return characterCount(text) <= 1024;
}

bool SSHTarget::isValidPort(int64_t port)
{
    return port >= 1 && port <= 65535;
}

}
