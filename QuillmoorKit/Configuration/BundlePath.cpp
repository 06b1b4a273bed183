/*
 * Judges file names by their text alone, and paths by where they lead on disk. isInside compares
 * two paths only after resolved has brought both to the same form.
 */
#include "QuillmoorKit/Configuration/BundlePath.h"

#include <system_error>

namespace qm::BundlePath {

bool isSafeFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos && name.size() < 256;
}

std::filesystem::path resolved(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    // If this fails, the path is tidied as text, with its links left unresolved, instead of
    // throwing.
    auto canonical = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : canonical.lexically_normal());
}

bool isInside(const std::filesystem::path& candidate, const std::filesystem::path& folder)
{
    std::string file = resolved(candidate).string();
    std::string base = resolved(folder).string();
    while (file.size() > 1 && file.back() == '/')
        file.pop_back();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (file == base)
        return true;
    // The slash keeps siblings out: "/vm/Drives2/a" starts with "/vm/Drives" but not with
    // "/vm/Drives/".
    if (base.back() != '/')
        base += '/';
    return file.starts_with(base);
}

}
