#include "QuillmoorKit/GuestIntegration/SSHConfigLine.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

namespace qm::SSHConfigParser {

std::optional<std::pair<std::string, std::vector<std::string>>> splitLine(std::string_view line)
{
    std::u32string text = UnicodeText::scalars(UnicodeText::repairedUTF8(line)).value_or(U"");
    size_t index = 0;
    while (index < text.size() && !Text::isWhitespace(text[index]) && text[index] != U'=')
        ++index;
    if (index == 0)
        return std::nullopt;
    std::string keyword = Text::lowercased(UnicodeText::utf8(text.substr(0, index)));

    auto skipWhitespace = [&] {
        while (index < text.size() && Text::isWhitespace(text[index]))
            ++index;
    };
    skipWhitespace();
    if (index < text.size() && text[index] == U'=') {
        ++index;
        skipWhitespace();
    }

    std::vector<std::string> arguments;
    std::u32string word;
    bool quoting = false, quoted = false;
    for (; index < text.size(); ++index) {
        char32_t character = text[index];
        if (character == U'"') {
            quoting = !quoting;
            quoted = true;
        } else if (!quoting && Text::isWhitespace(character)) {
            if (!word.empty() || quoted)
                arguments.push_back(UnicodeText::utf8(word));
            word.clear();
            quoted = false;
        } else {
            word.push_back(character);
        }
    }
    if (!word.empty() || quoted)
        arguments.push_back(UnicodeText::utf8(word));
    return std::pair(std::move(keyword), std::move(arguments));
}

}
