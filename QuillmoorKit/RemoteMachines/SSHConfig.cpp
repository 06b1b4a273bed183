#include "QuillmoorKit/RemoteMachines/SSHConfig.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace qm {

namespace {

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

    // A text as pattern matching compares it: lower-cased Unicode scalars.
    std::u32string matchingForm(std::string_view text)
    {
        return UnicodeText::scalars(UnicodeText::repairedUTF8(Text::lowercased(text))).value_or(U"");
    }

    bool scalarsMatch(const std::u32string& p, const std::u32string& n)
    {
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

    // The keywords a host takes from the file; every other line is kept but never read.
    constexpr std::array<std::string_view, 6> usedKeywords { "hostname", "user", "identityfile", "port", "proxyjump",
        "proxycommand" };

    using SSHConfigParser::maximumForwardsPerHost;

    // What one block gives the hosts it applies to: the first value of each used keyword, and its
    // forwards, each once.
    struct BlockSettings {
        std::array<const std::vector<std::string>*, usedKeywords.size()> first {};
        std::vector<SSHPortForward> forwards;

        explicit BlockSettings(const SSHConfigParser::Block& block)
        {
            for (const auto& [keyword, arguments] : block.options) {
                if (keyword == "localforward") {
                    if (forwards.size() >= maximumForwardsPerHost)
                        continue;
                    auto forward = SSHPortForward::parseLocalForward(arguments);
                    if (forward
                        && std::none_of(forwards.begin(), forwards.end(), [&](auto& f) { return f.matches(*forward); }))
                        forwards.push_back(std::move(*forward));
                    continue;
                }
                auto used = std::find(usedKeywords.begin(), usedKeywords.end(), keyword);
                if (used != usedKeywords.end() && !first[size_t(used - usedKeywords.begin())])
                    first[size_t(used - usedKeywords.begin())] = &arguments;
            }
        }
        bool empty() const
        {
            return forwards.empty() && std::none_of(first.begin(), first.end(), [](auto* value) { return value; });
        }
    };

    // One alias being resolved: what the blocks so far gave it.
    struct Resolving {
        std::array<const std::vector<std::string>*, usedKeywords.size()> first {};
        std::vector<SSHPortForward> forwards;
        std::unordered_set<std::string> forwardKeys;

        void take(const BlockSettings& settings)
        {
            for (size_t index = 0; index < first.size(); ++index) {
                if (!first[index])
                    first[index] = settings.first[index];
            }
            for (const SSHPortForward& forward : settings.forwards) {
                if (forwards.size() >= maximumForwardsPerHost)
                    break;
                // The fields SSHPortForward::matches compares.
                std::string key = std::to_string(forward.localPort) + " " + std::to_string(forward.remotePort) + " "
                    + (forward.bindAddress ? "=" + *forward.bindAddress : "-") + " "
                    + Text::lowercased(forward.remoteHost);
                if (!forwardKeys.insert(std::move(key)).second)
                    continue;
                forwards.push_back(forward);
                // Each host's forward is a record of its own.
                forwards.back().id = UUID::random();
            }
        }

        SSHConfigHost host(const std::string& alias) const
        {
            auto value = [&](std::string_view keyword) -> std::optional<std::string> {
                size_t index
                    = size_t(std::find(usedKeywords.begin(), usedKeywords.end(), keyword) - usedKeywords.begin());
                return first[index] ? std::optional(first[index]->front()) : std::nullopt;
            };
            SSHConfigHost host;
            host.alias = alias;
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
            host.localForwards = forwards;
            return host;
        }
    };

    // Every alias resolved in one walk over the blocks. A block finds its aliases through its plain
    // patterns by lookup; a wildcard pattern is matched against every alias once, however many
    // blocks repeat it.
    std::vector<SSHConfigHost> resolveAll(
        const std::vector<std::string>& aliases, const std::vector<SSHConfigParser::Block>& blocks)
    {
        using Kind = SSHConfigParser::Block::Kind;
        std::vector<std::u32string> names;
        std::unordered_map<std::u32string, std::vector<size_t>> byName;
        for (size_t index = 0; index < aliases.size(); ++index) {
            names.push_back(matchingForm(aliases[index]));
            byName[names.back()].push_back(index);
        }
        std::unordered_map<std::string, std::vector<size_t>> wildcardMatches;
        auto matching = [&](std::string_view pattern) -> const std::vector<size_t>& {
            static const std::vector<size_t> none;
            std::u32string form = matchingForm(pattern);
            if (form.find_first_of(U"*?") == std::u32string::npos) {
                auto found = byName.find(form);
                return found == byName.end() ? none : found->second;
            }
            auto [found, added] = wildcardMatches.try_emplace(std::string(pattern));
            if (added) {
                for (size_t index = 0; index < names.size(); ++index) {
                    if (scalarsMatch(form, names[index]))
                        found->second.push_back(index);
                }
            }
            return found->second;
        };

        std::vector<Resolving> resolving(aliases.size());
        std::vector<size_t> applying;
        std::vector<char> excluded(aliases.size(), 0);
        for (const SSHConfigParser::Block& block : blocks) {
            if (block.kind == Kind::match || block.options.empty())
                continue;
            BlockSettings settings(block);
            if (settings.empty())
                continue;
            if (block.kind == Kind::global) {
                for (Resolving& each : resolving)
                    each.take(settings);
                continue;
            }
            applying.clear();
            std::vector<size_t> negated;
            for (const std::string& pattern : block.patterns) {
                if (pattern.starts_with("!")) {
                    for (size_t index : matching(std::string_view(pattern).substr(1))) {
                        excluded[index] = 1;
                        negated.push_back(index);
                    }
                } else {
                    const auto& matched = matching(pattern);
                    applying.insert(applying.end(), matched.begin(), matched.end());
                }
            }
            std::sort(applying.begin(), applying.end());
            applying.erase(std::unique(applying.begin(), applying.end()), applying.end());
            for (size_t index : applying) {
                if (!excluded[index])
                    resolving[index].take(settings);
            }
            for (size_t index : negated)
                excluded[index] = 0;
        }
        std::vector<SSHConfigHost> result;
        result.reserve(aliases.size());
        for (size_t index = 0; index < aliases.size(); ++index)
            result.push_back(resolving[index].host(aliases[index]));
        return result;
    }

    // What all Includes of one configuration may add together, however the files include each
    // other: far beyond any real set of files, small enough to read in a moment.
    struct IncludeBudget {
        size_t files = SSHConfigParser::maximumIncludedFiles;
        size_t bytes = SSHConfigParser::maximumIncludedBytes;
        // Folder entries that wildcards may look at; only files on disk use it.
        size_t names = SSHConfigFile::maximumListedNames;
    };

    // Hands the texts one Include argument names to `parse`, one at a time, while the budget
    // lasts, counting each text and its bytes. A reader of files opens each only when the parser
    // comes to it, so what the budget stops is never read.
    using IncludeTexts = std::function<void(
        const std::string& argument, IncludeBudget& budget, const std::function<void(std::string_view)>& parse)>;

    IncludeTexts textsOf(const SSHConfigParser::IncludeReader& reader)
    {
        if (!reader)
            return {};
        return [&reader](const std::string& argument, IncludeBudget& budget, const auto& parse) {
            for (const std::string& included : reader(argument)) {
                if (budget.files == 0 || included.size() > budget.bytes)
                    break;
                --budget.files;
                budget.bytes -= included.size();
                parse(included);
            }
        };
    }

    void parseWithin(std::string_view text, std::vector<SSHConfigParser::Block>& blocks, const IncludeTexts& include,
        int depth, IncludeBudget& budget);

    std::vector<SSHConfigHost> listHosts(const std::vector<SSHConfigParser::Block>& blocks)
    {
        std::vector<std::string> aliases;
        std::unordered_set<std::string> seen;
        for (const SSHConfigParser::Block& block : blocks) {
            if (block.kind != SSHConfigParser::Block::Kind::host)
                continue;
            for (const std::string& pattern : block.patterns) {
                if (isImportableAlias(pattern) && seen.insert(Text::lowercased(pattern)).second)
                    aliases.push_back(pattern);
            }
        }
        return resolveAll(aliases, blocks);
    }

}

namespace SSHConfigParser {

