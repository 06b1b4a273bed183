#include "QuillmoorKit/GuestIntegration/SSHArgumentSplitter.h"

namespace qm::SSHArgumentSplitter {

std::pair<std::vector<std::string>, std::vector<std::string>> split(const std::vector<std::string>& words)
{
    std::vector<std::string> options;
    size_t position = 0;
    while (position < words.size()) {
        const std::string& word = words[position];
        if (word == "--")
            return { options, { words.begin() + std::ptrdiff_t(position) + 1, words.end() } };
        if (word.size() < 2 || word.front() != '-')
            break;
        options.push_back(word);
        size_t letter = word.find_first_of(optionLetters, 1);
        if (letter == word.size() - 1 && position + 1 < words.size()) {
            options.push_back(words[position + 1]);
            position += 2;
        } else {
            position += 1;
        }
    }
    return { options, { words.begin() + std::ptrdiff_t(position), words.end() } };
}

}
