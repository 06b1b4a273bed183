#include "QuillmoorKit/RemoteMachines/SSHConfig.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>
#include <unordered_set>

namespace qm {

namespace {

    // Far beyond any real configuration file.
    constexpr size_t maximumFileSize = size_t(16) << 20;

    bool isLineBreak(char32_t character)
    {
        return character == U'\n' || character == U'\r' || character == U'\v' || character == U'\f' || character == 0x85
            || character == 0x2028 || character == 0x2029;
    }

    std::vector<std::string> lines(std::string_view text)
    {
        std::u32string scalars = UnicodeText::scalars(UnicodeText::repairedUTF8(text)).value_or(U"");
        if (!scalars.empty() && scalars.front() == 0xFEFF)
            scalars.erase(0, 1);
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t index = 0; index <= scalars.size(); ++index) {
            if (index < scalars.size() && !isLineBreak(scalars[index]))
                continue;
            if (index > start)
                result.push_back(UnicodeText::utf8(scalars.substr(start, index - start)));
            start = index + 1;
        }
        return result;
    }

    std::optional<int64_t> signedDecimal(std::string_view text)
    {
        if (text.starts_with("+"))
            text.remove_prefix(1);
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    bool isImportableAlias(std::string_view pattern)
    {
        if (pattern.empty() || pattern.size() > 255 || pattern.starts_with("-") || pattern.starts_with("."))
            return false;
        return std::all_of(pattern.begin(), pattern.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
                || c == '-';
        });
    }

    bool blockApplies(const SSHConfigParser::Block& block, const std::string& alias)
    {
        using Kind = SSHConfigParser::Block::Kind;
        if (block.kind != Kind::host)
            return block.kind == Kind::global;
        bool matched = false;
        for (const std::string& pattern : block.patterns) {
            if (pattern.starts_with("!")) {
                if (SSHConfigParser::matches(std::string_view(pattern).substr(1), alias))
                    return false;
            } else if (SSHConfigParser::matches(pattern, alias)) {
                matched = true;
            }
        }
        return matched;
    }

}

namespace SSHConfigParser {

    void parse(std::string_view text, std::vector<Block>& blocks, const IncludeReader& reader, int depth)
    {
        if (blocks.empty())
            blocks.push_back(Block { { "*" }, Block::Kind::global, {} });
        for (const std::string& raw : lines(text)) {
            std::string_view line = Text::trimmedWhere(raw, Text::isBlank);
            if (line.empty() || line.starts_with("#"))
                continue;
            auto split = splitLine(line);
            if (!split || split->second.empty())
                continue;
            auto& [keyword, arguments] = *split;
            if (keyword == "host") {
                blocks.push_back(Block { arguments, Block::Kind::host, {} });
            } else if (keyword == "match") {
                // Only "Match all" is understood; other criteria are kept aside, never applied.
                if (arguments.size() == 1 && Text::lowercased(arguments[0]) == "all")
                    blocks.push_back(Block { { "*" }, Block::Kind::global, {} });
                else
                    blocks.push_back(Block { {}, Block::Kind::match, {} });
            } else if (keyword == "include") {
                if (!reader || depth >= maximumIncludeDepth)
                    continue;
                Block open { blocks.back().patterns, blocks.back().kind, {} };
                for (const std::string& argument : arguments) {
                    for (const std::string& included : reader(argument))
                        parse(included, blocks, reader, depth + 1);
                }
                blocks.push_back(std::move(open));
            } else {
                blocks.back().options.emplace_back(std::move(keyword), std::move(arguments));
            }
        }
    }

    bool matches(std::string_view pattern, std::string_view name)
    {
        std::u32string p = UnicodeText::scalars(UnicodeText::repairedUTF8(Text::lowercased(pattern))).value_or(U"");
        std::u32string n = UnicodeText::scalars(UnicodeText::repairedUTF8(Text::lowercased(name))).value_or(U"");
        size_t pi = 0, ni = 0;
        std::optional<size_t> star;
        size_t starName = 0;
        while (ni < n.size()) {
            if (pi < p.size() && p[pi] == U'*') {
                star = pi++;
                starName = ni;
            } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
                ++pi;
                ++ni;
            } else if (star) {
                pi = *star + 1;
                ni = ++starName;
            } else {
                return false;
            }
        }
        while (pi < p.size() && p[pi] == U'*')
            ++pi;
        return pi == p.size();
    }

    SSHConfigHost resolve(const std::string& alias, const std::vector<Block>& blocks)
    {
        SSHConfigHost host;
        host.alias = alias;
        std::map<std::string, std::vector<std::string>> first;
        for (const Block& block : blocks) {
            if (!blockApplies(block, alias))
                continue;
            for (const auto& [keyword, arguments] : block.options) {
                if (keyword != "localforward") {
                    first.emplace(keyword, arguments);
                    continue;
                }
                auto forward = SSHPortForward::parseLocalForward(arguments);
                if (!forward)
                    continue;
                bool known = std::any_of(host.localForwards.begin(), host.localForwards.end(),
                    [&](const SSHPortForward& existing) { return existing.matches(*forward); });
                if (!known)
                    host.localForwards.push_back(*forward);
            }
        }
        auto value = [&](const std::string& keyword) -> std::optional<std::string> {
            auto found = first.find(keyword);
            return found == first.end() ? std::nullopt : std::optional(found->second.front());
        };
        host.hostName = value("hostname");
        host.user = value("user");
        host.identityFile = value("identityfile");
        if (auto port = value("port")) {
            if (auto number = signedDecimal(*port); number && *number >= 1 && *number <= 65535)
                host.port = number;
        }
        auto isNone = [](const std::string& text) { return Text::lowercased(text) == "none"; };
        if (auto jump = value("proxyjump"); jump && !isNone(*jump))
            host.proxied = true;
        else if (auto command = value("proxycommand"))
            host.proxied = !isNone(*command);
        return host;
    }

    std::vector<SSHConfigHost> hosts(std::string_view text, const IncludeReader& reader)
    {
        std::vector<Block> blocks;
        parse(text, blocks, reader, 0);
        std::vector<std::string> aliases;
        std::unordered_set<std::string> seen;
        for (const Block& block : blocks) {
            if (block.kind != Block::Kind::host)
                continue;
            for (const std::string& pattern : block.patterns) {
                if (isImportableAlias(pattern) && seen.insert(Text::lowercased(pattern)).second)
                    aliases.push_back(pattern);
            }
        }
        std::vector<SSHConfigHost> result;
        for (const std::string& alias : aliases)
            result.push_back(resolve(alias, blocks));
        return result;
    }

}