    IncludeReader readerOver(std::map<std::string, std::string> files)
    {
        return [files = std::move(files)](const std::string& argument) {
            std::vector<std::string> texts;
            for (const auto& [name, text] : files) {
                if (matches(argument, name))
                    texts.push_back(text);
            }
            return texts;
        };
    }

    void parse(std::string_view text, std::vector<Block>& blocks, const IncludeReader& reader, int depth)
    {
        IncludeBudget budget;
        parseWithin(text, blocks, textsOf(reader), depth, budget);
    }

    bool matches(std::string_view pattern, std::string_view name)
    {
        return scalarsMatch(matchingForm(pattern), matchingForm(name));
    }

    SSHConfigHost resolve(const std::string& alias, const std::vector<Block>& blocks)
    {
        return resolveAll({ alias }, blocks).front();
    }

    std::vector<SSHConfigHost> hosts(std::string_view text, const IncludeReader& reader)
    {
        std::vector<Block> blocks;
        IncludeBudget budget;
        parseWithin(text, blocks, textsOf(reader), 0, budget);
        return listHosts(blocks);
    }

}

namespace {

    void parseWithin(std::string_view text, std::vector<SSHConfigParser::Block>& blocks, const IncludeTexts& include,
        int depth, IncludeBudget& budget)
    {
        if (blocks.empty())
            blocks.push_back(SSHConfigParser::Block { { "*" }, SSHConfigParser::Block::Kind::global, {} });
        for (const std::string& raw : lines(text)) {
            std::string_view line = Text::trimmedWhere(raw, Text::isBlank);
            if (line.empty() || line.starts_with("#"))
                continue;
            auto split = SSHConfigParser::splitLine(line);
            if (!split || split->second.empty())
                continue;
            auto& [keyword, arguments] = *split;
            if (keyword == "host") {
                blocks.push_back(SSHConfigParser::Block { arguments, SSHConfigParser::Block::Kind::host, {} });
            } else if (keyword == "match") {
                // Only "Match all" is understood; other criteria are kept aside, never applied.
                if (arguments.size() == 1 && Text::lowercased(arguments[0]) == "all")
                    blocks.push_back(SSHConfigParser::Block { { "*" }, SSHConfigParser::Block::Kind::global, {} });
                else
                    blocks.push_back(SSHConfigParser::Block { {}, SSHConfigParser::Block::Kind::match, {} });
            } else if (keyword == "include") {
                if (!include || depth >= SSHConfigParser::maximumIncludeDepth)
                    continue;
                SSHConfigParser::Block open { blocks.back().patterns, blocks.back().kind, {} };
                for (const std::string& argument : arguments) {
                    if (budget.files == 0)
                        break;
                    // Asking counts, even for nothing: a missing file is still looked for.
                    --budget.files;
                    include(argument, budget,
                        [&](std::string_view included) { parseWithin(included, blocks, include, depth + 1, budget); });
                }
                blocks.push_back(std::move(open));
            } else {
                blocks.back().options.emplace_back(std::move(keyword), std::move(arguments));
            }
        }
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
    IncludeTexts files = [this](const std::string& argument, IncludeBudget& budget, const auto& parse) {
        for (const std::filesystem::path& path : includePaths(argument, budget.names)) {
            if (budget.files == 0 || budget.bytes == 0)
                break;
            if (auto included = readText(path, std::min(budget.bytes, maximumFileSize))) {
                --budget.files;
                budget.bytes -= std::min(budget.bytes, included->size());
                parse(*included);
            }
        }
    };
    std::vector<SSHConfigParser::Block> blocks;
    IncludeBudget budget;
    parseWithin(*text, blocks, files, 0, budget);
    return listHosts(blocks);
}

std::optional<std::string> SSHConfigFile::readText(const std::filesystem::path& path, size_t maxBytes)
{
    try {
        return UnicodeText::repairedUTF8(FileIO::read(path, maxBytes));
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::vector<std::filesystem::path> SSHConfigFile::includePaths(const std::string& argument) const
{
    size_t names = maximumListedNames;
    return includePaths(argument, names);
}

std::vector<std::filesystem::path> SSHConfigFile::includePaths(const std::string& argument, size_t& names) const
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
        std::u32string pattern = wildcard ? matchingForm(component) : std::u32string();
        for (const std::string& candidate : candidates) {
            if (!wildcard) {
                next.push_back(join(candidate, component));
                continue;
            }
            // Each listing costs one and each name it holds one more. A listing the budget can't
            // pay for in full gives nothing, never an unsorted part.
            if (names == 0)
                break;
            --names;
            std::vector<std::string> listed;
            std::error_code error;
            for (std::filesystem::directory_iterator it(candidate, error), end; !error && it != end;
                 it.increment(error)) {
                if (names == 0) {
                    listed.clear();
                    break;
                }
                --names;
                listed.push_back(it->path().filename().string());
            }
            // Byte order of UTF-8 is code-point order.
            std::sort(listed.begin(), listed.end());
            for (const std::string& name : listed) {
                if (name.starts_with(".") && !component.starts_with("."))
                    continue;
                if (scalarsMatch(pattern, matchingForm(name)))
                    next.push_back(join(candidate, name));
            }
        }
        candidates = std::move(next);
    }
    return std::vector<std::filesystem::path>(candidates.begin(), candidates.end());
}

std::vector<std::string> SSHConfigFile::includedTexts(const std::string& argument) const
{
    size_t remaining = SSHConfigParser::maximumIncludedBytes;
    return includedTexts(argument, remaining);
}

std::vector<std::string> SSHConfigFile::includedTexts(const std::string& argument, size_t& remainingBytes) const
{
    std::vector<std::string> texts;
    for (const std::filesystem::path& path : includePaths(argument)) {
        if (remainingBytes == 0)
            break;
        if (auto text = readText(path, std::min(remainingBytes, maximumFileSize))) {
            remainingBytes -= std::min(remainingBytes, text->size());
            texts.push_back(std::move(*text));
        }
    }
    return texts;
}

}
