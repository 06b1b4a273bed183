#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qm {

// Base of every typed failure: carries the text a person reads.
class Error : public std::exception {
public:
    explicit Error(std::string text)
        : m_text(std::move(text))
    {
    }
    const char* what() const noexcept override { return m_text.c_str(); }
    const std::string& text() const noexcept { return m_text; }

private:
    std::string m_text;
};

// A failure whose case is an enumeration: `catch (const VMConfigError& e) { e.kind() ... }`.
template <typename Kind> class KindedError : public Error {
public:
    KindedError(Kind kind, std::string text)
        : Error(std::move(text))
        , m_kind(kind)
    {
    }
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

}
