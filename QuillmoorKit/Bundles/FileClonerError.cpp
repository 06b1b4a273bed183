/*
 * Builds the two kinds of copy error, and since the constructor is private, its factories are how
 * other code gets one.
 */
#include "QuillmoorKit/Bundles/FileClonerError.h"

#include <cstring>
#include <filesystem>

namespace qm {

FileClonerError::FileClonerError(Kind kind, std::string text, std::string operation, std::string path, int code)
    : Error(std::move(text))
    , m_kind(kind)
    , m_operation(std::move(operation))
    , m_path(std::move(path))
    , m_code(code)
{
}

FileClonerError FileClonerError::posix(std::string operation, std::string path, int code)
{
    // The message names the last path component alone, while path() keeps the whole path.
    auto name = std::filesystem::path(path).filename().string();
    auto text = "Couldn't " + operation + " \u201C" + name + "\u201D (" + std::strerror(code) + ").";
    return FileClonerError(Kind::posix, std::move(text), std::move(operation), std::move(path), code);
}

FileClonerError FileClonerError::cancelled()
{
    return FileClonerError(Kind::cancelled, "Canceled.", {}, {}, 0);
}

}
