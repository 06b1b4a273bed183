#include "QuillmoorKit/GuestIntegration/RemoteAddressInput.h"

#include "Platform/Core/Hex.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/GuestIntegration/SSHArgumentSplitter.h"
#include "QuillmoorKit/GuestIntegration/SSHConfigLine.h"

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

    // An optional sign, then digits, within 64 bits.
    std::optional<int64_t> signedDecimal(std::string_view text)
    {
        bool negative = text.starts_with("-");
        if (negative || text.starts_with("+"))
            text.remove_prefix(1);
        if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit))
            return std::nullopt;
        std::string digits = (negative ? "-" : "") + std::string(text);
        int64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

    bool containsWhitespace(std::string_view text)
    {
        auto scalars = UnicodeText::scalars(UnicodeText::repairedUTF8(text));
        return scalars && std::any_of(scalars->begin(), scalars->end(), Text::isWhitespace);
    }

}

RemoteAddressInput RemoteAddressInput::parse(std::string_view text)
{
    std::string trimmed = Text::trimmed(text);
    RemoteAddressInput whole;
    whole.host = trimmed;
    for (std::string_view prefix : { "ssh ", "$ ssh ", "/usr/bin/ssh " }) {
        if (trimmed.starts_with(prefix))
            return parseCommand(trimmed).value_or(whole);
    }
    if (containsWhitespace(trimmed))
        return whole;
    return parseDestination(trimmed);
}

std::optional<RemoteAddressInput> RemoteAddressInput::parseCommand(std::string_view text)
{
    std::vector<std::string> words = tokenize(Text::trimmed(text));
    // A copied shell prompt.
    if (!words.empty() && words.front() == "$")
        words.erase(words.begin());
    if (words.size() < 2 || !(words.front() == "ssh" || words.front().ends_with("/ssh")))
        return std::nullopt;
    return parseOptions(std::vector<std::string>(words.begin() + 1, words.end()));
}

std::vector<std::string> RemoteAddressInput::tokenize(std::string_view text)
{
    std::u32string input = UnicodeText::scalars(UnicodeText::repairedUTF8(text)).value_or(U"");
    std::vector<std::string> words;
    std::u32string word;
    // A word has begun even when it is still empty (a pair of quotes, a lone backslash).
    bool started = false;
    enum class Quote { none, single, double_ } quote = Quote::none;
    for (size_t index = 0; index < input.size(); ++index) {
        char32_t character = input[index];
        switch (quote) {
        case Quote::single:
            if (character == U'\'')
                quote = Quote::none;
            else
                word.push_back(character);
            break;
        case Quote::double_:
            if (character == U'"')
                quote = Quote::none;
            else if (character == U'\\') {
                if (index + 1 < input.size())
                    word.push_back(input[++index]);
            } else
                word.push_back(character);
            break;
        case Quote::none:
            if (Text::isWhitespace(character)) {
                if (started)
                    words.push_back(UnicodeText::utf8(word));
                word.clear();
                started = false;
                break;
            }
            started = true;
            if (character == U'\'')
                quote = Quote::single;
            else if (character == U'"')
                quote = Quote::double_;
            else if (character == U'\\') {
                if (index + 1 < input.size())
                    word.push_back(input[++index]);
            } else
                word.push_back(character);
            break;
        }
    }
    if (started)
        words.push_back(UnicodeText::utf8(word));
    return words;
}

std::optional<RemoteAddressInput> RemoteAddressInput::parseOptions(const std::vector<std::string>& words)
{
    RemoteAddressInput options;
    std::optional<std::string> destination;
    for (size_t index = 0; index < words.size() && !destination; ++index) {
        const std::string& word = words[index];
        if (word == "--") {
            if (index + 1 >= words.size())
                return std::nullopt;
            destination = words[index + 1];
            break;
        }
        if (!word.starts_with("-") || word.size() < 2) {
            destination = word;
            break;
        }
        std::string_view letters = std::string_view(word).substr(1);
        size_t position = letters.find_first_of(SSHArgumentSplitter::optionLetters);
        if (position == std::string_view::npos) {
            options.ignored.push_back(word);
            continue;
        }
        std::string flags;
        for (char flag : letters.substr(0, position)) {
            // -N and -T only say no shell is wanted; they don't matter for a saved machine.
            if (flag != 'N' && flag != 'T')
                flags.push_back(flag);
        }
        if (!flags.empty())
            options.ignored.push_back("-" + flags);
        char letter = letters[position];
        std::string argument(letters.substr(position + 1));
        if (argument.empty()) {
            if (++index >= words.size())
                return std::nullopt;
            argument = words[index];
        }
        switch (letter) {
        case 'p':
            options.takePort(argument);
            break;
        case 'l':
            if (!options.user)
                options.user = argument;
            break;
        case 'i':
            if (!options.identityFile)
                options.identityFile = argument;
            break;
        case 'J':
            if (!options.jumpHost)
                options.jumpHost = argument;
            break;
        case 'L':
            if (auto forward = SSHPortForward::parse(argument))
                options.forwards.push_back(*forward);
            else
                options.ignored.push_back("-L " + argument);
            break;
        case 'o':
            options.applyOption(argument);
            break;
        default:
            options.ignored.push_back(std::string("-") + letter + " " + argument);
            break;
        }
    }
    if (!destination)
        return std::nullopt;

    RemoteAddressInput parsed = parseDestination(*destination);
    RemoteAddressInput result = std::move(options);
    result.host = std::move(parsed.host);
    if (!result.user)
        result.user = std::move(parsed.user);
    if (!result.port)
        result.port = parsed.port;
    if (result.port)
        result.invalidPort.reset();
    std::erase_if(result.ignored,
        [](const std::string& entry) { return entry == "-N" || entry == "-T" || entry == "-NT" || entry == "-TN"; });
    return result;
}

void RemoteAddressInput::applyOption(std::string_view option)
{
    auto split = SSHConfigParser::splitLine(option);
    if (!split || split->second.empty()) {
        ignored.push_back("-o " + std::string(option));
        return;
    }
    const auto& [keyword, arguments] = *split;
    std::string value;
    for (const std::string& argument : arguments)
        value += (value.empty() ? "" : " ") + argument;
    if (keyword == "port") {
        takePort(value);
    } else if (keyword == "user") {
        if (!user)
            user = value;
    } else if (keyword == "identityfile") {
        if (!identityFile)
            identityFile = value;
    } else if (keyword == "proxyjump") {
        if (!jumpHost && Text::lowercased(value) != "none")
            jumpHost = value;
    } else if (keyword == "localforward") {
        if (auto forward = SSHPortForward::parseLocalForward(arguments))
            forwards.push_back(*forward);
        else
            ignored.push_back("-o " + std::string(option));
    } else if (keyword == "identitiesonly") {
        // Every key file gets IdentitiesOnly anyway.
    } else {
        ignored.push_back("-o " + std::string(option));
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

void RemoteAddressInput::takePort(const std::string& value)
{
    if (port)
        return;
    port = signedDecimal(value);
    if (port)
        invalidPort.reset();
    else if (!invalidPort)
        invalidPort = value;
}

bool RemoteAddressInput::operator==(const RemoteAddressInput& other) const
{
    return host == other.host && user == other.user && port == other.port && invalidPort == other.invalidPort
        && identityFile == other.identityFile && jumpHost == other.jumpHost && ignored == other.ignored
        && std::equal(forwards.begin(), forwards.end(), other.forwards.begin(), other.forwards.end(),
            [](const SSHPortForward& a, const SSHPortForward& b) { return a.matches(b); });
}

}
