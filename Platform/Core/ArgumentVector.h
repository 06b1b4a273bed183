#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// The NUL-terminated `argv` that posix_spawn and exec take, over copies of the words it owns.
class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> words)
        : m_words(std::move(words))
    {
        m_pointers.reserve(m_words.size() + 1);
        for (std::string& word : m_words)
            m_pointers.push_back(word.data());
        m_pointers.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    char* const* data() const { return m_pointers.data(); }
    char* operator[](size_t index) const { return m_pointers[index]; }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_pointers;
};

}