std::string SSHConfigHost::effectiveHost() const
{
    if (!hostName)
        return alias;
    std::string expanded;
    for (size_t index = 0; index < hostName->size(); ++index) {
        char c = (*hostName)[index];
        if (c != '%') {
            expanded.push_back(c);
            continue;
        }
        char next = index + 1 < hostName->size() ? (*hostName)[index + 1] : '\0';
        if (next == '%')
            expanded.push_back('%');
        else if (next == 'h')
            expanded += alias;
        else
            // A token only ssh knows how to expand.
            return alias;
        ++index;
    }
    return expanded;
}

std::string SSHConfigHost::summary() const
{
    std::string text = user ? *user + "@" : "";
    text += effectiveHost();
    if (port && *port != 22)
        text += ":" + std::to_string(*port);
    return text;
}

RemoteMachine SSHConfigHost::makeRemoteMachine(const std::string& name, Date createdAt) const
{
    RemoteMachine machine;
    machine.name = name;
    machine.createdAt = createdAt;
    machine.host = effectiveHost();
    machine.sshAlias = alias;
    // ssh would expand "%" tokens itself; the stored values must stand as they are.
    if (user && SSHTarget::isSafeArgument(*user) && user->find('%') == std::string::npos)
        machine.user = *user;
    machine.port = port.value_or(22);
    if (identityFile && SSHTarget::isValidIdentityPath(*identityFile) && identityFile->find('%') == std::string::npos)
        machine.identityFile = identityFile;
    machine.viaProxy = proxied;
    machine.provider = guessProvider(machine.host);
    machine.portForwards = localForwards;
    return machine;
}

std::filesystem::path SSHConfigFile::configURL() const
{
    return home / ".ssh" / "config";
}

bool SSHConfigFile::exists() const
{
    std::error_code error;
    return std::filesystem::exists(configURL(), error);
}

std::vector<SSHConfigHost> SSHConfigFile::hosts() const
{
    auto text = readText(configURL());
    if (!text)
        return {};
    return SSHConfigParser::hosts(*text, [this](const std::string& argument) { return includedTexts(argument); });
}

std::optional<std::string> SSHConfigFile::readText(const std::filesystem::path& path)
{
    try {
        return UnicodeText::repairedUTF8(FileIO::read(path, maximumFileSize));
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::vector<std::filesystem::path> SSHConfigFile::includePaths(const std::string& argument) const
{
    std::string homePath = home.string();
    std::string absolute;
    if (argument.starts_with("~/"))
        absolute = homePath + "/" + argument.substr(2);
    else if (argument.starts_with("/"))
        absolute = argument;
    else
        absolute = homePath + "/.ssh/" + argument;

    std::vector<std::string> candidates { "/" };
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t end = std::min(absolute.find('/', start), absolute.size());
        std::string component = absolute.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        auto join = [](const std::string& folder, const std::string& name) {
            return folder == "/" ? "/" + name : folder + "/" + name;
        };
        std::vector<std::string> next;
        bool wildcard = component.find_first_of("*?") != std::string::npos || component.starts_with("!");
        for (const std::string& candidate : candidates) {
            if (!wildcard) {
                next.push_back(join(candidate, component));
                continue;
            }
            std::vector<std::string> names;
            std::error_code error;
            for (std::filesystem::directory_iterator it(candidate, error), end; !error && it != end;
                 it.increment(error))
                names.push_back(it->path().filename().string());
            // Byte order of UTF-8 is code-point order.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                if (name.starts_with(".") && !component.starts_with("."))
                    continue;
                if (SSHConfigParser::matches(component, name))
                    next.push_back(join(candidate, name));
            }
        }
        candidates = std::move(next);
    }
    return std::vector<std::filesystem::path>(candidates.begin(), candidates.end());
}

std::vector<std::string> SSHConfigFile::includedTexts(const std::string& argument) const
{
    std::vector<std::string> texts;
    for (const std::filesystem::path& path : includePaths(argument)) {
        if (auto text = readText(path))
            texts.push_back(std::move(*text));
    }
    return texts;
}

}
